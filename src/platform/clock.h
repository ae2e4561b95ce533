// Wall-clock time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace voxbell::platform {

// Seconds since 1970-01-01T00:00:00Z, with fraction.
[[nodiscard]] double nowSeconds();

// Nanoseconds since 1970-01-01T00:00:00Z (the wall clock, comparable with file times).
[[nodiscard]] long long nowNs();

// Nanoseconds on a clock that never jumps (for deadlines).
[[nodiscard]] long long monotonicNs();

// The time left until `deadlineNs` (on the monotonic clock), never negative, for a timed wait.
[[nodiscard]] struct timespec timeLeftUntil(long long deadlineNs);

// The current time as YYYY-MM-DDTHH:MM:SSZ (UTC, whole seconds).
[[nodiscard]] std::string utcTimestamp();

}  // namespace voxbell::platform
