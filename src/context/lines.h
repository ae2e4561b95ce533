// Large text files read in pieces, so that memory stays small and no page of a huge transcript is
// mapped: forward in pieces that never split a UTF-8 character, backward line by line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace voxbell::context {

// How many bytes of the previous piece are repeated in front of the next one, so that a scanner
// can find a short word that straddles two pieces.
inline constexpr size_t kPieceOverlap = 8;

// A visitor of consecutive pieces of a text: `buffer` ends on a character boundary, its bytes
// before `fresh` repeat the end of the previous piece, and `offset` is the file offset of
// buffer[0].
using PieceVisitor = std::function<void(std::string_view buffer, size_t fresh, uint64_t offset)>;

// Reads the bytes [from, end) of an open file (to its end when it is shorter) and calls `visit`
// for consecutive pieces; `from` must be a character boundary. Returns false when the file is not
// open, cannot be read or the bytes are not valid UTF-8 (pieces before the fault may have been
// visited).
[[nodiscard]] bool forEachUtf8Piece(const platform::File& file, uint64_t from, uint64_t end,
                                    const PieceVisitor& visit);

// The same for the whole regular file at `path`; false also when it is missing or not a regular
// file.
[[nodiscard]] bool forEachUtf8Piece(const std::string& path, const PieceVisitor& visit);

// Where the text of a file that is being appended to ends: its size, or, when it ends inside a
// UTF-8 character (its last line cut while it is written), just after its last line feed (0 when
// it has none); the line being written is left out until it is whole.
[[nodiscard]] uint64_t textEnd(const platform::File& file);

// Reads the bytes [offset, offset + length) of a text being scanned (a file, or a text in
// memory); nullopt when they cannot be read.
using ReadRange = std::function<std::optional<std::string>(uint64_t offset, size_t length)>;

// Visits the pieces of a text of `size` bytes split at the Unicode newline set (U+000A-U+000D,
// U+0085, U+2028, U+2029) from the last to the first, reading it backwards in blocks through
// `read`, until `visit` returns true. Memory holds the longest piece seen. Returns true when
// `visit` did; false at the start of the text or when a block cannot be read.
bool visitPiecesBackwards(uint64_t size, const ReadRange& read,
                          const std::function<bool(std::string_view piece)>& visit);

// The line (between line feeds) that holds the byte at `hit` of a text of `size` bytes, and where
// it starts; nullopt when a block cannot be read.
[[nodiscard]] std::optional<std::pair<uint64_t, std::string>> lineAround(uint64_t hit,
                                                                         uint64_t size,
                                                                         const ReadRange& read);

// A ReadRange over a text in memory.
[[nodiscard]] std::optional<std::string> readRangeOf(std::string_view text, uint64_t offset,
                                                     size_t length);

}  // namespace voxbell::context
