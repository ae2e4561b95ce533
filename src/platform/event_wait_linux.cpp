// Linux: inotify for the directory and the file, pidfds for the processes, ppoll for the wait.
#include <poll.h>
#include <sys/inotify.h>
// glibc 2.36's header forgets the C linkage of pidfd_open.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/signals.h"

namespace voxbell::platform {

namespace {

void addOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// The directory is watched through its descriptor (/proc/self/fd/N), so that the directory
// checked by the caller is the one watched, whatever its path names meanwhile.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void EventWait::noteShortfall(const std::string& what) {
  if (shortfall_.empty()) shortfall_ = what + " (" + std::strerror(errno) + ")";
}

EventWait::EventWait(const WatchSpec& spec) : directory_(spec.directory), entries_(spec.entries) {
  queue_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue_ < 0) noteShortfall("no inotify instance");
  if (queue_ >= 0) {
    if (directory_ >= 0) {
      // Only names coming into the directory (and the directory itself going away); what is
      // written to them is watched on the file itself, so that other files written there (the
      // log) wake nobody.
      directoryWatch_ = ::inotify_add_watch(
          queue_, descriptorPath(directory_).c_str(),
          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
      directoryWatched_ = directoryWatch_ >= 0;
      if (directoryWatched_) {
        for (const auto& name : entries_) watchEntry(name);
      } else {
        noteShortfall("no inotify watch of the directory");
      }
    }
    filesWatched_ = true;
    for (const auto& path : spec.files) {
      size_t slash = path.rfind('/');
      files_.push_back({path, path.substr(slash + 1)});
      if (!watchFile(files_.size() - 1)) {
        filesWatched_ = false;
        noteShortfall("no inotify watch of " + path);
      }
    }
  }
  for (int pid : spec.processes) {
    if (pid <= 0) continue;
    int fd = ::pidfd_open(pid, 0);
    if (fd >= 0) processFds_.push_back(fd);
  }
  processesWatched_ = !spec.processes.empty() && processFds_.size() == spec.processes.size();
  if (!spec.processes.empty() && !processesWatched_) noteShortfall("no pidfd");
}

EventWait::~EventWait() {
  if (queue_ >= 0) ::close(queue_);
  for (int fd : processFds_) ::close(fd);
  for (int fd : children_) ::close(fd);
}

bool EventWait::watchChild(int pid) {
  if (pid <= 0) return false;
  // A child nobody has waited for yet keeps its id, so the descriptor is that very child's.
  int fd = ::pidfd_open(pid, 0);
  if (fd < 0) return false;
  children_.push_back(fd);
  return true;
}

void EventWait::forgetChild(int watch) {
  auto it = std::find(children_.begin(), children_.end(), watch);
  if (it == children_.end()) return;
  ::close(watch);
  children_.erase(it);
}

bool EventWait::watchFile(size_t index) {
  FollowedFile& f = files_[index];
  f.watch = ::inotify_add_watch(queue_, f.path.c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
  if (f.folder < 0) {
    // Names coming in only; added to whatever else watches that folder (the scratch directory's
    // own watch, when it is the same).
    std::string folder = f.path.size() > f.name.size() + 1
                             ? f.path.substr(0, f.path.size() - f.name.size() - 1)
                             : std::string("/");
    f.folder = ::inotify_add_watch(queue_, folder.c_str(),
                                   IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
  }
  return f.watch >= 0 || f.folder >= 0;
}

bool EventWait::fileEvent(int watch, const char* name, bool gone, WatchEvents& events) {
  bool concerned = false;
  for (auto& f : files_) {
    if (watch == f.watch) {
      concerned = true;
      events.fileChanged = true;
      if (gone) f.watch = -1;
    }
    if (watch == f.folder && name != nullptr && f.name == name) {
      concerned = true;
      events.fileChanged = true;
      // A new file under the name: its writes are watched from now on.
      f.watch = ::inotify_add_watch(queue_, f.path.c_str(),
                                    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    }
  }
  return concerned;
}

void EventWait::watchEntry(const std::string& name) {
  int watch = ::inotify_add_watch(queue_, (descriptorPath(directory_) + "/" + name).c_str(),
                                  IN_CLOSE_WRITE | IN_MODIFY | IN_DONT_FOLLOW);
  if (watch >= 0) entryWatches_[watch] = name;
}

WatchEvents EventWait::wait(long long timeoutNs) {
  WatchEvents events;
  BlockedTerminationSignals blocked;
  long long deadline = monotonicNs() + timeoutNs;
  std::vector<struct pollfd> fds;
  if (queue_ >= 0) fds.push_back({queue_, POLLIN, 0});
  for (int fd : processFds_) fds.push_back({fd, POLLIN, 0});
  size_t firstChild = fds.size();
  for (int fd : children_) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    events.signalled = caughtTerminationSignal() != 0;
    if (events.signalled) return events;
    struct timespec timeout = timeLeftUntil(deadline);
    int rc = ::ppoll(fds.data(), fds.size(), &timeout, &blocked.waitMask);
    if (rc == 0) {
      events.timedOut = true;
      return events;
    }
    if (rc < 0) {
      if (errno == EINTR) continue;
      // Not expected; sleep out the time so that a broken wait can never spin.
      ::ppoll(nullptr, 0, &timeout, &blocked.waitMask);
      events.timedOut = true;
      return events;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      struct pollfd& pfd = fds[i];
      if (pfd.revents == 0) continue;
      if (pfd.fd == queue_) {
        readQueue(events);
      } else if (i >= firstChild) {
        events.childExited = true;
        forgetChild(pfd.fd);
      } else {
        events.processExited = true;
        pfd.events = 0;  // an ended process stays readable: report it once
      }
    }
    if (events.processExited || events.childExited || events.fileChanged ||
        events.directoryChanged || !events.wholeEntries.empty() || !events.changedEntries.empty()) {
      return events;
    }
  }
}

void EventWait::readQueue(WatchEvents& events) {
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = ::read(queue_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: everything may have changed.
        events.directoryChanged = true;
        events.fileChanged = !files_.empty();
        continue;
      }
      if (fileEvent(event->wd, event->len > 0 ? event->name : nullptr,
                    (event->mask & IN_IGNORED) != 0, events) &&
          event->wd != directoryWatch_) {
        continue;
      }
      if (event->wd == directoryWatch_) {
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          events.directoryChanged = true;
          continue;
        }
        if (event->len == 0 ||
            std::find(entries_.begin(), entries_.end(), event->name) == entries_.end()) {
          continue;
        }
        std::string name = event->name;
        bool whole = (event->mask & IN_MOVED_TO) != 0;
        addOnce(whole ? events.wholeEntries : events.changedEntries, name);
        watchEntry(name);  // a new file under that name: its writes are watched from now on
      } else if (auto entry = entryWatches_.find(event->wd); entry != entryWatches_.end()) {
        if ((event->mask & IN_IGNORED) != 0) {
          entryWatches_.erase(entry);
          continue;
        }
        bool whole = (event->mask & IN_CLOSE_WRITE) != 0;
        addOnce(whole ? events.wholeEntries : events.changedEntries, entry->second);
      }
    }
  }
}

}  // namespace voxbell::platform
