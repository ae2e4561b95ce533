// macOS: one kqueue for the directory and the file (EVFILT_VNODE), the processes (EVFILT_PROC) and
// the termination signals (EVFILT_SIGNAL, which records a signal that arrives just before the
// wait, so none is missed). A directory event does not name its entry; an entry's own vnode
// tells of writes to it.
#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/signals.h"

namespace voxbell::platform {

namespace {

bool add(int queue, uintptr_t ident, short filter, unsigned flags, unsigned notes) {
  struct kevent change;
  EV_SET(&change, ident, filter, static_cast<uint16_t>(EV_ADD | flags), notes, 0, nullptr);
  return ::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
}

}  // namespace

void EventWait::noteShortfall(const std::string& what) {
  if (shortfall_.empty()) shortfall_ = what + " (" + std::strerror(errno) + ")";
}

EventWait::EventWait(const WatchSpec& spec) : directory_(spec.directory), entries_(spec.entries) {
  queue_ = ::kqueue();
  if (queue_ < 0) {
    noteShortfall("no kqueue");
    return;
  }
  ::fcntl(queue_, F_SETFD, FD_CLOEXEC);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    add(queue_, static_cast<uintptr_t>(sig), EVFILT_SIGNAL, 0, 0);
  }
  if (directory_ >= 0) {
    // A directory's vnode is written when names come and go, not when its files are written:
    // the entries' own vnodes tell of writes in place. Opened through the caller's descriptor:
    // the directory checked is the one watched.
    directoryWatch_ = ::openat(directory_, ".", O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    directoryWatched_ =
        directoryWatch_ >= 0 && add(queue_, static_cast<uintptr_t>(directoryWatch_), EVFILT_VNODE,
                                    EV_CLEAR, NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE);
    if (directoryWatched_) {
      for (const auto& name : entries_) watchEntry(name);
    } else {
      noteShortfall("no kqueue watch of the directory");
    }
  }
  filesWatched_ = true;
  for (const auto& path : spec.files) {
    size_t slash = path.rfind('/');
    files_.push_back({path, path.substr(slash + 1)});
    if (!watchFile(files_.size() - 1)) {
      filesWatched_ = false;
      noteShortfall("no kqueue watch of " + path);
    }
  }
  size_t watched = 0;
  for (int pid : spec.processes) {
    if (pid > 0 && add(queue_, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ONESHOT, NOTE_EXIT)) {
      ++watched;
    }
  }
  processesWatched_ = !spec.processes.empty() && watched == spec.processes.size();
  if (!spec.processes.empty() && !processesWatched_) noteShortfall("no process watch");
}

EventWait::~EventWait() {
  if (queue_ >= 0) ::close(queue_);
  if (directoryWatch_ >= 0) ::close(directoryWatch_);
  for (const auto& f : files_) {
    if (f.watch >= 0) ::close(f.watch);
    if (f.folder >= 0) ::close(f.folder);
  }
  for (const auto& [fd, name] : entryWatches_) ::close(fd);
}

bool EventWait::watchChild(int pid) {
  // Reported once (EV_ONESHOT): the watch ends with the report.
  if (queue_ < 0 || pid <= 0 ||
      !add(queue_, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ONESHOT, NOTE_EXIT)) {
    return false;
  }
  children_.push_back(pid);
  return true;
}

void EventWait::forgetChild(int watch) {
  auto it = std::find(children_.begin(), children_.end(), watch);
  if (it != children_.end()) children_.erase(it);
}

bool EventWait::watchFile(size_t index) {
  FollowedFile& f = files_[index];
  if (f.watch >= 0) ::close(f.watch);  // its events go with it
  f.watch = ::open(f.path.c_str(), O_EVTONLY | O_NONBLOCK | O_CLOEXEC);
  if (f.watch >= 0 &&
      !add(queue_, static_cast<uintptr_t>(f.watch), EVFILT_VNODE, EV_CLEAR,
           NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) {
    ::close(f.watch);
    f.watch = -1;
  }
  if (f.folder < 0) {
    // Its folder's vnode is written when names come and go: the file may have come meanwhile.
    std::string folder = f.path.size() > f.name.size() + 1
                             ? f.path.substr(0, f.path.size() - f.name.size() - 1)
                             : std::string("/");
    f.folder = ::open(folder.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.folder >= 0 &&
        !add(queue_, static_cast<uintptr_t>(f.folder), EVFILT_VNODE, EV_CLEAR, NOTE_WRITE)) {
      ::close(f.folder);
      f.folder = -1;
    }
  }
  return f.watch >= 0 || f.folder >= 0;
}

bool EventWait::fileEvent(int watch, const char* /*name*/, bool /*gone*/, WatchEvents& events) {
  bool concerned = false;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (watch == files_[i].watch) {
      concerned = true;
      events.fileChanged = true;
    } else if (watch == files_[i].folder) {
      concerned = true;
      events.fileChanged = true;
      watchFile(i);  // the file now under the name
    }
  }
  return concerned;
}

void EventWait::watchEntry(const std::string& name) {
  int fd = ::openat(directory_, name.c_str(), O_EVTONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (!add(queue_, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_CLEAR,
           NOTE_WRITE | NOTE_EXTEND | NOTE_DELETE | NOTE_RENAME)) {
    ::close(fd);
    return;
  }
  entryWatches_[fd] = name;
}

void EventWait::readQueue(WatchEvents&) {
  // Names come and go: watch the files now under the entries' names.
  for (const auto& [fd, name] : entryWatches_) ::close(fd);
  entryWatches_.clear();
  for (const auto& name : entries_) watchEntry(name);
}

WatchEvents EventWait::wait(long long timeoutNs) {
  WatchEvents events;
  long long deadline = monotonicNs() + timeoutNs;
  if (queue_ < 0) {
    sleepUnlessSignalled(timeoutNs);
    events.signalled = caughtTerminationSignal() != 0;
    events.timedOut = !events.signalled;
    return events;
  }
  for (;;) {
    events.signalled = caughtTerminationSignal() != 0;
    if (events.signalled) return events;
    struct timespec timeout = timeLeftUntil(deadline);
    struct kevent got[8];
    int n = ::kevent(queue_, nullptr, 0, got, 8, &timeout);
    if (n == 0) {
      events.timedOut = true;
      return events;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      sleepUnlessSignalled(deadline - monotonicNs());  // never spin on a broken queue
      events.timedOut = true;
      return events;
    }
    for (int i = 0; i < n; ++i) {
      if (got[i].filter == EVFILT_PROC) {
        int pid = static_cast<int>(got[i].ident);
        bool child = std::find(children_.begin(), children_.end(), pid) != children_.end();
        (child ? events.childExited : events.processExited) = true;
        forgetChild(pid);
      } else if (got[i].filter == EVFILT_VNODE) {
        int fd = static_cast<int>(got[i].ident);
        if (fd == directoryWatch_) events.directoryChanged = true;
        fileEvent(fd, nullptr, false, events);
        if (auto entry = entryWatches_.find(fd); entry != entryWatches_.end()) {
          events.changedEntries.push_back(entry->second);
        }
      }
      // EVFILT_SIGNAL: the handler has recorded the signal; the loop's test reports it.
    }
    if (events.directoryChanged) readQueue(events);
    if (events.processExited || events.childExited || events.fileChanged ||
        events.directoryChanged || !events.changedEntries.empty()) {
      return events;
    }
  }
}

}  // namespace voxbell::platform
