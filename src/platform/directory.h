// A directory held open: every file reached through it lies in that very directory, whatever its
// path names later. Removing the directory and putting another one (somebody else's) under the
// same name changes nothing for a holder: it never reads from or writes into the new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace voxbell::platform {

class Directory {
 public:
  Directory() = default;
  // Opens the directory at `path` without following a symbolic link; not open when it cannot.
  static Directory open(const std::string& path);
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] int descriptor() const { return fd_; }
  // The path it was opened at (as the app is told file names).
  [[nodiscard]] const std::string& path() const { return path_; }
  // True when its path still names this very directory: not removed, moved or replaced.
  [[nodiscard]] bool isStillAtItsPath() const;

  // Every name below is one entry of the directory: a name holding "/" or NUL, "", "." or ".."
  // is refused (as if nothing were there). Links are never followed.

  // Opens a regular file for reading without blocking (see File::openForReading).
  [[nodiscard]] File openForReading(std::string_view name, FileProblem* problem = nullptr) const;
  // The whole content of a regular file of at most `limit` bytes (see platform::readFile).
  [[nodiscard]] std::optional<std::string> readFile(std::string_view name,
                                                    FileProblem* problem = nullptr,
                                                    size_t limit = static_cast<size_t>(-1)) const;
  // The entry's stamp, or nullopt when nothing is there.
  [[nodiscard]] std::optional<FileStamp> stamp(std::string_view name) const;
  // True when anything (file, directory, link) is there.
  [[nodiscard]] bool contains(std::string_view name) const;
  // Writes `data` to a temporary file in the directory (mode `mode`) and renames it into place.
  [[nodiscard]] bool writeFileAtomic(std::string_view name, std::string_view data,
                                     std::string* error = nullptr, unsigned mode = 0600) const;
  // Creates or truncates a regular file (0600 when new) and writes `data`.
  [[nodiscard]] bool writeFileReplacing(std::string_view name, std::string_view data) const;
  // Appends `data` with one write to an O_APPEND descriptor of a regular file (created 0600).
  bool appendFile(std::string_view name, std::string_view data) const;
  // Like appendFile, but a file that has reached `limit` bytes is first renamed to `older`
  // (replacing it) and the data begins a new file: the pair never holds much more than twice
  // `limit`.
  bool appendFileRotating(std::string_view name, std::string_view data, unsigned long long limit,
                          std::string_view older) const;
  // Removes a file; false when nothing was removed.
  bool removeFile(std::string_view name) const;
  // The names in the directory (no "." or ".."); nullopt on failure.
  [[nodiscard]] std::optional<std::vector<std::string>> list() const;

 private:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// True when `name` can be one entry of a directory: not empty, not "." or "..", no "/" or NUL.
[[nodiscard]] bool isEntryName(std::string_view name);

}  // namespace voxbell::platform
