// Linux: inotify for the directory and the file, a pidfd for the process, ppoll for the wait.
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

#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/signals.h"

namespace voxbell::platform {

namespace {

void addOnce(std::vector<std::string>& names, const char* name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

EventWait::EventWait(const WatchSpec& spec) : entries_(spec.entries) {
  queue_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue_ >= 0) {
    if (!spec.directory.empty()) {
      directoryWatch_ = ::inotify_add_watch(
          queue_, spec.directory.c_str(),
          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
      directoryWatched_ = directoryWatch_ >= 0;
    }
    if (!spec.file.empty()) {
      fileWatch_ = ::inotify_add_watch(queue_, spec.file.c_str(),
                                       IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
      fileWatched_ = fileWatch_ >= 0;
    }
  }
  if (spec.processId > 0) {
    process_ = ::pidfd_open(spec.processId, 0);
    processWatched_ = process_ >= 0;
  }
}

EventWait::~EventWait() {
  if (queue_ >= 0) ::close(queue_);
  if (process_ >= 0) ::close(process_);
}

WatchEvents EventWait::wait(long long timeoutNs) {
  WatchEvents events;
  BlockedTerminationSignals blocked;
  long long deadline = monotonicNs() + timeoutNs;
  for (;;) {
    events.signalled = caughtTerminationSignal() != 0;
    if (events.signalled) return events;
    struct timespec timeout = timeLeftUntil(deadline);
    struct pollfd fds[2];
    nfds_t count = 0;
    if (queue_ >= 0) fds[count++] = {queue_, POLLIN, 0};
    if (process_ >= 0) fds[count++] = {process_, POLLIN, 0};
    int rc = ::ppoll(fds, count, &timeout, &blocked.waitMask);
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
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == process_) {
        events.processExited = true;
        continue;
      }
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
            events.fileChanged = fileWatch_ >= 0;
          } else if (event->wd == fileWatch_) {
            events.fileChanged = true;
          } else if (event->wd == directoryWatch_ && event->len > 0 &&
                     std::find(entries_.begin(), entries_.end(), event->name) != entries_.end()) {
            bool whole = (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
            addOnce(whole ? events.wholeEntries : events.changedEntries, event->name);
          }
        }
      }
    }
    // Only other entries changed (the debug log of another hook, say): wait on.
    if (events.processExited || events.fileChanged || events.directoryChanged ||
        !events.wholeEntries.empty() || !events.changedEntries.empty()) {
      return events;
    }
  }
}

}  // namespace voxbell::platform
