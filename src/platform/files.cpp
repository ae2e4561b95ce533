/*
 * POSIX file access on raw descriptors: whole and ranged reads, in-place and atomic writes, status
 * queries, and following a file as lines are appended to it. A File owns one descriptor and closes
 * it; its open functions let only regular files through and tell why another was refused.
 * Following keeps its state in a FileTail between calls: followFile or followLog sets the starting
 * place, and each readAppendedLines opens the path again, checks that the content is still the one
 * followed, and reads on from the stored offset. A plain file that was replaced or cut short
 * breaks its tail for good, while a log is searched for the place where reading stopped.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace voxbell::platform {

// One write may take only part of the data, so the rest is offered again: of 10 bytes with 4
// taken, the next call gets 6. Empty data succeeds without a call. After false, part of the data
// may already have been written.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or a closed pipe
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool setNonBlocking(int fd) {
  // The present flags are read first because F_SETFL replaces the whole set; setting O_NONBLOCK
  // alone would drop others, such as O_APPEND.
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

long readReady(int fd, char* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read yet is kept apart from the end of the data (0) and from an error (-1), so
    // that a caller can go back to polling.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

// Makes one successful write at most, which may be partial: the caller has to drop the returned
// number of bytes before offering the rest.
long writeReady(int fd, std::string_view data) {
  for (;;) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool writeStandardOutput(std::string_view data) { return writeAll(STDOUT_FILENO, data); }

bool writeStandardError(std::string_view data) { return writeAll(STDERR_FILENO, data); }

std::string readStandardInput(const std::function<bool()>& stop) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // The stop function is asked only when a signal interrupts the read. Without one, or while it
    // returns false, reading resumes; otherwise the input ends here and what was read so far is
    // returned, as it is after an error.
    if (n < 0 && errno == EINTR && !(stop && stop())) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

namespace {

// The time since the epoch in one integer, so that stamps compare exactly: 2 s and 5 ns give
// 2000000005. Only the name of the field differs on macOS.
long long modifiedNsOf(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino),
                   static_cast<unsigned long long>(st.st_size), modifiedNsOf(st)};
}

// Reads errno when called, so it has to run before any other system call, such as a close, can
// change it.
std::string describeErrno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool pathExists(const std::string& path) {
  // A link is not followed, so one that points nowhere still counts as existing.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// The descriptor of what was opened when it is a regular file, else -1 (closed) with the
// problem: missing, not a regular file (looked at without opening when the open failed) or
// unreadable.
int regularDescriptor(int fd, int openErrno,
                      const std::function<int(struct stat&)>& lookWithoutOpening,
                      FileProblem* problem) {
  FileProblem found = FileProblem::none;
  struct stat st {};
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a directory, so nothing can be there under
    // that name either.
    found = openErrno == ENOENT || openErrno == ENOTDIR ? FileProblem::missing
                                                        : FileProblem::unreadable;
    // A named pipe opened without blocking succeeds; a socket, a device or a link may fail.
    if (found == FileProblem::unreadable && lookWithoutOpening(st) == 0 && !S_ISREG(st.st_mode)) {
      found = FileProblem::notRegular;
    }
  } else if (::fstat(fd, &st) != 0) {
    found = FileProblem::unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    found = FileProblem::notRegular;
  }
  // Written on success too, as none, so a caller's variable never keeps an earlier result.
  if (problem != nullptr) *problem = found;
  if (found != FileProblem::none) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

File File::openForReading(const std::string& path, FileProblem* problem) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang before its type could
  // be checked. Links are followed here, and the stat used after a failed open follows them as
  // well.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int openErrno = errno;
  fd = regularDescriptor(
      fd, openErrno, [&path](struct stat& st) { return ::stat(path.c_str(), &st); }, problem);
  return fd < 0 ? File() : File(fd);
}

File File::openAt(int dirFd, const std::string& name, FileProblem* problem) {
  // O_NOFOLLOW makes the open fail when the name itself is a link. The look without opening does
  // not follow it either, so the link is reported as not regular instead of unreadable.
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  int openErrno = errno;
  fd = regularDescriptor(
      fd, openErrno,
      [dirFd, &name](struct stat& st) {
        return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      },
      problem);
  return fd < 0 ? File() : File(fd);
}

// The source gives up its descriptor; otherwise both destructors would close the same number,
// which might by then belong to another file.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Moving onto itself must not close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives 0 for a closed file or a failed query as well as for an empty file; stamp() tells these
// apart.
unsigned long long File::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<unsigned long long>(st.st_size);
}

std::optional<FileStamp> File::stamp() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return stampOf(st);
}

bool File::isPrivate() const {
  struct stat st {};
  // Any permission bit of group or others fails the test: 0600 & 077 is 0, but 0640 & 077 leaves
  // 040. The owner must be the effective user.
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Reads by position, so the offset that readSome advances stays where it was. The result is
// shorter when the file ends first: 8 bytes asked for at offset 6 of a 10-byte file give 4, and
// none are left at or past the end.
std::optional<std::string> File::readAt(unsigned long long offset, size_t length) const {
  if (fd_ < 0) return std::nullopt;
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

long File::readSomeAt(unsigned long long offset, char* buffer, size_t length) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// Advances the descriptor's own position, so successive calls walk through the file.
long File::readSome(char* buffer, size_t length) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::optional<std::string> readWhole(const File& file, FileProblem* problem, size_t limit) {
  // The problem is left alone here, so the reason that openForReading gave reaches the caller of
  // readFile.
  if (!file.isOpen()) return std::nullopt;
  std::string out;
  // Only a hint to save reallocations: the file may grow meanwhile, so the limit is enforced on
  // the bytes actually read.
  out.reserve(static_cast<size_t>(std::min<unsigned long long>(file.size(), limit)));
  char buf[65536];
  for (;;) {
    long n = file.readSome(buf, sizeof buf);
    if (n < 0) {
      if (problem != nullptr) *problem = FileProblem::unreadable;
      return std::nullopt;
    }
    if (n == 0) break;
    // Tested before appending, so the result never exceeds the limit. With a limit of 100000, a
    // first chunk of 65536 fits, and a second of 40000 would make 105536 and is refused.
    if (out.size() + static_cast<size_t>(n) > limit) {
      if (problem != nullptr) *problem = FileProblem::tooLarge;
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> readFile(const std::string& path, FileProblem* problem, size_t limit) {
  return readWhole(File::openForReading(path, problem), problem, limit);
}

std::optional<std::string> readFileRange(const std::string& path, unsigned long long offset,
                                         size_t length) {
  // A failed open yields a closed File, for which readAt returns nothing. The temporary closes its
  // descriptor at the end of the statement.
  return File::openForReading(path).readAt(offset, length);
}

std::optional<unsigned long long> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned long long>(st.st_size);
}

bool isSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories usually carry execute permission too, hence the test for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

namespace {

// Opens a regular file for writing without blocking on a named pipe; -1 when something else is
// there or it cannot be opened.
int openRegularForWriting(const std::string& path, int flags) {
  // O_NOFOLLOW refuses a link as the last part of the path. The mode 0600 applies only to a file
  // created here; an existing one keeps its permissions.
  int fd =
      ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // A named pipe with a reader does open, so the type is checked on the descriptor itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error,
                     unsigned mode) {
  // The temporary file lies beside the target so that the rename stays within one file system.
  // Readers of the path then find either the old content or the complete new one.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (error) *error = describeErrno("cannot create", tmp);
    return false;
  }
  // mkstemp creates the file for its owner only; fchmod then sets the exact mode, which the umask
  // does not reduce.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data);
  if (!ok && error) *error = describeErrno("cannot write", tmp);
  // Some file systems report a failed write only at close. The test of ok keeps the message of an
  // earlier failure from being overwritten.
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = describeErrno("cannot write", tmp);
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    if (error) *error = describeErrno("cannot move into place", path);
  }
  // After any failure the temporary file is removed and the target keeps its old content.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool writeFileReplacing(const std::string& path, std::string_view data) {
  // Truncates in place: the file keeps its inode and permissions, but a reader may see it empty or
  // half written, unlike with writeFileAtomic.
  int fd = openRegularForWriting(path, O_TRUNC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data);
  // The close comes first in the expression so that it also runs when writing failed.
  return ::close(fd) == 0 && ok;
}

bool appendFile(const std::string& path, std::string_view data) {
  int fd = openRegularForWriting(path, O_APPEND);
  if (fd < 0) return false;
  // One write call keeps concurrent writers from interleaving inside the data.
  ssize_t n;
  // Repeated only when a signal came before anything was written, so no data is appended twice.
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // A partial write counts as failure and the remainder is not sent, since another writer's data
  // could land in between.
  return n == static_cast<ssize_t>(data.size());
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool removeEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool createDirectories(const std::string& path, std::string* error, unsigned mode) {
  if (path.empty()) {
    if (error) *error = "empty path";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // stat succeeded, so errno is set by hand to give the message its reason.
    errno = ENOTDIR;
    if (error) *error = describeErrno("cannot create directory", path);
    return false;
  }
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each round takes one more component: "/x/y" gives "/x", then "/x/y". Searching from pos + 1
    // passes over the leading slash, and at the last component npos makes substr take the whole
    // path.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST is expected for the parents already there, and for a directory that another process
    // creates at the same moment.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      if (error) *error = describeErrno("cannot create directory", part);
      return false;
    }
  }
  // mkdir reports EEXIST for a plain file as well, so only this look proves that a directory is
  // there.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (errno == 0) errno = ENOTDIR;
    if (error) *error = describeErrno("cannot create directory", path);
    return false;
  }
  return true;
}

std::optional<double> modificationTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A double cannot hold today's times to the nanosecond; for telling whether a file changed, the
  // integer in a FileStamp is exact.
  return static_cast<double>(modifiedNsOf(st)) / 1e9;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

std::optional<FileStamp> entryStamp(const std::string& path) {
  struct stat st {};
  // Stamps the entry itself: for a link, the link and not its target, unlike fileStamp.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

FileTail followFile(const std::string& path, unsigned long long offset) {
  FileTail tail;
  tail.path = path;
  tail.offset = offset;
  struct stat st {};
  // An offset equal to the size is fine, since there is just nothing new yet; one beyond it cannot
  // belong to this content.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) < offset) {
    tail.broken = true;
    return tail;
  }
  tail.device = static_cast<unsigned long long>(st.st_dev);
  tail.inode = static_cast<unsigned long long>(st.st_ino);
  return tail;
}

FileTail followLog(const std::string& path, std::optional<unsigned long long> size) {
  FileTail tail;
  tail.path = path;
  tail.isLog = true;
  File file = File::openForReading(path);
  struct stat st {};
  // The tail stays unknown when the log cannot be opened or no size is given; placeInLog then
  // accepts whatever file it first finds.
  if (!size || !file.isOpen() || ::fstat(file.descriptor(), &st) != 0) return tail;
  tail.known = true;
  tail.device = static_cast<unsigned long long>(st.st_dev);
  tail.inode = static_cast<unsigned long long>(st.st_ino);
  tail.offset = *size;
  // What was read up to here, to find the place again should the log be rewritten.
  unsigned long long from = *size > kLogAnchorBytes ? *size - kLogAnchorBytes : 0;
  tail.lastRead = file.readAt(from, static_cast<size_t>(*size - from)).value_or("");
  return tail;
}

namespace {

// How much of what was read last is looked at again, at each read, to tell a rewrite.
constexpr size_t kLogCheckBytes = 256;

// Where a rewritten log's unread lines begin: after the last place of the most of what was read
// last that is still there (a trim drops lines from the front, so the lines read last are kept
// longest; the more of them match, the surer the place); the start when none is (trimmed past
// them, or another file); the end when the file is too large to search.
unsigned long long placeAfterRewrite(const File& file, unsigned long long size,
                                     std::string_view lastRead) {
  // Going to the end skips the unread lines instead of loading a huge file or reporting old lines
  // again.
  if (size > kLogRewriteLimit) return size;
  auto content = file.readAt(0, static_cast<size_t>(size));
  if (!content) return size;
  while (!lastRead.empty()) {
    // The last match is taken because log lines can repeat. Example: after reading "a\nb\nc\n",
    // the log is now "b\nc\nd\n". The full text is not found, but "b\nc\n" is at 0, so reading
    // resumes at 4, with "d".
    if (size_t at = content->rfind(lastRead); at != std::string::npos) return at + lastRead.size();
    size_t next = lastRead.find('\n');
    lastRead.remove_prefix(next + 1);  // the lines after the first (it ends with a line feed)
  }
  return 0;
}

// True when what was read last is still where it was read: a log rewritten in place may have
// grown past it again.
bool stillInPlace(const FileTail& tail, const File& file) {
  // While a long line is being skipped its bytes are not counted, so the end of the remembered
  // text cannot be worked out; with nothing remembered there is nothing to compare.
  if (tail.skippingLongLine || tail.lastRead.empty()) return true;
  // The remembered text stops where the unfinished line begins. With offset 120, 20 bytes in
  // partial and 60 remembered, bytes 40 to 99 are compared.
  unsigned long long end = tail.offset - tail.partial.size();
  size_t length = std::min<size_t>(tail.lastRead.size(), kLogCheckBytes);
  // Too few bytes lie before that point to hold the text, and the subtraction below would wrap.
  if (end < length) return false;
  auto there = file.readAt(end - length, length);
  return there && std::string_view(*there) ==
                      std::string_view(tail.lastRead).substr(tail.lastRead.size() - length);
}

// Takes the log's file as it is now; false when there is nothing to read yet.
bool placeInLog(FileTail& tail, const File& file, const struct stat& st) {
  auto device = static_cast<unsigned long long>(st.st_dev);
  auto inode = static_cast<unsigned long long>(st.st_ino);
  auto size = static_cast<unsigned long long>(st.st_size);
  if (!tail.known) {  // not there when following began: all its lines are new
    tail.known = true;
  } else if (device != tail.device || inode != tail.inode || size < tail.offset ||
             !stillInPlace(tail, file)) {
    // The flag lives in the tail, so a search that has to wait for content is still due at the
    // next call.
    tail.resync = true;
  }
  tail.device = device;
  tail.inode = inode;
  if (!tail.resync) return true;
  // The unfinished line came from the old content and must not be joined to bytes read at the new
  // place.
  tail.partial.clear();
  tail.skippingLongLine = false;
  if (size == 0) {  // emptied, perhaps to be written again at once
    // resync stays set: once lines are back, the next call searches them for what was read last
    // instead of taking them all as new.
    tail.offset = 0;
    return false;
  }
  tail.offset = placeAfterRewrite(file, size, tail.lastRead);
  tail.resync = false;
  return true;
}

void rememberRead(FileTail& tail, std::string_view line) {
  if (!tail.isLog) return;
  if (line.size() >= kLogAnchorBytes) {
    // Keeps room for the line feed. With an anchor of 10 bytes, a line of 12 would leave its last
    // 9 plus the line feed.
    tail.lastRead.assign(line.substr(line.size() - (kLogAnchorBytes - 1)));
  } else {
    tail.lastRead.append(line);
  }
  tail.lastRead.push_back('\n');
  if (tail.lastRead.size() > kLogAnchorBytes) {
    tail.lastRead.erase(0, tail.lastRead.size() - kLogAnchorBytes);
  }
}

// The file to read on: the one followed, grown or as long as before; a log's as placeInLog takes
// it. Breaks the tail of any other file replaced, cut short or unreadable.
File openTail(FileTail& tail) {
  // Opened by path each time: a descriptor kept from before would go on showing the old file after
  // a replacement.
  File file = File::openForReading(tail.path);
  struct stat st {};
  bool readable = file.isOpen() && ::fstat(file.descriptor(), &st) == 0;
  if (tail.isLog) {
    // A missing log does not break the tail, since a new one may appear under the same name.
    if (!readable || !placeInLog(tail, file, st)) return File();
    return file;
  }
  if (!readable || static_cast<unsigned long long>(st.st_dev) != tail.device ||
      static_cast<unsigned long long>(st.st_ino) != tail.inode ||
      static_cast<unsigned long long>(st.st_size) < tail.offset) {
    tail.broken = true;
    return File();
  }
  return file;
}

}  // namespace

// Hands each completed line, without its line feed, to visit until that returns true, which is
// also the result. An unfinished line waits in the tail: "ab" followed by "c\nd" visits "abc" and
// keeps "d".
bool readAppendedLines(FileTail& tail, const std::function<bool(std::string_view line)>& visit) {
  if (tail.broken) return false;
  File file = openTail(tail);
  int fd = file.descriptor();
  if (fd < 0) return false;
  bool found = false;
  char buf[65536];
  while (!found) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(tail.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the following of a plain file; a log is tried again at the next call.
      tail.broken = !tail.isLog;
      break;
    }
    if (n == 0) break;
    tail.offset += static_cast<unsigned long long>(n);
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty() && !found) {
      size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      if (!tail.skippingLongLine) {
        // Tested before appending, so partial never grows beyond the limit. An overlong line is
        // dropped up to its line feed and never visited.
        if (tail.partial.size() + piece.size() > kMaxTailLine) {
          tail.partial.clear();
          tail.skippingLongLine = true;
        } else {
          tail.partial.append(piece);
        }
      }
      // No line feed in the rest of the chunk: what was gathered stays for the next read, or the
      // next call.
      if (end == std::string_view::npos) break;
      if (!tail.skippingLongLine) {
        found = visit(tail.partial);
        // Has to come before partial is cleared, as it copies the line from there.
        rememberRead(tail, tail.partial);
      }
      tail.partial.clear();
      tail.skippingLongLine = false;
      chunk.remove_prefix(end + 1);
    }
  }
  return found;
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  // A directory that cannot be opened gives no list, while an empty one gives an empty list.
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char buf[PATH_MAX];
  // realpath resolves links and needs the path to exist, so a name yet to be created gives
  // nothing.
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Leaves exactly one slash at the seam: "/a//" and "//b" give "/a/b". The root keeps its slash, so
// "/" and "b" give "/b"; an empty base gives "/b" too.
std::string joinPath(std::string_view base, std::string_view rest) {
  std::string out(base);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (out.empty() || out.back() != '/') out += '/';
  out += rest;
  return out;
}

}  // namespace voxbell::platform
