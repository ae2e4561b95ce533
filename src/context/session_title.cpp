#include "context/session_title.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "context/lines.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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

std::optional<std::string> summaryFromIndex(const std::string& path, const std::string& sessionId) {
  if (!platform::pathExists(path)) return std::nullopt;
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array()) return std::nullopt;
  for (const auto& e : *entries) {
    if (!e.is_object()) return std::nullopt;
  }
  for (const auto& e : *entries) {
    auto sid = e.find("sessionId");
    if (sid == e.end() || !sid->is_string() || sid->get_ref<const std::string&>() != sessionId) {
      continue;
    }
    auto summary = e.find("summary");
    if (summary == e.end() || !summary->is_string() ||
        summary->get_ref<const std::string&>().empty()) {
      continue;
    }
    return summary->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Offsets where a title line may be: a literal "-title", or a \u escape that spells an ASCII
// letter or hyphen (JSON may escape any character of "custom-title" or "ai-title").
struct TitleCandidates {
  std::vector<uint64_t> hits;

  void feed(std::string_view buffer, size_t fresh, uint64_t offset) {
    static constexpr size_t kWord = 6;  // "-title" and "\u00XX" are both six bytes long
    size_t from = fresh >= kWord - 1 ? fresh - (kWord - 1) : 0;
    std::vector<uint64_t> found;
    for (size_t at = text::findSubstring(buffer, "-title", from); at != std::string_view::npos;
         at = text::findSubstring(buffer, "-title", at + 1)) {
      found.push_back(offset + at);
    }
    for (size_t at = text::findSubstring(buffer, "\\u00", from); at != std::string_view::npos;
         at = text::findSubstring(buffer, "\\u00", at + 1)) {
      if (at + kWord > buffer.size()) break;
      int hi = hexValue(buffer[at + 4]), lo = hexValue(buffer[at + 5]);
      int c = hi * 16 + lo;
      if (hi >= 0 && lo >= 0 && (c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
        found.push_back(offset + at);
      }
    }
    std::sort(found.begin(), found.end());
    hits.insert(hits.end(), found.begin(), found.end());
  }
};

constexpr size_t kLineBlock = size_t{64} * 1024;

// The line (between line feeds) that holds the byte at `hit`, and where it starts.
std::optional<std::pair<uint64_t, std::string>> lineAround(uint64_t hit, uint64_t size,
                                                           const ReadRange& read) {
  uint64_t start = hit;
  while (start > 0) {
    size_t length = static_cast<size_t>(std::min<uint64_t>(kLineBlock, start));
    auto block = read(start - length, length);
    if (!block || block->size() != length) return std::nullopt;
    size_t nl = block->rfind('\n');
    if (nl != std::string::npos) {
      start = start - length + nl + 1;
      break;
    }
    start -= length;
  }
  std::string line;
  uint64_t pos = start;
  while (pos < size) {
    auto block = read(pos, static_cast<size_t>(std::min<uint64_t>(kLineBlock, size - pos)));
    if (!block || block->empty()) return std::nullopt;
    size_t nl = block->find('\n');
    line.append(*block, 0, nl == std::string::npos ? block->size() : nl);
    if (nl != std::string::npos) break;
    pos += block->size();
  }
  return std::make_pair(start, std::move(line));
}

TranscriptTitles titlesFromCandidates(const TitleCandidates& candidates, uint64_t size,
                                      const ReadRange& read) {
  TranscriptTitles found;
  uint64_t lineStart = UINT64_MAX;
  for (auto it = candidates.hits.rbegin(); it != candidates.hits.rend(); ++it) {
    if (*it >= lineStart) continue;  // on a line already looked at
    auto line = lineAround(*it, size, read);
    if (!line) break;
    lineStart = line->first;
    if (mayBeTitleLine(line->second) == TitleKind::none) continue;
    json doc = json::parse(line->second, nullptr, false);
    if (auto custom = titleFrom(doc, "custom-title", "customTitle")) {
      found.customTitle = std::move(custom);
      return found;
    }
    if (!found.aiTitle) found.aiTitle = titleFrom(doc, "ai-title", "aiTitle");
  }
  return found;
}

std::optional<TranscriptTitles> titlesOfFile(const std::string& path) {
  TitleCandidates candidates;
  bool whole =
      forEachUtf8Piece(path, [&candidates](std::string_view buffer, size_t fresh, uint64_t offset) {
        candidates.feed(buffer, fresh, offset);
      });
  auto size = platform::regularFileSize(path);
  if (!whole || !size) return std::nullopt;
  return titlesFromCandidates(candidates, *size, [&path](uint64_t o, size_t n) {
    return platform::readFileRange(path, o, n);
  });
}

}  // namespace

TranscriptTitles scanTranscriptTitles(std::string_view text) {
  TitleCandidates candidates;
  candidates.feed(text, 0, 0);
  return titlesFromCandidates(candidates, text.size(),
                              [text](uint64_t o, size_t n) -> std::optional<std::string> {
                                if (o > text.size()) return std::nullopt;
                                return std::string(text.substr(static_cast<size_t>(o), n));
                              });
}

std::string projectDirectory(const std::string& home, const std::string& cwd) {
  std::string slashes = cwd;
  for (char& c : slashes) {
    if (c == '/') c = '-';
  }
  std::string dir = platform::joinPath(home, ".claude/projects/" + slashes);
  if (platform::pathExists(dir)) return dir;
  std::string encoded = cwd;
  for (char& c : encoded) {
    if (!isAsciiAlnum(c)) c = '-';
  }
  return platform::joinPath(home, ".claude/projects/" + encoded);
}

std::optional<std::string> getSessionTitle(const std::string& sessionId, const std::string& cwd,
                                           const std::string& home) {
  if (sessionId.empty() || cwd.empty()) return std::nullopt;
  std::string dir = projectDirectory(home, cwd);
  TranscriptTitles titles;
  if (sessionId.find('/') == std::string::npos && sessionId.find('\0') == std::string::npos) {
    titles =
        titlesOfFile(platform::joinPath(dir, sessionId + ".jsonl")).value_or(TranscriptTitles{});
  }
  if (titles.customTitle) return titles.customTitle;
  if (auto summary = summaryFromIndex(platform::joinPath(dir, "sessions-index.json"), sessionId)) {
    return summary;
  }
  return titles.aiTitle;
}

std::optional<std::string> getSessionTitle(const std::string& sessionId, const std::string& cwd) {
  return getSessionTitle(sessionId, cwd, platform::homeDirectory());
}

}  // namespace voxbell::context
