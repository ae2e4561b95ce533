#include "relay/link.h"

#include <algorithm>
#include <map>

#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::relay {

void Link::send(std::string line) {
  if (broken_ || line.empty()) return;
  queuedBytes_ += line.size();
  queue_.push_back(std::move(line));
  if (queuedBytes_ > kMaxQueuedBytes) broken_ = true;
}

std::vector<platform::Readiness> Link::readiness() const {
  std::vector<platform::Readiness> fds;
  fds.push_back({readFd_, true, false});
  if (!queue_.empty()) fds.push_back({writeFd_, false, true});
  return fds;
}

bool Link::flush() {
  while (!broken_ && !queue_.empty()) {
    const std::string& line = queue_.front();
    long n = platform::writeReady(writeFd_, std::string_view(line).substr(written_));
    if (n == platform::kNotReady) return true;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    written_ += static_cast<size_t>(n);
    queuedBytes_ -= static_cast<size_t>(n);
    if (written_ == line.size()) {
      queue_.pop_front();
      written_ = 0;
    }
  }
  return !broken_;
}

bool Link::receive(const std::function<void(std::string_view)>& line,
                   const std::function<void(size_t)>& oversized) {
  char buffer[65536];
  for (;;) {
    long n = platform::readReady(readFd_, buffer, sizeof buffer);
    if (n == platform::kNotReady) return true;
    if (n <= 0) return false;
    reader_.take(std::string_view(buffer, static_cast<size_t>(n)), line, oversized);
  }
}

void logLimited(const std::string& kind, const std::string& message) {
  struct Kind {
    long long last = 0;
    long long left = 0;  // left out since
  };
  static std::map<std::string, Kind> kinds;
  constexpr long long kMinuteNs = 60'000'000'000;
  long long now = platform::monotonicNs();
  auto [it, fresh] = kinds.try_emplace(kind);
  Kind& k = it->second;
  if (!fresh && now - k.last < kMinuteNs) {
    ++k.left;
    return;
  }
  std::string more = k.left > 0 ? " (and " + std::to_string(k.left) + " more like it)" : "";
  k = Kind{now, 0};
  hook::log(message + more);
}

void logRefusedLine(const std::string& who, std::string_view line, const std::string& why) {
  std::string start = oneLine(line, 80);
  // The kind: the reason without what the line itself put in it (a type's name, a size).
  std::string kind = why.substr(0, why.find_first_of("0123456789"));
  if (kind.rfind("an unknown type", 0) == 0) kind = "an unknown type";
  logLimited(who + kind, who + ": line refused (" + oneLine(why) + "), skipped: " + start);
}

}  // namespace voxbell::relay
