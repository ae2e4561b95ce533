#include "context/plan_slug.h"

#include <algorithm>
#include <cstdint>

#include "context/lines.h"
#include "text/text.h"

namespace voxbell::context {

namespace {

constexpr std::string_view kKey = "\"slug\"";

}  // namespace

void PlanSlugScanner::feed(std::string_view buffer, size_t fresh, uint64_t offset) {
  buffer_ = buffer;
  offset_ = offset;
  size_t pos = fresh;
  if (state_ == State::search) {
    // A key may straddle the previous piece.
    uint64_t earliest = offset + (fresh >= kKey.size() - 1 ? fresh - (kKey.size() - 1) : 0);
    pos = static_cast<size_t>(std::max(resume_, earliest) - offset);
  }
  while (pos < buffer.size()) {
    pos = state_ == State::search  ? search(pos)
          : state_ == State::value ? inValue(pos)
                                   : aroundColon(pos);
  }
}

std::optional<uint64_t> PlanSlugScanner::attemptStart() const {
  if (state_ == State::search) return std::nullopt;
  return keyStart_;
}

// Each step takes the byte at `pos` of the piece and returns where to go on.
size_t PlanSlugScanner::search(size_t pos) {
  size_t at = text::findSubstring(buffer_, kKey, pos);
  if (at == std::string_view::npos) return buffer_.size();
  state_ = State::beforeColon;
  spaceSeen_ = false;
  keyStart_ = offset_ + at;
  return at + kKey.size();
}

size_t PlanSlugScanner::aroundColon(size_t pos) {
  if (size_t space = text::patternSpaceLength(buffer_, pos); space > 0) {
    spaceSeen_ = true;
    return pos + space;
  }
  if (state_ == State::beforeColon && buffer_[pos] == ':') {
    state_ = State::afterColon;
    return pos + 1;
  }
  if (state_ == State::afterColon && buffer_[pos] == '"') {
    value_.clear();
    state_ = State::value;
    return pos + 1;
  }
  // Nothing consumed so far holds a quote but the key's closing one, which starts a key itself
  // only when it is directly followed by slug".
  return fail(state_ == State::beforeColon && !spaceSeen_ ? pos - 1 : pos);
}

size_t PlanSlugScanner::inValue(size_t pos) {
  char c = buffer_[pos];
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
    value_ += c;
    return pos + 1;
  }
  if (c != '"' || value_.empty()) return fail(pos);
  last_ = value_;
  state_ = State::search;
  resume_ = offset_ + pos + 1;
  return pos + 1;
}

size_t PlanSlugScanner::fail(size_t at) {
  state_ = State::search;
  resume_ = offset_ + at;
  return at;
}

std::optional<std::string> lastPlanSlugIn(std::string_view text) {
  PlanSlugScanner scanner;
  scanner.feed(text, 0, 0);
  return scanner.last();
}

std::optional<std::string> extractPlanSlug(const std::string& path) {
  PlanSlugScanner scanner;
  bool whole =
      forEachUtf8Piece(path, [&scanner](std::string_view buffer, size_t fresh, uint64_t offset) {
        scanner.feed(buffer, fresh, offset);
      });
  if (!whole) return std::nullopt;
  return scanner.last();
}

}  // namespace voxbell::context
