// Linux: inotify for the directory, ppoll for the descriptors with the termination signals let
// in only while it blocks.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/ready_wait.h"
#include "platform/signals.h"

namespace voxbell::platform {

ReadyWait::ReadyWait(const std::string& directory) {
  if (directory.empty()) return;
  // IN_NONBLOCK lets drainQueue read until the queue is empty without blocking there.
  queue_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue_ < 0) return;
  directoryWatch_ = ::inotify_add_watch(
      queue_, directory.c_str(),
      IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
}

ReadyWait::~ReadyWait() {
  // Closing the inotify descriptor also removes its watch.
  if (queue_ >= 0) ::close(queue_);
}

void ReadyWait::drainQueue(ReadyEvents& events) {
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = ::read(queue_, buffer, sizeof buffer);
    if (n <= 0) break;
    events.directoryChanged = true;
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Records vary in length: a 16-byte header, then `len` bytes of padded name. With len 16 the
      // next record starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      // A bare IN_CREATE only sets directoryChanged, as the new file may still be being written.
      if (event->len > 0 && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0) {
        events.wholeEntries.emplace_back(event->name);
      }
    }
  }
}

ReadyEvents ReadyWait::wait(std::vector<Readiness>& fds, long long timeoutNs) {
  ReadyEvents events;
  // Blocked before the first test below, so a signal landing between that test and ppoll stays
  // pending and interrupts ppoll instead of being missed.
  BlockedTerminationSignals blocked;
  // Fixed once, so waits resumed after an interruption do not add up to more than `timeoutNs`.
  long long deadline = monotonicNs() + timeoutNs;
  std::vector<struct pollfd> polled;
  for (const auto& r : fds) {
    short want = static_cast<short>((r.wantRead ? POLLIN : 0) | (r.wantWrite ? POLLOUT : 0));
    // ppoll skips negative descriptors, so an entry that wants nothing keeps its place and
    // polled[i] still matches fds[i].
    polled.push_back({want != 0 ? r.fd : -1, want, 0});
  }
  // Added last, which is why polled.back() is the queue further down.
  if (directoryWatch_ >= 0) polled.push_back({queue_, POLLIN, 0});
  for (;;) {
    events.signalled = caughtTerminationSignal() != 0;
    if (events.signalled) return events;
    struct timespec timeout = timeLeftUntil(deadline);
    int rc = ::ppoll(polled.data(), polled.size(), &timeout, &blocked.waitMask);
    if (rc == 0) {
      events.timedOut = true;
      return events;
    }
    if (rc < 0) {
      if (errno == EINTR) continue;
      ::ppoll(nullptr, 0, &timeout, &blocked.waitMask);  // never spin on a broken wait
      events.timedOut = true;
      return events;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      short got = polled[i].revents;
      fds[i].readable = fds[i].wantRead && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
      fds[i].writable = fds[i].wantWrite && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
    }
    if (directoryWatch_ >= 0 && polled.back().revents != 0) drainQueue(events);
    return events;
  }
}

}  // namespace voxbell::platform
