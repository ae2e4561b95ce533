#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace voxbell::platform {

double nowSeconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long long nowNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long monotonicNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct timespec timeLeftUntil(long long deadlineNs) {
  long long left = deadlineNs - monotonicNs();
  if (left < 0) left = 0;
  return {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
}

std::string utcTimestamp() {
  // Calendar arithmetic instead of gmtime/strftime, which would read the time-zone database on
  // every start for a UTC text that never needs it.
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss<seconds> time{now - day};
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                        static_cast<long>(time.minutes().count()),
                        static_cast<long>(time.seconds().count()));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace voxbell::platform
