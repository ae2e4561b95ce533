// File-system helpers. Every function reports failure through its result and never throws.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxbell::platform {

// Returns true when anything (file, directory, link) exists at `path`; false also when it cannot
// be checked.
[[nodiscard]] bool pathExists(const std::string& path);

// Why a file could not be read.
enum class FileProblem {
  none,
  missing,     // nothing there
  notRegular,  // a folder, a named pipe, a device...: taken as not there
  unreadable,
  tooLarge,  // larger than the reader's limit
};

// What changes when a file is written or replaced: its identity, size and modification time.
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long size = 0;
  long long modifiedNs = 0;  // nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

// An open regular file, closed when it ends. Opened without blocking, so that a named pipe or a
// device at the path can never hold the process up.
class File {
 public:
  File() = default;
  // Opens `path` for reading when it is a regular file; otherwise the File is not open and
  // `problem` (when given) says why.
  static File openForReading(const std::string& path, FileProblem* problem = nullptr);
  // The same for the entry `name` of the open directory `dirFd`, never through a symbolic link
  // (a link is taken as not a regular file).
  static File openAt(int dirFd, const std::string& name, FileProblem* problem = nullptr);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] int descriptor() const { return fd_; }
  // The file's size now; 0 when it cannot be read.
  [[nodiscard]] unsigned long long size() const;
  // Its identity, size and modification time now; nullopt when they cannot be read.
  [[nodiscard]] std::optional<FileStamp> stamp() const;
  // True when this process's effective user owns it and nobody else may read or write it (no
  // group or other permission bits); false also when that cannot be read.
  [[nodiscard]] bool isPrivate() const;
  // Up to `length` bytes at `offset` (fewer at the end); nullopt on a read error.
  [[nodiscard]] std::optional<std::string> readAt(unsigned long long offset, size_t length) const;
  // The next bytes from the current position into `buffer`; 0 at the end, -1 on an error.
  [[nodiscard]] long readSome(char* buffer, size_t length) const;
  // Up to `length` bytes at `offset` into `buffer` (one read); 0 at the end, -1 on an error.
  [[nodiscard]] long readSomeAt(unsigned long long offset, char* buffer, size_t length) const;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Returns the whole content of a regular file, or nullopt when it is missing, not a regular file,
// unreadable or longer than `limit` bytes (`problem`, when given, says which).
[[nodiscard]] std::optional<std::string> readFile(const std::string& path,
                                                  FileProblem* problem = nullptr,
                                                  size_t limit = static_cast<size_t>(-1));

// The rest of an open file, from its current position, when it is at most `limit` bytes; nullopt
// (with `problem` set when given) when the file is not open, unreadable or too large.
[[nodiscard]] std::optional<std::string> readWhole(const File& file, FileProblem* problem,
                                                   size_t limit);

// Reads `length` bytes at `offset` of a regular file (fewer at its end); nullopt on failure.
[[nodiscard]] std::optional<std::string> readFileRange(const std::string& path,
                                                       unsigned long long offset, size_t length);

// Size of a regular file; nullopt when it is missing or not a regular file.
[[nodiscard]] std::optional<unsigned long long> regularFileSize(const std::string& path);

// What is at `path`: a symbolic link (not followed), a directory, a regular file this process may
// run (links followed). Each false also when it cannot be checked.
[[nodiscard]] bool isSymbolicLink(const std::string& path);
[[nodiscard]] bool isDirectory(const std::string& path);
[[nodiscard]] bool isExecutableFile(const std::string& path);

// The permission bits (0777) of what `path` leads to; nullopt when they cannot be read.
[[nodiscard]] std::optional<unsigned> permissionBits(const std::string& path);

// Writes `data` to a temporary file beside `path` (mode `mode`) and renames it into place.
// Returns false (with `error` set when given) on any failure; the temporary file is removed then.
[[nodiscard]] bool writeFileAtomic(const std::string& path, std::string_view data,
                                   std::string* error = nullptr, unsigned mode = 0600);

// Creates or truncates the regular file `path` (mode 0600 when new) and writes `data`. Returns
// false on failure, also when something other than a regular file is there.
[[nodiscard]] bool writeFileReplacing(const std::string& path, std::string_view data);

// Appends `data` with one write to an O_APPEND descriptor of the regular file `path` (created
// 0600). Returns false on failure, also when something other than a regular file is there.
bool appendFile(const std::string& path, std::string_view data);

// Removes a file. Returns false when nothing was removed.
bool removeFile(const std::string& path);

// Removes a directory when it is empty. Returns false when nothing was removed.
bool removeEmptyDirectory(const std::string& path);

