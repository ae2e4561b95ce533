#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace voxbell::platform {

namespace {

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

// A regular file of the directory opened for writing without blocking on a named pipe; -1 when
// something else is there or it cannot be opened.
// Its status, when asked for, goes into `opened`.
int openRegularForWriting(int dirFd, const std::string& name, int flags, unsigned mode = 0600,
                          struct stat* opened = nullptr) {
  int fd = ::openat(dirFd, name.c_str(),
                    flags | O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& st = opened != nullptr ? *opened : own;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A name for a temporary file that no other process of ours picks: this process's id and a
// count; O_EXCL refuses one left behind by a process of the same id long ago.
std::string temporaryName(std::string_view name) {
  static unsigned long counter = 0;
  return std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Directory Directory::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? Directory() : Directory(fd, path);
}

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

bool Directory::isStillAtItsPath() const {
  struct stat held {};
  struct stat named {};
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink > 0;
}

File Directory::openForReading(std::string_view name, FileProblem* problem) const {
  if (fd_ < 0 || !isEntryName(name)) {
    if (problem != nullptr) *problem = FileProblem::missing;
    return File();
  }
  return File::openAt(fd_, std::string(name), problem);
}

std::optional<std::string> Directory::readFile(std::string_view name, FileProblem* problem,
                                               size_t limit) const {
  return readWhole(openForReading(name, problem), problem, limit);
}

std::optional<FileStamp> Directory::stamp(std::string_view name) const {
  struct stat st {};
  if (fd_ < 0 || !isEntryName(name) ||
      ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return stampOf(st);
}

bool Directory::contains(std::string_view name) const { return stamp(name).has_value(); }

bool Directory::writeFileAtomic(std::string_view name, std::string_view data, std::string* error,
                                unsigned mode) const {
  if (fd_ < 0 || !isEntryName(name)) {
    if (error) *error = "cannot write " + path_ + "/" + std::string(name);
    return false;
  }
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    tmp = temporaryName(name);
    fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = describe("cannot create", path_ + "/" + tmp);
    return false;
  }
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data);
  if (!ok && error) *error = describe("cannot write", path_ + "/" + tmp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = describe("cannot write", path_ + "/" + tmp);
  }
  if (ok && ::renameat(fd_, tmp.c_str(), fd_, std::string(name).c_str()) != 0) {
    ok = false;
    if (error) *error = describe("cannot move into place", path_ + "/" + std::string(name));
  }
  if (!ok) ::unlinkat(fd_, tmp.c_str(), 0);
  return ok;
}

bool Directory::writeFileReplacing(std::string_view name, std::string_view data) const {
  if (fd_ < 0 || !isEntryName(name)) return false;
  int fd = openRegularForWriting(fd_, std::string(name), O_TRUNC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data);
  return ::close(fd) == 0 && ok;
}

namespace {

// One write call keeps concurrent writers from interleaving inside the data.
bool appendOnce(int fd, std::string_view data) {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace

bool Directory::appendFile(std::string_view name, std::string_view data) const {
  if (fd_ < 0 || !isEntryName(name)) return false;
  int fd = openRegularForWriting(fd_, std::string(name), O_APPEND);
  return fd >= 0 && appendOnce(fd, data);
}

bool Directory::appendFileRotating(std::string_view name, std::string_view data,
                                   unsigned long long limit, std::string_view older) const {
  if (fd_ < 0 || !isEntryName(name) || !isEntryName(older)) return false;
  std::string file(name);
  struct stat opened {};
  struct stat named {};
  int fd = openRegularForWriting(fd_, file, O_APPEND, 0600, &opened);
  if (fd < 0) return false;
  // Only the file this run opened is moved: another run that rotated it a moment ago has put a
  // fresh one in its place.
  if (static_cast<unsigned long long>(opened.st_size) >= limit &&
      ::fstatat(fd_, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
      ::renameat(fd_, file.c_str(), fd_, std::string(older).c_str()) == 0) {
    ::close(fd);
    fd = openRegularForWriting(fd_, file, O_APPEND);
    if (fd < 0) return false;
  }
  return appendOnce(fd, data);
}

bool Directory::removeFile(std::string_view name) const {
  return fd_ >= 0 && isEntryName(name) && ::unlinkat(fd_, std::string(name).c_str(), 0) == 0;
}

std::optional<std::vector<std::string>> Directory::list() const {
  if (fd_ < 0) return std::nullopt;
  // A descriptor of its own: the listing moves it, and closing the listing closes it.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

}  // namespace voxbell::platform
