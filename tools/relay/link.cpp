#include "relay/link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hook/log.h"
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
    ssize_t n = ::write(writeFd_, line.data() + written_, line.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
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
    ssize_t n = ::read(readFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    reader_.take(std::string_view(buffer, static_cast<size_t>(n)), line, oversized);
  }
}

void logRefusedLine(const std::string& who, std::string_view line, const std::string& why) {
  size_t cut = std::min<size_t>(line.size(), 80);
  while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string start(line.substr(0, cut));
  if (!text::isValidUtf8(start)) start = "(not UTF-8)";
  hook::log(who + ": line refused (" + why + "), skipped: " + start +
            (cut < line.size() ? "\xE2\x80\xA6" : ""));
}

}  // namespace voxbell::relay
