// The title lines of Claude Code's transcript: a custom title ("custom-title") and a generated one
// ("ai-title"), found without parsing the lines that cannot be either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/lines.h"

namespace voxbell::context {

// The custom title and the generated title nearest the end (non-empty ones only).
struct TranscriptTitles {
  std::optional<std::string> customTitle;
  std::optional<std::string> aiTitle;
};

// Collects, from a text fed in pieces (as forEachUtf8Piece gives them), where a title line may be,
// then reads those lines from the last: a literal "-title", or a \u escape that spells an ASCII
// letter or hyphen (JSON may escape any character of "custom-title" or "ai-title").
class TitleScanner {
 public:
  // What marks a possible title line: "-title", or a \u escape spelling an ASCII letter or "-".
  static constexpr std::string_view kWords[] = {"-title", "\\u00"};

  void feed(std::string_view buffer, size_t fresh, uint64_t offset);
  // One word found at `at` in the piece (kWords[which]), as a search for several words at once
  // finds them; positions come in order.
  void consider(std::string_view buffer, size_t at, size_t which, uint64_t offset);
  // The titles of the lines collected, the text being `size` bytes read through `read`. Once a
  // custom title is found, no generated one is looked for (the custom title wins).
  [[nodiscard]] TranscriptTitles titles(uint64_t size, const ReadRange& read) const;

 private:
  std::vector<uint64_t> hits_;
};

// The titles of a whole text.
[[nodiscard]] TranscriptTitles scanTranscriptTitles(std::string_view text);

}  // namespace voxbell::context
