// Preloaded into the hook by end-to-end tests.
// - FAST_SLEEP: the first FAST_SLEEP_CALLS waits (all of them when unset) run out at once, so a
//   30-minute wait takes no time. Later waits are real.
// - ENDLESS_WAITS: every later timed wait has no time-out and the monotonic clock stands still
//   (so a wait woken by something else never finds its time up): no point of the hook's schedule
//   is ever reached, only what the system reports (or a signal) wakes it.
// - NO_FILE_EVENTS: the system refuses file-system and process events (inotify, pidfd), as a
//   file system without them would, or a user past fs.inotify.max_user_instances; the hook must
//   then go by its schedule alone.
// - CLOCK_SHIFT_S: the wall clock reads that many seconds off (negative: behind), as after the
//   clock was stepped; the monotonic clock is left alone.
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cstdlib>

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t nfds, const struct timespec* timeout,
                     const sigset_t* sigmask) {
  static long calls = 0;
  static const bool fast = set("FAST_SLEEP");
  static const char* limitText = std::getenv("FAST_SLEEP_CALLS");
  long limit = limitText != nullptr ? std::strtol(limitText, nullptr, 10) : -1;
  // A look at what is already pending (no time-out) is no wait: it is neither cut nor counted.
  bool look = timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_nsec == 0;
  if (fast && !look && (limit < 0 || calls++ < limit)) return 0;
  static const bool endless = set("ENDLESS_WAITS");
  if (endless && !look) timeout = nullptr;
  using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  return real(fds, nfds, timeout, sigmask);
}

extern "C" int inotify_init1(int flags) {
  if (set("NO_FILE_EVENTS")) {
    errno = ENOSYS;
    return -1;
  }
  using Init = int (*)(int);
  static auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "inotify_init1"));
  return real(flags);
}

extern "C" int pidfd_open(pid_t pid, unsigned int flags) {
  if (set("NO_FILE_EVENTS")) {
    errno = ENOSYS;
    return -1;
  }
  using Open = int (*)(pid_t, unsigned int);
  static auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "pidfd_open"));
  return real(pid, flags);
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  using Get = int (*)(clockid_t, struct timespec*);
  static auto real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "clock_gettime"));
  static const char* shiftText = std::getenv("CLOCK_SHIFT_S");
  int rc = real(id, ts);
  if (rc == 0 && shiftText != nullptr && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
    ts->tv_sec += std::strtol(shiftText, nullptr, 10);
  }
  static const bool still = set("ENDLESS_WAITS");
  if (rc == 0 && still && id == CLOCK_MONOTONIC) {
    static const struct timespec first = *ts;
    *ts = first;
  }
  return rc;
}
