#include "permissions/flags.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "hook/log.h"
#include "platform/directory.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::permissions {

namespace {

// The first line of every grant file, so that a file of any other shape grants nothing.
constexpr std::string_view kFormat = "voxbell-hook grant 1\n";
constexpr std::string_view kSealTag = "seal ";
// The key that seals grants: 64 hexadecimal digits, made once, private to the user.
constexpr std::string_view kKeyName = "grant-key";
constexpr size_t kKeyLength = 64;
// Far more than any session's exact commands; a larger file is not read.
constexpr size_t kGrantFileLimit = 1 << 20;

std::string bypassFileName(const std::string& sessionId) { return sessionId + "-bypass-perms"; }

std::string exactFileName(const std::string& sessionId, const std::string& toolName) {
  return sessionId + "-autoaccept-" + toolName;
}

// A private regular file of the scratch directory, whole; nullopt when there is none, or when it
// is anything else (then `why` says what, for the log).
std::optional<std::string> readPrivate(const platform::Directory& dir, std::string_view name,
                                       size_t limit, std::string* why) {
  if (!dir.contains(name)) return std::nullopt;
  platform::FileProblem problem = platform::FileProblem::none;
  platform::File file = dir.openForReading(name, &problem);
  if (!file.isOpen()) {
    *why = "not a regular file";
    return std::nullopt;
  }
  if (!file.isPrivate()) {
    *why = "not a file of this user's alone";
    return std::nullopt;
  }
  auto content = platform::readWhole(file, &problem, limit);
  if (!content) *why = "unreadable or too large";
  return content;
}

std::optional<std::string> existingKey(const platform::Directory& dir) {
  std::string why;
  auto key = readPrivate(dir, kKeyName, kKeyLength, &why);
  if (!key || key->size() != kKeyLength) return std::nullopt;
  return key;
}

std::optional<std::string> keyForSealing(const platform::Directory& dir) {
  if (auto key = existingKey(dir)) return key;
  std::string fresh;
  for (int i = 0; i < 2; ++i) {
    for (char c : platform::randomUuid()) {
      if (c != '-') fresh += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
  }
  if (!dir.writeFileAtomic(kKeyName, fresh)) return std::nullopt;
  // Another run may have made one at the same moment: the one in place seals.
  return existingKey(dir);
}

std::string sealed(const std::string& key, const std::string& body) {
  return body + std::string(kSealTag) + platform::hmacSha256Hex(key, body) + "\n";
}

// The body of a grant file (everything before its seal) when it is in the hook's format, names
// `header` and carries the seal of the scratch directory's key; nullopt otherwise, with `why`.
std::optional<std::string> unsealed(const platform::Directory& dir, std::string_view name,
                                    std::string_view header, std::string* why) {
  auto content = readPrivate(dir, name, kGrantFileLimit, why);
  if (!content) return std::nullopt;
  size_t sealAt = content->rfind(std::string("\n") + std::string(kSealTag));
  std::optional<std::string> key = existingKey(dir);
  if (sealAt == std::string::npos || !content->starts_with(header) || !key) {
    *why = "not in the hook's own format for this session";
    return std::nullopt;
  }
  std::string body = content->substr(0, sealAt + 1);
  if (sealed(*key, body) != *content) {
    *why = "its seal does not match";
    return std::nullopt;
  }
  return body;
}

std::string bypassHeader(const std::string& sessionId) {
  return std::string(kFormat) + "session " + sessionId + "\nbypass\n";
}

std::string exactHeader(const std::string& sessionId, const std::string& toolName) {
  return std::string(kFormat) + "session " + sessionId + "\ntool " + toolName + "\n";
}

void logIgnored(const std::string& scratchDir, std::string_view name, const std::string& why) {
  hook::logOnce("Grant file ignored (" + why + "): " + scratchDir + "/" + std::string(name));
}

// The exact grants of a body (one JSON object a line after the header); lines of another shape are
// passed over.
std::vector<ExactGrant> grantsOf(std::string_view body, size_t headerSize) {
  std::vector<ExactGrant> grants;
  for (const auto& line : text::splitSkippingEmpty(body.substr(headerSize), '\n')) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) continue;
    auto command = value.find("command");
    auto folder = value.find("folder");
    if (command == value.end() || folder == value.end() || !command->is_string() ||
        !folder->is_string()) {
      continue;
    }
    grants.push_back({command->get<std::string>(), folder->get<std::string>()});
  }
  return grants;
}

}  // namespace

bool sessionKeepsRules(std::string_view sessionId) {
  return !sessionId.empty() &&
         sessionId.find_first_of(std::string_view("\n\r*?\0", 5)) == std::string_view::npos;
}

bool bypassFlagIsSet(const std::string& sessionId, const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  std::string name = bypassFileName(sessionId);
  if (dir == nullptr || !sessionKeepsRules(sessionId) || !platform::isEntryName(name)) return false;
  std::string why;
  if (unsealed(*dir, name, bypassHeader(sessionId), &why)) return true;
  if (!why.empty()) logIgnored(scratchDir, name, why);
  return false;
}

bool createBypassFlag(const std::string& sessionId, const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  std::string name = bypassFileName(sessionId);
  std::optional<std::string> key;
  if (dir != nullptr && sessionKeepsRules(sessionId) && platform::isEntryName(name)) {
    key = keyForSealing(*dir);
  }
  if (!key || !dir->writeFileAtomic(name, sealed(*key, bypassHeader(sessionId)))) {
    hook::log("Bypass-perms: could not be kept for session=" + sessionId);
    return false;
  }
  return true;
}

std::vector<ExactGrant> readExactGrants(const std::string& sessionId, const std::string& toolName,
                                        const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  std::string name = exactFileName(sessionId, toolName);
  if (dir == nullptr || !sessionKeepsRules(sessionId) || !platform::isEntryName(name)) return {};
  std::string header = exactHeader(sessionId, toolName);
  std::string why;
  auto body = unsealed(*dir, name, header, &why);
  if (!body) {
    if (!why.empty()) logIgnored(scratchDir, name, why);
    return {};
  }
  return grantsOf(*body, header.size());
}

bool recordExactGrant(const std::string& sessionId, const std::string& toolName,
                      const ExactGrant& grant, const std::string& scratchDir) {
  const platform::Directory* dir = hook::scratchDirectory(scratchDir);
  std::string name = exactFileName(sessionId, toolName);
  std::optional<std::string> key;
  if (dir != nullptr && sessionKeepsRules(sessionId) && platform::isEntryName(name)) {
    key = keyForSealing(*dir);
  }
  std::string header = exactHeader(sessionId, toolName);
  std::string body = header;
  if (key) {
    std::string why;
    if (auto kept = unsealed(*dir, name, header, &why)) body = *kept;
  }
  body += nlohmann::json{{"command", grant.command}, {"folder", grant.folder}}.dump(
              -1, ' ', false, nlohmann::json::error_handler_t::replace) +
          "\n";
  if (!key || !dir->writeFileAtomic(name, sealed(*key, body))) {
    hook::log("Always-allow: could not keep " + formatRuleList({grant.command}) +
              " for session=" + sessionId);
    return false;
  }
  hook::log("Always-allow: kept " + formatRuleList({grant.command}) + " in " +
            formatRuleList({grant.folder}) + " for session=" + sessionId);
  return true;
}

std::string formatRuleList(const std::vector<std::string>& rules) {
  std::string out = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : rules[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\'':
          out += "\\'";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace voxbell::permissions
