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

bool forEachUtf8Piece(
    const std::string& path,
    const std::function<void(std::string_view buffer, size_t fresh, uint64_t offset)>& visit) {
  platform::File file = platform::File::openForReading(path);
  if (!file.isOpen()) return false;
  std::string buffer(kPieceOverlap + kPieceSize + 4, '\0');
  size_t overlap = 0;  // bytes already visited, repeated at the front
  size_t carried = 0;  // bytes of a cut character, after the overlap
  uint64_t offset = 0;
  for (;;) {
    long n = file.readSome(buffer.data() + overlap + carried, kPieceSize);
    if (n < 0) return false;
    size_t filled = overlap + carried + static_cast<size_t>(n);
    std::string_view data(buffer.data(), filled);
    // A character cut by the end of this read is carried over to the next one.
    size_t cut = n == 0 ? filled : std::max(overlap, lastCharacterBoundary(data));
    if (!text::isValidUtf8(data.substr(overlap, cut - overlap))) return false;
    if (cut > overlap) visit(data.substr(0, cut), overlap, offset);
    if (n == 0) return true;
    size_t keep = std::min(kPieceOverlap, cut);
    size_t from = cut - keep;
    std::memmove(buffer.data(), buffer.data() + from, filled - from);
    offset += from;
    overlap = keep;
    carried = filled - cut;
  }
}

bool isUtf8File(const std::string& path) {
  return forEachUtf8Piece(path, [](std::string_view, size_t, uint64_t) {});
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

constexpr size_t kBackwardBlock = 1 << 20;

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
  for (;;) {
    size_t i = end;
    size_t sep = 0;
    for (;;) {
      // Near the window's start a multi-byte separator may be cut: read more before deciding.
      size_t guard = windowStart > 0 ? 3 : 0;
      while (i > guard && (sep = separatorEndingAt(window, i)) == 0) --i;
      if (i > guard || windowStart == 0) break;
      size_t length = static_cast<size_t>(std::min<uint64_t>(kBackwardBlock, windowStart));
      auto block = read(windowStart - length, length);
      if (!block || block->size() != length) return false;
      window.insert(0, *block);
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

}  // namespace voxbell::context
