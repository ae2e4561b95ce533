/*
 * Validates, measures, trims, lower-cases and splits UTF-8 text, taking character properties from
 * utf8proc. Outside the hand-written validator, decoding goes through codepointAt, which reports a
 * malformed byte as -1 with length one, so loops step over bad input instead of stopping. decodeAt
 * and decodeBefore turn that into U+FFFD for their callers. Prefixes and trimmed results are views
 * into the caller's text and live only as long as it does.
 */
#include "text/text.h"

#include <utf8proc.h>

#include <cstring>

namespace voxbell::text {

namespace {

// The position must lie before the end of the text, because even a failed decode reports a length
// of one.
int32_t codepointAt(std::string_view s, size_t pos, size_t* length) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    *length = 1;
    return -1;
  }
  *length = static_cast<size_t>(n);
  return cp;
}

// Walks grapheme clusters; returns the byte offset after `limit` clusters and counts them.
size_t walkClusters(std::string_view s, size_t limit, size_t* counted) {
  size_t pos = 0;
  size_t count = 0;
  utf8proc_int32_t state = 0;
  int32_t previous = -1;
  while (pos < s.size()) {
    size_t len = 0;
    int32_t cp = codepointAt(s, pos, &len);
    // A malformed byte is a cluster of its own: it breaks from what precedes it, and the -1 left
    // in previous makes the next code point break too.
    bool boundary =
        previous < 0 || cp < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state);
    if (boundary) {
      // Stopping at the start of the next cluster, not on reaching the count, keeps combining
      // marks with their base. For "e", U+0301, "x" and limit 1, the walk passes the mark and
      // returns 3.
      if (count == limit) break;
      ++count;
      if (cp < 0) state = 0;
    }
    previous = cp;
    pos += len;
  }
  *counted = count;
  return pos;
}

}  // namespace

bool isValidUtf8Portable(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // ASCII runs are the common case: check 32 bytes at a time (the compiler vectorises this).
    while (end - p >= 32) {
      uint64_t w[4];
      std::memcpy(w, p, 32);
      // A byte is ASCII when its top bit is clear, so one test on the combined words covers all 32
      // bytes.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
      p += 32;
    }
    while (end - p >= 8) {
      uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t need;
    uint32_t cp;
    // C0 and C1 could only start overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF
    // cannot lead, so those all reach the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The lead byte needs room as well: E2 82 at the end leaves 2 bytes with need 2 and is
    // rejected before p[2] is read.
    if (static_cast<size_t>(end - p) <= need) return false;
    for (size_t i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Lead bytes alone do not exclude overlong forms, surrogates or values that are too large. ED
    // A0 80 decodes to D800 and F4 90 80 80 to 110000, and both fail here.
    if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (need == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += need + 1;
  }
  return true;
}

namespace {

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// walkClusters for ASCII text, where every byte is a character but "\r\n", which is one.
size_t walkAscii(std::string_view s, size_t limit, size_t* counted) {
  size_t pos = 0;
  size_t count = 0;
  while (pos < s.size() && count < limit) {
    // For "a\r\nb" and limit 2 this steps 1 and then 2 bytes, returning 3, so a prefix cannot
    // split the pair.
    pos += s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n' ? size_t{2} : size_t{1};
    ++count;
  }
  *counted = count;
  return pos;
}

}  // namespace

size_t characterCount(std::string_view s) {
  size_t count = 0;
  if (isAscii(s)) {
    walkAscii(s, SIZE_MAX, &count);
  } else {
    walkClusters(s, SIZE_MAX, &count);
  }
  return count;
}

std::string_view characterPrefix(std::string_view s, size_t n) {
  size_t count = 0;
  return s.substr(0, isAscii(s) ? walkAscii(s, n, &count) : walkClusters(s, n, &count));
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool hasInvisibleCharacter(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t at = pos;
    char32_t c = decodeAt(s, pos);
    // decodeAt also gives U+FFFD for a malformed byte; comparing the source bytes lets a genuine
    // U+FFFD pass.
    if (c == U'\uFFFD' && s.substr(at, 3) != "\xEF\xBF\xBD") return true;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // Category CC includes tab and line breaks, so text containing them counts as having an
    // invisible character.
    if (category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_CC) return true;
  }
  return false;
}

bool isWhitespaceOrNewline(char32_t c) {
  if (c == 0x09 || isNewline(c) || c == 0x20) return true;
  if (c < 0x80) return false;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

char32_t decodeAt(std::string_view s, size_t& pos) {
  size_t len = 0;
  int32_t cp = codepointAt(s, pos, &len);
  pos += len;
  return cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
}

// Requires end above zero, and moves it back to the start of the code point returned.
char32_t decodeBefore(std::string_view s, size_t& end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t len = 0;
  int32_t cp = codepointAt(s, start, &len);
  // The sequence found must finish exactly at end. With C3 A9 80 and end 3, decoding from 0 covers
  // only 2 bytes, so just the stray last byte is consumed.
  if (cp < 0 || start + len != end) {
    end -= 1;
    return U'\uFFFD';
  }
  end = start;
  return static_cast<char32_t>(cp);
}

namespace {

template <typename Pred>
std::string_view trimBy(std::string_view s, Pred pred) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    char32_t c = decodeAt(s, next);
    if (!pred(c)) break;
    begin = next;
  }
  size_t end = s.size();
  // Stopping at begin leaves an empty view for text that is trimmed entirely, and keeps
  // decodeBefore from being called with zero.
  while (end > begin) {
    size_t prev = end;
    char32_t c = decodeBefore(s, prev);
    if (!pred(c)) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

void appendUtf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view s) {
  return trimBy(s, isWhitespaceOrNewline);
}

std::string_view trimNewlines(std::string_view s) { return trimBy(s, isNewline); }

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++pos;
      continue;
    }
    size_t start = pos;
    size_t len = 0;
    int32_t cp = codepointAt(s, pos, &len);
    pos += len;
    if (cp < 0) {
      // Malformed bytes are copied unchanged, not replaced.
      out.append(s.substr(start, len));
    } else if (cp == 0x130) {
      // The one full (not simple) lower-case mapping outside the Greek final-sigma rule:
      // CAPITAL I WITH DOT ABOVE becomes "i" with a combining dot.
      out += "i\xCC\x87";
    } else {
      appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
  }
  return out;
}

std::vector<std::string> splitSkippingEmpty(std::string_view s, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(separator, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    // Stepping past the final piece puts start beyond the size, which ends the loop. "a,,b" gives
    // "a" and "b"; empty text gives no pieces.
    start = end + 1;
  }
  return pieces;
}

// Returns the space's length in bytes, or 0 if there is none: U+00A0 gives 2. Unlike
// isWhitespaceOrNewline, it leaves out vertical tab and U+0085.
size_t patternSpaceLength(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return 1;
  if (c < 0x80) return 0;
  size_t next = pos;
  char32_t cp = decodeAt(s, next);
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  bool separator = category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
                   category == UTF8PROC_CATEGORY_ZP;
  return separator ? next - pos : 0;
}

bool isPlainId(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
             std::string_view::npos;
}

}  // namespace voxbell::text
