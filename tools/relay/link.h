// One side's end of the link: the lines it reads from one descriptor and the lines it queues for
// the other, written as the peer takes them (never blocking, so that two sides sending large
// lines at once cannot hold each other up).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ready_wait.h"
#include "relay/protocol.h"

namespace voxbell::relay {

// More than this waiting to be written means that the peer no longer reads: the link is broken.
inline constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

class Link {
 public:
  Link(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

  // Queues a whole line (with its line feed). Marks the link broken when too much is queued.
  void send(std::string line);

  // The two descriptors to wait on: always readable, writable only while lines are queued.
  [[nodiscard]] std::vector<platform::Readiness> readiness() const;

  // Writes what the peer takes now; false when the peer has gone (or the link is broken).
  bool flush();

  // Reads what has arrived and hands each whole line, or the size of each line too long, to the
  // callbacks. False at the end of the stream or on a read error.
  bool receive(const std::function<void(std::string_view line)>& line,
               const std::function<void(size_t bytes)>& oversized);

  [[nodiscard]] bool broken() const { return broken_; }
  [[nodiscard]] size_t queuedBytes() const { return queuedBytes_; }

 private:
  int readFd_;
  int writeFd_;
  LineReader reader_;
  std::deque<std::string> queue_;
  size_t written_ = 0;  // of the first queued line
  size_t queuedBytes_ = 0;
  bool broken_ = false;
};

// Says that a line was refused, in one log line: `what` side, the reason, and the line's start
// (on one line); at most once a minute for each kind of reason.
void logRefusedLine(const std::string& who, std::string_view line, const std::string& why);

// Logs `message` unless a message of `kind` was logged less than a minute ago; the next one
// says how many were left out. What the other side can make happen as often as it likes is
// logged through this: junk costs one line per kind per minute, whatever its rate.
void logLimited(const std::string& kind, const std::string& message);

}  // namespace voxbell::relay
