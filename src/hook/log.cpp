#include "hook/log.h"

#include <set>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::hook {

std::string formatLogLine(std::string_view timestamp, long pid, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(timestamp.size() + message.size() + 24);
  line += '[';
  line += timestamp;
  line += "] [";
  line += std::to_string(pid);
  line += "] ";
  // Messages carry outside text (the event, a reply, another machine's words): a control
  // character in it must never start a line of its own or move the cursor of whoever reads.
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    }
  }
  line += '\n';
  return line;
}

namespace {

long processId() {
  static const long pid = platform::processId();
  return pid;
}

// Lines kept back until the run could block, and where they go then.
struct Pending {
  bool holding = false;
  bool toStandardError = true;
  std::string lines;
  std::string scratchDir;
};

Pending& pending() {
  static Pending p;
  return p;
}

// Writes whole lines to both sinks: one write to standard error (unless the agent shows it to
// the user), one append to the log file.
void writeLines(const std::string& scratchDir, std::string_view lines) {
  if (pending().toStandardError) platform::writeStandardError(lines);
  // Into the directory checked at the start of the run only: when it was removed meanwhile, the
  // lines reach standard error alone.
  if (const platform::Directory* dir = scratchDirectory(scratchDir)) {
    dir->appendFileRotating(kLogName, lines, kLogRotateBytes, kOlderLogName);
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

void showLinesOnStandardError(bool shown) { pending().toStandardError = shown; }

void warn(std::string_view message) {
  Pending& p = pending();
  log(message);
  if (p.toStandardError) return;
  flushLog();
  platform::writeStandardError(formatLogLine(platform::utcTimestamp(), processId(), message));
}

void logOnce(const std::string& message) {
  static std::set<std::string> logged;
  if (logged.insert(message).second) log(message);
}

}  // namespace voxbell::hook
