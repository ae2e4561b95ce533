/*
 * Scans text for slug values with a state machine that survives the gaps between pieces. One feed
 * overload locates the keys and passes them to the other, which steps through search, aroundColon
 * and inValue until the piece is used up. Positions that must outlive a piece are kept as offsets
 * in the whole text, so pieces have to arrive in order with their true offset.
 */
#include "context/plan_slug.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "context/lines.h"
#include "text/text.h"

namespace voxbell::context {

void PlanSlugScanner::feed(std::string_view buffer, size_t fresh, uint64_t offset) {
  std::vector<size_t> keys;
  // The key is 6 bytes long, so one completed by the new bytes can start up to 5 earlier: fresh
  // 100 searches from 95.
  size_t from = fresh >= kKey.size() - 1 ? fresh - (kKey.size() - 1) : 0;
  // Stepping by one byte also finds keys that share a quote, as at 0 and 5 in "slug"slug".
  for (size_t at = text::findSubstring(buffer, kKey, from); at != std::string_view::npos;
       at = text::findSubstring(buffer, kKey, at + 1)) {
    keys.push_back(at);
  }
  feed(buffer, fresh, offset, keys);
}

void PlanSlugScanner::feed(std::string_view buffer, size_t fresh, uint64_t offset,
                           std::span<const size_t> keys) {
  buffer_ = buffer;
  keys_ = keys;
  offset_ = offset;
  size_t pos = fresh;
  if (state_ == State::search) {
    // A key may straddle the previous piece.
    uint64_t earliest = offset + (fresh >= kKey.size() - 1 ? fresh - (kKey.size() - 1) : 0);
    // resume_ keeps bytes already used by a match from starting another: with fresh at 200 and a
    // match ended at 198, the search starts at 198, not 195.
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
  // The binary search relies on keys_ being in ascending order.
  auto next = std::lower_bound(keys_.begin(), keys_.end(), pos);
  if (next == keys_.end()) return buffer_.size();
  size_t at = *next;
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
    // A failed attempt leaves its partial value behind, so it is dropped here.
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
  // An empty value is no match. The offending byte is looked at again, since a quote here may open
  // the next key.
  if (c != '"' || value_.empty()) return fail(pos);
  last_ = value_;
  state_ = State::search;
  // The closing quote belongs to this match, so "slug":"a"slug":"b" yields only a.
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
  // A slug found before the reading failed is discarded too.
  if (!whole) return std::nullopt;
  return scanner.last();
}

}  // namespace voxbell::context
