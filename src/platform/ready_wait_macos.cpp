// macOS: one kqueue for the directory (EVFILT_VNODE), the termination signals (EVFILT_SIGNAL,
// which records a signal that arrives just before the wait) and, for each wait, the descriptors
// (EVFILT_READ, EVFILT_WRITE).
#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/clock.h"
#include "platform/ready_wait.h"
#include "platform/signals.h"

namespace voxbell::platform {

namespace {

void change(int queue, uintptr_t ident, short filter, unsigned flags, unsigned notes) {
  struct kevent ev;
  EV_SET(&ev, ident, filter, static_cast<uint16_t>(flags), notes, 0, nullptr);
  ::kevent(queue, &ev, 1, nullptr, 0, nullptr);
}

}  // namespace

ReadyWait::ReadyWait(const std::string& directory) {
  queue_ = ::kqueue();
  if (queue_ < 0) return;
  ::fcntl(queue_, F_SETFD, FD_CLOEXEC);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    change(queue_, static_cast<uintptr_t>(sig), EVFILT_SIGNAL, EV_ADD, 0);
  }
  if (directory.empty()) return;
  // A directory's vnode is written when names come and go; a file written in place is found by
  // the caller's schedule.
  directoryWatch_ = ::open(directory.c_str(), O_EVTONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directoryWatch_ >= 0) {
    change(queue_, static_cast<uintptr_t>(directoryWatch_), EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE);
  }
}

ReadyWait::~ReadyWait() {
  if (queue_ >= 0) ::close(queue_);
  if (directoryWatch_ >= 0) ::close(directoryWatch_);
}

void ReadyWait::drainQueue(ReadyEvents&) {}

ReadyEvents ReadyWait::wait(std::vector<Readiness>& fds, long long timeoutNs) {
  ReadyEvents events;
  long long deadline = monotonicNs() + timeoutNs;
  if (queue_ < 0) {
    sleepUnlessSignalled(timeoutNs);
    events.signalled = caughtTerminationSignal() != 0;
    events.timedOut = !events.signalled;
    return events;
  }
  for (const auto& r : fds) {
    if (r.wantRead) change(queue_, static_cast<uintptr_t>(r.fd), EVFILT_READ, EV_ADD, 0);
    if (r.wantWrite) change(queue_, static_cast<uintptr_t>(r.fd), EVFILT_WRITE, EV_ADD, 0);
  }
  for (;;) {
    events.signalled = caughtTerminationSignal() != 0;
    if (events.signalled) break;
    struct timespec timeout = timeLeftUntil(deadline);
    struct kevent got[16];
    int n = ::kevent(queue_, nullptr, 0, got, 16, &timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) sleepUnlessSignalled(deadline - monotonicNs());  // never spin on a broken queue
    if (n <= 0) {
      events.timedOut = caughtTerminationSignal() == 0;
      events.signalled = !events.timedOut;
      break;
    }
    bool ready = false;
    for (int i = 0; i < n; ++i) {
      int fd = static_cast<int>(got[i].ident);
      if (got[i].filter == EVFILT_VNODE) events.directoryChanged = ready = true;
      for (auto& r : fds) {
        if (r.fd != fd) continue;
        if (got[i].filter == EVFILT_READ) r.readable = ready = true;
        if (got[i].filter == EVFILT_WRITE) r.writable = ready = true;
      }
      // EVFILT_SIGNAL: the handler has recorded the signal; the loop's test reports it.
    }
    if (ready) break;
  }
  // The descriptors are the caller's: they may be closed before the next wait.
  for (const auto& r : fds) {
    if (r.wantRead) change(queue_, static_cast<uintptr_t>(r.fd), EVFILT_READ, EV_DELETE, 0);
    if (r.wantWrite) change(queue_, static_cast<uintptr_t>(r.fd), EVFILT_WRITE, EV_DELETE, 0);
  }
  return events;
}

}  // namespace voxbell::platform
