#include "text/uri.h"

namespace voxbell::text {

namespace {

// Fixed ASCII ranges keep the result independent of the locale, and bytes from 0x80 up match none
// of them.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Needs a digit that passed isHex. Setting bit 0x20 folds the case, so 'F' and 'f' both give 15.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// True when every character of `s` is unreserved, a sub-delimiter, one of `extra`, or a
// well-formed percent escape.
bool allowed(std::string_view s, std::string_view extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" at the end is refused before s[i + 2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Needs input that allowed has accepted, since it reads two characters after each "%" unchecked.
// "%41" becomes "A".
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The host of an authority (without userinfo and port), when both are well formed.
std::optional<std::string> hostOf(std::string_view authority) {
  // Splitting at the last "@" leaves an earlier one in the userinfo, where allowed refuses it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!allowed(authority.substr(0, at), ":")) return std::nullopt;  // no second "@" either
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view literal = host.substr(1, close - 1);
    for (char c : literal) {
      if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
    }
    // The brackets stay in the host: "[::1]:80" gives "[::1]" and leaves ":80" as the port.
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
    if (!allowed(host, "")) return std::nullopt;
  }
  std::string_view port = authority.substr(host.size());
  if (!port.empty()) {
    if (port.front() != ':') return std::nullopt;
    // A colon with no digits after it passes too.
    for (char c : port.substr(1)) {
      if (!isDigit(c)) return std::nullopt;
    }
  }
  if (host.front() == '[') return std::string(host);
  // Decoding comes after the port is split off, so an escaped colon (%3A) is not taken for the
  // separator.
  return percentDecoded(host);
}

}  // namespace

std::optional<UriAuthority> uriAuthority(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !isAlpha(text[0])) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // What follows the authority: path, query and fragment characters only (one "#").
  std::string_view tail = end == std::string_view::npos ? "" : rest.substr(end);
  // Without a "#", hash is npos and the first check covers the whole tail.
  size_t hash = tail.find('#');
  if (!allowed(tail.substr(0, hash), ":@/?") ||
      (hash != std::string_view::npos && !allowed(tail.substr(hash + 1), ":@/?"))) {
    return std::nullopt;
  }
  auto host = hostOf(authority);
  if (!host || host->empty()) return std::nullopt;
  UriAuthority out;
  // The scheme is folded to lower case, so "HTTP" gives "http"; the host keeps its case.
  for (char c : scheme) out.scheme += static_cast<char>(isAlpha(c) ? (c | 0x20) : c);
  out.host = std::move(*host);
  return out;
}

}  // namespace voxbell::text
