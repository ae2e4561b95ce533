// The name (slug) under which Claude Code stored the session's plan, as its transcript records it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace voxbell::context {

// Finds the non-overlapping matches of "slug"\s*:\s*"([a-z0-9-]+)" from left to right in a text
// fed in pieces (as forEachUtf8Piece gives them), keeping the last value. The match attempt's
// state carries across pieces, so no byte is looked at twice and nothing but the value is kept.
class PlanSlugScanner {
 public:
  static constexpr std::string_view kKey = "\"slug\"";

  void feed(std::string_view buffer, size_t fresh, uint64_t offset);
  // The same, told where in the piece the key occurs (positions at or after fresh - 5, in
  // order), as a search for several words at once finds them.
  void feed(std::string_view buffer, size_t fresh, uint64_t offset, std::span<const size_t> keys);
  [[nodiscard]] const std::optional<std::string>& last() const { return last_; }
  // Where the attempt under way began (a later scan may start there afresh), or nullopt when the
  // scanner is between attempts.
  [[nodiscard]] std::optional<uint64_t> attemptStart() const;

 private:
  enum class State { search, beforeColon, afterColon, value };
  size_t search(size_t pos);
  size_t aroundColon(size_t pos);
  size_t inValue(size_t pos);
  size_t fail(size_t at);

  std::string_view buffer_;
  std::span<const size_t> keys_;
  uint64_t offset_ = 0;
  State state_ = State::search;
  bool spaceSeen_ = false;
  uint64_t resume_ = 0;    // earliest offset where the next key may start
  uint64_t keyStart_ = 0;  // where the attempt under way began
  std::string value_;
  std::optional<std::string> last_;
};

// The value of the last match of "slug"\s*:\s*"([a-z0-9-]+)" in `text` (matches taken left to
// right without overlap, \s being tab, line feed, form feed, carriage return, space or a Unicode
// separator); nullopt when there is none.
[[nodiscard]] std::optional<std::string> lastPlanSlugIn(std::string_view text);

// The same for a transcript file; nullopt when it is missing, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> extractPlanSlug(const std::string& path);

}  // namespace voxbell::context
