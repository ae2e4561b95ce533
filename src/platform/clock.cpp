#include "platform/clock.h"

#include <chrono>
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
  // Digits by hand: a formatted print costs more than the rest of a log line.
  std::string out = "0000-00-00T00:00:00Z";
  auto put = [&out](size_t end, long value, int digits) {
    for (int i = 0; i < digits; ++i, value /= 10) {
      out[end - static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    }
  };
  put(3, static_cast<int>(date.year()), 4);
  put(6, static_cast<unsigned>(date.month()), 2);
  put(9, static_cast<unsigned>(date.day()), 2);
  put(12, static_cast<long>(time.hours().count()), 2);
  put(15, static_cast<long>(time.minutes().count()), 2);
  put(18, static_cast<long>(time.seconds().count()), 2);
  return out;
}

}  // namespace voxbell::platform
