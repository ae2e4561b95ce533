// The one fake world of the wait: waiting takes no time. Every timed wait runs out at once
// (`onSleep` sees the whole seconds slept so far) unless `onWait` reports events instead; a look
// at what is pending (no time-out) finds what `pending` reports, by default nothing. The system
// watches everything unless `shortfall` says what it refused (and every child asked for, listed
// in `children`, unless `refusesChildren`); the app takes every record at once unless
// `pendingRecords` names some.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/wait.h"
#include "temp_dir.h"

namespace voxbell::testing {

struct FakeWaitWorld {
  TempDir tmp;
  std::string scratchDir = tmp.path;
  long long clock = 0;  // monotonic
  std::string shortfall;
  std::vector<std::string> pendingRecords;  // inbox records the app has not taken
  std::vector<long long> timeouts;          // of every timed wait
  std::vector<int> sleeps;                  // the whole-second waits that ran out
  int slept = 0;
  bool startersGone = false;
  std::vector<int> children;  // whose end the wait asked to watch, in order
  bool refusesChildren = false;
  std::optional<platform::WatchSpec> spec;
  std::function<void(int sleptSoFar)> onSleep;
  std::function<std::optional<platform::WatchEvents>(int n, long long timeoutNs)> onWait;
  std::function<std::optional<platform::WatchEvents>()> pending;

  platform::WatchEvents wait(long long timeoutNs) {
    platform::WatchEvents nothing;
    nothing.timedOut = true;
    if (timeoutNs == 0) return pending ? pending().value_or(nothing) : nothing;
    timeouts.push_back(timeoutNs);
    if (onWait) {
      if (auto events = onWait(static_cast<int>(timeouts.size()) - 1, timeoutNs)) return *events;
    }
    clock += timeoutNs;
    if (timeoutNs >= 1000000000LL) {
      sleeps.push_back(static_cast<int>(timeoutNs / 1000000000LL));
      slept += sleeps.back();
      if (onSleep) onSleep(slept);
    }
    return nothing;
  }

  bridge::WaitWorld world() {
    return bridge::WaitWorld{
        scratchDir,
        [this](const platform::WatchSpec& s) {
          spec = s;
          return bridge::Watch{[this](long long timeoutNs) { return wait(timeoutNs); }, shortfall,
                               [this](int pid) {
                                 children.push_back(pid);
                                 return !refusesChildren;
                               }};
        },
        [this] { return clock; },
        {4242},
        [this] { return startersGone; },
        [this](const std::string& record) {
          return std::find(pendingRecords.begin(), pendingRecords.end(), record) !=
                 pendingRecords.end();
        },
    };
  }
};

inline platform::WatchEvents wholeEntry(const std::string& name) {
  platform::WatchEvents e;
  e.wholeEntries.push_back(name);
  return e;
}

inline platform::WatchEvents changedEntry(const std::string& name) {
  platform::WatchEvents e;
  e.changedEntries.push_back(name);
  return e;
}

}  // namespace voxbell::testing
