/*
 * Picks a session's titles out of a transcript while parsing few of its lines. feed searches each
 * piece for two marker words and passes the hits to consider, which keeps their offsets in the
 * whole text in hits_. titles then walks those offsets from last to first, reads the line around
 * each and parses it only if mayBeTitleLine lets it through. The pieces must be fed in order
 * before titles is called, because the walk relies on ascending offsets to skip lines it has read.
 */
#include "context/title_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JSON may spell any character of "custom-title" or "ai-title" as a \u escape; fold the ASCII
// escapes back so that such a line is still recognised.
std::string foldAsciiEscapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 5 < line.size() && line[i + 1] == 'u') {
      int a = hexValue(line[i + 2]), b = hexValue(line[i + 3]), c = hexValue(line[i + 4]),
          d = hexValue(line[i + 5]);
      if (a == 0 && b == 0 && c >= 0 && d >= 0 && (c * 16 + d) < 0x80) {
        out += static_cast<char>(c * 16 + d);
        i += 5;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

enum class TitleKind { none, custom, ai, both };

TitleKind mayBeTitleLine(std::string_view line) {
  auto classify = [](std::string_view s) {
    bool custom = s.find("custom-title") != std::string_view::npos;
    bool ai = s.find("ai-title") != std::string_view::npos;
    return custom && ai ? TitleKind::both
           : custom     ? TitleKind::custom
           : ai         ? TitleKind::ai
                        : TitleKind::none;
  };
  TitleKind kind = classify(line);
  if (kind != TitleKind::none || line.find("\\u") == std::string_view::npos) return kind;
  return classify(foldAsciiEscapes(line));
}

// The string member `key` of a title line of type `type`, when non-empty.
std::optional<std::string> titleFrom(const json& doc, const char* type, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto t = doc.find("type");
  if (t == doc.end() || !t->is_string() || t->get_ref<const std::string&>() != type) {
    return std::nullopt;
  }
  auto v = doc.find(key);
  if (v == doc.end() || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return v->get<std::string>();
}

}  // namespace

void TitleScanner::feed(std::string_view buffer, size_t fresh, uint64_t offset) {
  static constexpr size_t kWord = 6;  // "-title" and "\u00XX" are both six bytes long
  // With fresh = 100 the search starts at 95: a word there ends on the first new byte, while one
  // at 94 ended in the previous piece and was found then.
  text::findEach(buffer, fresh >= kWord - 1 ? fresh - (kWord - 1) : 0, kWords,
                 [&](size_t at, size_t which) { consider(buffer, at, which, offset); });
}

void TitleScanner::consider(std::string_view buffer, size_t at, size_t which, uint64_t offset) {
  if (which == 1) {
    // An escape cut off by the end of the piece is dropped here and met again by the next feed,
    // whose search starts five bytes back.
    if (at + 6 > buffer.size()) return;
    int hi = hexValue(buffer[at + 4]), lo = hexValue(buffer[at + 5]);
    int c = hi * 16 + lo;
    if (hi < 0 || lo < 0 || (c != '-' && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'))) {
      return;
    }
  }
  hits_.push_back(offset + at);
}

TranscriptTitles TitleScanner::titles(uint64_t size, const ReadRange& read) const {
  TranscriptTitles found;
  uint64_t lineStart = UINT64_MAX;
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
    if (*it >= lineStart) continue;  // on a line already looked at
    auto line = lineAround(*it, size, read);
    // A failed read ends the walk but keeps a generated title already found.
    if (!line) break;
    lineStart = line->first;
    if (mayBeTitleLine(line->second) == TitleKind::none) continue;
    json doc = json::parse(line->second, nullptr, false);
    if (auto custom = titleFrom(doc, "custom-title", "customTitle")) {
      found.customTitle = std::move(custom);
      return found;
    }
    // Going backwards, the first generated title met is the latest, so older ones must not replace
    // it.
    if (!found.aiTitle) found.aiTitle = titleFrom(doc, "ai-title", "aiTitle");
  }
  return found;
}

TranscriptTitles scanTranscriptTitles(std::string_view text) {
  TitleScanner scanner;
  scanner.feed(text, 0, 0);
  return scanner.titles(text.size(),
                        [text](uint64_t o, size_t n) { return readRangeOf(text, o, n); });
}

}  // namespace voxbell::context
