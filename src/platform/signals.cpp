#include "platform/signals.h"

#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>

#include "platform/clock.h"

namespace voxbell::platform {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t caught = 0;

extern "C" void onTerminationSignal(int sig) { caught = sig; }

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal must cut a wait short
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &action, nullptr);
  }
}

}  // namespace

int caughtTerminationSignal() { return caught; }

void clearCaughtTerminationSignal() { caught = 0; }

std::string signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGINT";
  }
}

void catchTerminationSignals() { installHandlers(); }

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

BlockedTerminationSignals::BlockedTerminationSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : kTerminationSignals) sigaddset(&blocked, sig);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  waitMask = previous;
  for (int sig : kTerminationSignals) sigdelset(&waitMask, sig);
}

BlockedTerminationSignals::~BlockedTerminationSignals() {
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void sleepUnlessSignalled(long long ns) {
  BlockedTerminationSignals blocked;
  long long deadline = monotonicNs() + ns;
  while (caught == 0 && monotonicNs() < deadline) {
    struct timespec timeout = timeLeftUntil(deadline);
#ifdef __APPLE__
    int rc = ::pselect(0, nullptr, nullptr, nullptr, &timeout, &blocked.waitMask);
#else
    int rc = ::ppoll(nullptr, 0, &timeout, &blocked.waitMask);
#endif
    // Woken by some other signal: sleep what is left.
    if (rc == 0 || errno != EINTR) break;
  }
}

}  // namespace voxbell::platform
