#include "context/lines.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

namespace {

constexpr size_t kPieceSize = 1 << 20;

// Where the last (possibly incomplete) character of `s` begins, when it is a multi-byte one.
size_t lastCharacterBoundary(std::string_view s) {
  size_t i = s.size();
  for (size_t back = 0; back < 4 && i > 0; ++back) {
    unsigned char c = static_cast<unsigned char>(s[i - 1]);
    if ((c & 0xC0) != 0x80) return c >= 0xC0 ? i - 1 : s.size();
    --i;
  }
  return s.size();
}

}  // namespace

bool forEachUtf8Piece(const platform::File& file, uint64_t from, uint64_t end,
                      const PieceVisitor& visit) {
  if (!file.isOpen()) return false;
  // No larger than what there is to read: a look at a few appended lines touches a few pages.
  uint64_t left = end > from ? end - from : 0;
  size_t pieceSize = left >= kPieceSize ? kPieceSize : static_cast<size_t>(left) + 1;
  std::string buffer(kPieceOverlap + pieceSize + 4, '\0');
  size_t overlap = 0;  // bytes already visited, repeated at the front
  size_t carried = 0;  // bytes of a cut character, after the overlap
  uint64_t offset = from;
  uint64_t next = from;  // the next byte to read
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, end - next));
    long n = 0;
    if (want > 0) {
      n = file.readSomeAt(next, buffer.data() + overlap + carried, want);
      if (n < 0) return false;
      next += static_cast<uint64_t>(n);
    }
    size_t filled = overlap + carried + static_cast<size_t>(n);
    std::string_view data(buffer.data(), filled);
    // A character cut by the end of this read is carried over to the next one.
    size_t cut = n == 0 ? filled : std::max(overlap, lastCharacterBoundary(data));
    if (!text::isValidUtf8(data.substr(overlap, cut - overlap))) return false;
    if (cut > overlap) visit(data.substr(0, cut), overlap, offset);
    if (n == 0) return true;
    size_t keep = std::min(kPieceOverlap, cut);
    size_t kept = cut - keep;
    std::memmove(buffer.data(), buffer.data() + kept, filled - kept);
    offset += kept;
    overlap = keep;
    carried = filled - cut;
  }
}

bool forEachUtf8Piece(const std::string& path, const PieceVisitor& visit) {
  return forEachUtf8Piece(platform::File::openForReading(path), 0, UINT64_MAX, visit);
}

namespace {

// True when `tail` (the last bytes of a text) ends before its last character is complete.
bool endsInsideCharacter(std::string_view tail) {
  size_t lead = lastCharacterBoundary(tail);
  if (lead == tail.size()) return false;
  auto c = static_cast<unsigned char>(tail[lead]);
  if (c < 0xC2 || c > 0xF4) return false;  // no character starts so: not cut, invalid
  size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  return tail.size() - lead < length;
}

}  // namespace

uint64_t textEnd(const platform::File& file) {
  uint64_t size = file.size();
  auto last =
      file.readAt(size >= 4 ? size - 4 : 0, static_cast<size_t>(std::min<uint64_t>(4, size)));
  if (!last || !endsInsideCharacter(*last)) return size;
  // Cut inside a character: back to the last line feed.
  for (uint64_t pos = size; pos > 0;) {
    size_t length = static_cast<size_t>(std::min<uint64_t>(kPieceSize, pos));
    auto block = file.readAt(pos - length, length);
    if (!block || block->size() != length) return size;
    pos -= length;
    size_t nl = block->rfind('\n');
    if (nl != std::string::npos) return pos + nl + 1;
  }
  return 0;
}

namespace {

// Unicode newline set, as UTF-8: U+000A-U+000D, U+0085, U+2028, U+2029. Returns the length of
// the separator that ends at `end` (exclusive), or 0.
size_t separatorEndingAt(std::string_view text, size_t end) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char last = byte(end - 1);
  if (last >= 0x0A && last <= 0x0D) return 1;
  if (last == 0x85 && end >= 2 && byte(end - 2) == 0xC2) return 2;
  if ((last == 0xA8 || last == 0xA9) && end >= 3 && byte(end - 2) == 0x80 &&
      byte(end - 3) == 0xE2) {
    return 3;
  }
  return 0;
}

// Backwards, the first block is small (the lines looked for are usually the last ones) and each
// next one twice as large, up to a piece's size.
constexpr size_t kFirstBackwardBlock = size_t{64} * 1024;
constexpr size_t kBackwardBlock = 1 << 20;
constexpr size_t kLineBlock = size_t{64} * 1024;

}  // namespace

std::optional<std::string> readRangeOf(std::string_view text, uint64_t offset, size_t length) {
  if (offset > text.size()) return std::nullopt;
  return std::string(text.substr(static_cast<size_t>(offset), length));
}

bool visitPiecesBackwards(uint64_t size, const ReadRange& read,
                          const std::function<bool(std::string_view piece)>& visit) {
  std::string window;  // the text [windowStart, windowStart + window.size())
  uint64_t windowStart = size;
  size_t end = 0;  // end of the current piece, within the window
  size_t block = kFirstBackwardBlock;
  for (;;) {
    size_t i = end;
    size_t sep = 0;
    for (;;) {
      // Near the window's start a multi-byte separator may be cut: read more before deciding.
      size_t guard = windowStart > 0 ? 3 : 0;
      while (i > guard && (sep = separatorEndingAt(window, i)) == 0) --i;
      if (i > guard || windowStart == 0) break;
      size_t length = static_cast<size_t>(std::min<uint64_t>(block, windowStart));
      block = std::min(block * 2, kBackwardBlock);
      auto bytes = read(windowStart - length, length);
      if (!bytes || bytes->size() != length) return false;
      window.insert(0, *bytes);
      windowStart -= length;
      i += length;
      end += length;
    }
    if (i == 0) sep = 0;
    if (i < end && visit(std::string_view(window).substr(i, end - i))) return true;
    if (i == 0) return false;
    end = i - sep;
    window.resize(end);
  }
}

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

}  // namespace voxbell::context
