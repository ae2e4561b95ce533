// File-system helpers. Every function reports failure through its result and never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxbell::platform {

// Returns true when anything (file, directory, link) exists at `path`; false also when it cannot
// be checked.
[[nodiscard]] bool pathExists(const std::string& path);

// Returns the whole content of a regular file, or nullopt when it is missing, not a regular file
// or unreadable.
[[nodiscard]] std::optional<std::string> readFile(const std::string& path);

// Writes `data` to a temporary file beside `path` (mode `mode`) and renames it into place.
// Returns false (with `error` set when given) on any failure; the temporary file is removed then.
[[nodiscard]] bool writeFileAtomic(const std::string& path, std::string_view data,
                                   std::string* error = nullptr, unsigned mode = 0600);

// Creates or truncates `path` (mode 0600 when new) and writes `data`. Returns false on failure.
[[nodiscard]] bool writeFileReplacing(const std::string& path, std::string_view data);

// Appends `data` with one write to an O_APPEND descriptor (file created 0600). Returns false on
// failure.
bool appendFile(const std::string& path, std::string_view data);

// Removes a file. Returns false when nothing was removed.
bool removeFile(const std::string& path);

// Creates a directory and its missing parents (new ones with `mode`). Returns false with `error`
// set when the directory does not exist afterwards.
[[nodiscard]] bool createDirectories(const std::string& path, std::string* error = nullptr,
                                     unsigned mode = 0755);

// Modification time in seconds since 1970 (with fraction), or nullopt when it cannot be read.
[[nodiscard]] std::optional<double> modificationTime(const std::string& path);

// What changes when a file is written or replaced: its identity, size and modification time.
struct FileStamp {
  unsigned long long inode = 0;
  unsigned long long size = 0;
  long long modifiedNs = 0;  // nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed), or nullopt when it cannot be read.
[[nodiscard]] std::optional<FileStamp> fileStamp(const std::string& path);

// Names in a directory (no "." or ".."), in the order the system lists them; nullopt on failure.
[[nodiscard]] std::optional<std::vector<std::string>> listDirectory(const std::string& path);

// Joins two path pieces with exactly one slash between them.
[[nodiscard]] std::string joinPath(std::string_view base, std::string_view rest);

}  // namespace voxbell::platform
