// A directory that only its owner may touch.
#pragma once

#include <string>

#include "platform/directory.h"

namespace voxbell::platform {

// What a directory is, looked at without following a symbolic link.
enum class DirectoryTrust {
  privateToUs,       // a directory of the effective user that nobody else can write
  missing,           // nothing there
  symbolicLink,      // a link, wherever it points
  notADirectory,     // a file or something else
  ownedByOther,      // a directory of another user
  writableByOthers,  // ours, but group or others may write into it
};

// The trust `path` deserves, as above; never creates or changes anything.
[[nodiscard]] DirectoryTrust directoryTrust(const std::string& path);

// Creates `path` (mode 0700) when missing, then checks without following a symbolic link that it
// is a directory owned by the effective user and writable by nobody else; tightens a directory of
// ours that others can read to 0700. Returns true when it may be trusted; false when it is missing
// and cannot be created, is not a directory, belongs to someone else or is group- or
// world-writable.
[[nodiscard]] bool ensurePrivateDirectory(const std::string& path);

// `path` + "-" + the effective user's id: a name of this user's own beside a shared one.
[[nodiscard]] std::string perUserPath(const std::string& path);

// The same, returning the directory held open (not open when it may not be trusted): what was
// checked is what is used.
[[nodiscard]] Directory openPrivateDirectory(const std::string& path);

}  // namespace voxbell::platform