// Creates a directory and its missing parents (new ones with `mode`). Returns false with `error`
// set when the directory does not exist afterwards.
[[nodiscard]] bool createDirectories(const std::string& path, std::string* error = nullptr,
                                     unsigned mode = 0755);

// Modification time in seconds since 1970 (with fraction), or nullopt when it cannot be read.
[[nodiscard]] std::optional<double> modificationTime(const std::string& path);

// The stamp of the file at `path` (links followed), or nullopt when it cannot be read.
[[nodiscard]] std::optional<FileStamp> fileStamp(const std::string& path);

// The stamp of the entry at `path` itself (a symbolic link is not followed), or nullopt when
// nothing is there or it cannot be read.
[[nodiscard]] std::optional<FileStamp> entryStamp(const std::string& path);

// Follows a file that grows, such as a log: the whole lines appended after a starting offset.
struct FileTail {
  std::string path;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long offset = 0;  // the next byte to read
  std::string partial;            // the start of a line not yet ended
  bool skippingLongLine = false;  // a line beyond kMaxTailLine is being passed over
  bool broken = false;            // replaced, cut short or unreadable: nothing more is read
  // A log (followLog): missing, replaced or rewritten shorter, it is followed on, never broken.
  bool isLog = false;
  bool known = false;    // device and inode are the file's being read
  bool resync = false;   // rewritten: where the lines not yet read begin is to be found again
  std::string lastRead;  // the last bytes read, up to a line's end (at most kLogAnchorBytes)
};

// Lines longer than this are passed over unread (a transcript line can hold megabytes of tool
// output, and what a tail looks for is in short lines).
inline constexpr size_t kMaxTailLine = 16u << 20;

// Starts following `path` at `offset`; the tail is broken when it is not a regular file of at
// least that size.
[[nodiscard]] FileTail followFile(const std::string& path, unsigned long long offset);

// How much of what a log's tail read is kept to find its place again after a rewrite.
inline constexpr size_t kLogAnchorBytes = 4096;
// A rewritten log larger than this is not searched: it is followed from its end.
inline constexpr unsigned long long kLogRewriteLimit = 64ull << 20;

// Follows a log that its writer may trim from the front, rewriting it shorter in place or
// replacing it, and that may not be there yet: the whole lines written after `size` (its size
// when following began; nullopt when it was not there: then all its lines). After a rewrite the
// lines after the bytes last read (found again by their content) are the new ones; all of them
// when those bytes are gone, none but later ones when the file is too large to search.
[[nodiscard]] FileTail followLog(const std::string& path, std::optional<unsigned long long> size);

// Reads what was appended since the last call and calls `visit` with each whole line (without
// its line feed) until it returns true. Returns true when `visit` did. A file replaced by another,
// cut shorter than what was read, or unreadable breaks the tail for good (a log's excepted: see
// followLog); returns false then.
bool readAppendedLines(FileTail& tail, const std::function<bool(std::string_view line)>& visit);

// Names in a directory (no "." or ".."), in the order the system lists them; nullopt on failure.
[[nodiscard]] std::optional<std::vector<std::string>> listDirectory(const std::string& path);

// The absolute path of what exists at `path`, with symbolic links, "." and ".." resolved; nullopt
// when nothing is there or it cannot be resolved.
[[nodiscard]] std::optional<std::string> realPath(const std::string& path);

// Writes all of `data` to the descriptor, going on after interruptions and partial writes.
// Returns false on a write error.
bool writeAll(int fd, std::string_view data);

// The descriptors of the process's standard input and output.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// Makes reads and writes of the descriptor return at once when it is not ready. Returns false
// when the descriptor cannot be changed.
bool setNonBlocking(int fd);

// One read into `buffer`, or one write of (the start of) `data`, on a non-blocking descriptor,
// done again when a signal interrupts it: the bytes moved, 0 at the end of the stream (a read)
// or when nothing was written, -1 on an error, kNotReady when the descriptor has nothing to give
// or no room now.
inline constexpr long kNotReady = -2;
[[nodiscard]] long readReady(int fd, char* buffer, size_t length);
[[nodiscard]] long writeReady(int fd, std::string_view data);

// The process's standard streams: all of `data` written (false on an error), and standard input
// read to its end. Reading stops early, with what it has, when `stop` (if given) says so after an
// interrupted read.
bool writeStandardOutput(std::string_view data);
bool writeStandardError(std::string_view data);
[[nodiscard]] std::string readStandardInput(const std::function<bool()>& stop = {});

// Joins two path pieces with exactly one slash between them.
[[nodiscard]] std::string joinPath(std::string_view base, std::string_view rest);

}  // namespace voxbell::platform
