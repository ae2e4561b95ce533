// The termination signals (SIGINT, SIGTERM, SIGHUP) by which Claude Code cancels a hook: caught
// so that a cancelled run still ends in order, and let in only inside a wait so none is missed.
#pragma once

#include <signal.h>

#include <string>

namespace voxbell::platform {

// The termination signal caught since the handlers were installed (its number), or 0.
[[nodiscard]] int caughtTerminationSignal();

// Forgets a caught signal (tests).
void clearCaughtTerminationSignal();

// "SIGINT", "SIGTERM" or "SIGHUP".
[[nodiscard]] std::string signalName(int sig);

// From now on, for the rest of the run, a termination signal only records its number and
// interrupts blocking calls (they fail with EINTR). Installed once, at start-up, so that a
// cancelled run still ends in order, with status 0.
void catchTerminationSignals();

// The mask for a wait that lets the termination signals in: the current mask without them.
// The caller blocks them (blockTerminationSignals) before testing caughtTerminationSignal(), so
// that a signal arriving between the test and the wait interrupts the wait instead of being lost.
struct BlockedTerminationSignals {
  sigset_t previous;
  sigset_t waitMask;
  BlockedTerminationSignals();
  ~BlockedTerminationSignals();
  BlockedTerminationSignals(const BlockedTerminationSignals&) = delete;
  BlockedTerminationSignals& operator=(const BlockedTerminationSignals&) = delete;
};

// Sleeps `ns` nanoseconds unless a termination signal comes first (or has come already).
void sleepUnlessSignalled(long long ns);

// From now on a write to a pipe or socket nobody reads any more fails (EPIPE) instead of ending
// the process.
void ignoreBrokenPipes();

}  // namespace voxbell::platform
