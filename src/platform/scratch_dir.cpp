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

Directory openPrivateDirectory(const std::string& path) {
  // The common case: already there, ours and private. Held open from here on, the directory
  // checked is the one used, whatever is put under its name later.
  Directory dir = Directory::open(path);
  if (!dir.isOpen() && ::mkdir(path.c_str(), 0700) == 0) dir = Directory::open(path);
  if (!dir.isOpen()) dir = Directory::open(path);  // made meanwhile by another run
  struct stat st {};
  if (!dir.isOpen() || ::fstat(dir.descriptor(), &st) != 0 ||
      trustOf(st) != DirectoryTrust::privateToUs) {
    return Directory();
  }
  if ((st.st_mode & 077) != 0) ::fchmod(dir.descriptor(), 0700);
  return dir;
}

std::string perUserPath(const std::string& path) {
  return path + "-" + std::to_string(::geteuid());
}

bool ensurePrivateDirectory(const std::string& path) { return openPrivateDirectory(path).isOpen(); }

}  // namespace voxbell::platform
