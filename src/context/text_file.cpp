#include "context/text_file.h"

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

}  // namespace voxbell::context
