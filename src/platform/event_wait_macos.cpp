// macOS: one kqueue for the directory and the file (EVFILT_VNODE), the process (EVFILT_PROC) and
// the termination signals (EVFILT_SIGNAL, which records a signal that arrives just before the
// wait, so none is missed). A directory event does not name its entry.
#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

EventWait::EventWait(const WatchSpec& spec) : entries_(spec.entries) {
  queue_ = ::kqueue();
  if (queue_ < 0) return;
  ::fcntl(queue_, F_SETFD, FD_CLOEXEC);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    add(queue_, static_cast<uintptr_t>(sig), EVFILT_SIGNAL, 0, 0);
  }
  if (!spec.directory.empty()) {
    directoryFd_ = ::open(spec.directory.c_str(), O_EVTONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    directoryWatched_ = directoryFd_ >= 0 && add(queue_, static_cast<uintptr_t>(directoryFd_),
                                                 EVFILT_VNODE, EV_CLEAR, NOTE_WRITE);
  }
  if (!spec.file.empty()) {
    fileFd_ = ::open(spec.file.c_str(), O_EVTONLY | O_CLOEXEC);
    fileWatched_ =
        fileFd_ >= 0 &&
        add(queue_, static_cast<uintptr_t>(fileFd_), EVFILT_VNODE, EV_CLEAR,
            NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE);
  }
  if (spec.processId > 0) {
    processWatched_ =
        add(queue_, static_cast<uintptr_t>(spec.processId), EVFILT_PROC, EV_ONESHOT, NOTE_EXIT);
  }
}

EventWait::~EventWait() {
  if (queue_ >= 0) ::close(queue_);
  if (directoryFd_ >= 0) ::close(directoryFd_);
  if (fileFd_ >= 0) ::close(fileFd_);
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
        events.processExited = true;
      } else if (got[i].filter == EVFILT_VNODE) {
        if (got[i].ident == static_cast<uintptr_t>(directoryFd_)) events.directoryChanged = true;
        if (got[i].ident == static_cast<uintptr_t>(fileFd_)) events.fileChanged = true;
      }
      // EVFILT_SIGNAL: the handler has recorded the signal; the loop's test reports it.
    }
    if (events.processExited || events.fileChanged || events.directoryChanged) return events;
  }
}

}  // namespace voxbell::platform
