#include "hook/log.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/clock.h"
#include "platform/files.h"

namespace voxbell::hook {

namespace {

void writeToStderr(std::string_view bytes) {
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace

std::string formatLogLine(std::string_view timestamp, long pid, std::string_view message) {
  std::string line;
  line.reserve(timestamp.size() + message.size() + 24);
  line += '[';
  line += timestamp;
  line += "] [";
  line += std::to_string(pid);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

namespace {

long processId() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
}

// Lines kept back until the run could block, and where they go then.
struct Pending {
  bool holding = false;
  std::string lines;
  std::string scratchDir;
};

Pending& pending() {
  static Pending p;
  return p;
}

// Writes whole lines to both sinks: one write to standard error, one append to the log file.
void writeLines(const std::string& scratchDir, std::string_view lines) {
  writeToStderr(lines);
  if (!scratchDirIsSafe(scratchDir)) return;
  std::string path = scratchDir + "/debug.log";
  // The directory may have been removed while a prompt waited: check it anew and try once more.
  if (!platform::appendFile(path, lines) && recheckScratchDir(scratchDir)) {
    platform::appendFile(path, lines);
  }
}

}  // namespace

void logTo(const std::string& scratchDir, std::string_view message) {
  std::string line = formatLogLine(platform::utcTimestamp(), processId(), message);
  Pending& p = pending();
  if (p.holding && p.scratchDir == scratchDir) {
    p.lines += line;
    return;
  }
  writeLines(scratchDir, line);
}

void log(std::string_view message) { logTo(kScratchDir, message); }

void holdLogLines() {
  Pending& p = pending();
  p.holding = true;
  p.scratchDir = kScratchDir;
}

void flushLog() {
  Pending& p = pending();
  p.holding = false;
  if (p.lines.empty()) return;
  std::string lines;
  lines.swap(p.lines);
  writeLines(p.scratchDir, lines);
}

void logOnce(const std::string& message) {
  static std::set<std::string> logged;
  if (logged.insert(message).second) log(message);
}

}  // namespace voxbell::hook
