#include "platform/scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxbell::platform {

namespace {

DirectoryTrust trustOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return DirectoryTrust::symbolicLink;
  if (!S_ISDIR(st.st_mode)) return DirectoryTrust::notADirectory;
  if (st.st_uid != ::geteuid()) return DirectoryTrust::ownedByOther;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return DirectoryTrust::writableByOthers;
  return DirectoryTrust::privateToUs;
}

}  // namespace

DirectoryTrust directoryTrust(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return DirectoryTrust::missing;
  return trustOf(st);
}

bool ensurePrivateDirectory(const std::string& path) {
  // The common case in one call: already ours and private. A directory in a sticky /tmp cannot be
  // replaced by anybody else afterwards.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) == 0 && trustOf(seen) == DirectoryTrust::privateToUs &&
      (seen.st_mode & 077) == 0) {
    return true;
  }
  ::mkdir(path.c_str(), 0700);
  // Checked through a descriptor opened without following a link, so that what is checked is
  // what is tightened.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool safe = ::fstat(fd, &st) == 0 && trustOf(st) == DirectoryTrust::privateToUs;
  if (safe && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
  return safe;
}

}  // namespace voxbell::platform
