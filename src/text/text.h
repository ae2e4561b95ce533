// Unicode text helpers over UTF-8 strings. "Characters" are extended grapheme clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxbell::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view s);

// The portable validator behind isValidUtf8 (kept callable so tests can compare the two).
[[nodiscard]] bool isValidUtf8Portable(std::string_view s);

// isValidUtf8 as run on processors without AVX2 (kept callable so tests can cover that path too).
[[nodiscard]] bool isValidUtf8Baseline(std::string_view s);

// Position of the first `needle` in `haystack` at or after `from`, or npos. Fast on large texts.
[[nodiscard]] size_t findSubstring(std::string_view haystack, std::string_view needle,
                                   size_t from = 0);

// Calls `visit(position, which)` for every position at or after `from` where `needles[which]`
// (each at least two bytes) starts, in increasing order of position; one pass however many
// needles there are. Fast on large texts.
void findEach(std::string_view haystack, size_t from, std::span<const std::string_view> needles,
              const std::function<void(size_t position, size_t which)>& visit);

// findEach as run on processors without AVX2 (kept callable so tests can cover that path too).
void findEachBaseline(std::string_view haystack, size_t from,
                      std::span<const std::string_view> needles,
                      const std::function<void(size_t position, size_t which)>& visit);

// Number of user-perceived characters; for invalid UTF-8 each bad byte counts as one.
[[nodiscard]] size_t characterCount(std::string_view s);

// The first `n` user-perceived characters (the whole text when it is shorter).
[[nodiscard]] std::string_view characterPrefix(std::string_view s, size_t n);

// True for the Unicode white-space and newline sets: tab, U+000A-U+000D, U+0085 and the
// separators (Zs, Zl, Zp).
[[nodiscard]] bool isWhitespaceOrNewline(char32_t c);

// The length in bytes of the white-space character at `pos` as a pattern's \s reads it (tab,
// line feed, form feed, carriage return, space, or a Unicode separator: Zs, Zl, Zp), or 0.
[[nodiscard]] size_t patternSpaceLength(std::string_view s, size_t pos);

// True when `s` holds a character a listener cannot hear or a reader cannot see: a format
// character (category Cf: U+200B, U+FEFF, the bidirectional controls) or a control character
// (Cc), or invalid UTF-8.
[[nodiscard]] bool hasInvisibleCharacter(std::string_view s);

// True when `s` is not empty and holds only ASCII letters, digits, "-" and "_": an id an agent
// gives (a session, a subagent) that may name a file as it is.
[[nodiscard]] bool isPlainId(std::string_view s);

// True for the Unicode newline set: U+000A-U+000D, U+0085, U+2028, U+2029.
[[nodiscard]] bool isNewline(char32_t c);

// `s` without leading and trailing white-space and newline characters.
[[nodiscard]] std::string_view trimWhitespaceAndNewlines(std::string_view s);

// `s` without leading and trailing newline characters (spaces and tabs stay).
[[nodiscard]] std::string_view trimNewlines(std::string_view s);

// The pieces of `s` between the occurrences of `separator`, empty pieces left out.
[[nodiscard]] std::vector<std::string> splitSkippingEmpty(std::string_view s, char separator);

// Unicode default lower-casing, independent of the locale.
[[nodiscard]] std::string toLower(std::string_view s);

// Decodes the code point at `pos` and advances `pos`; returns U+FFFD (advancing one byte) for an
// invalid sequence.
char32_t decodeAt(std::string_view s, size_t& pos);

// Decodes the code point that ends just before `end` and moves `end` to its start; returns U+FFFD
// (moving one byte) for an invalid sequence.
char32_t decodeBefore(std::string_view s, size_t& end);

}  // namespace voxbell::text
