// The debug log: one line per event worth recording, to standard error and appended to the log
// file in the private scratch directory.
#pragma once

#include <string>
#include <string_view>

#include "hook/scratch.h"

namespace voxbell::hook {

// The debug log, in the scratch directory.
inline constexpr const char* kLogFile = "/tmp/voxbell-agent/debug.log";

// Formats one log line: "[" time "] [" pid "] " message "\n".
[[nodiscard]] std::string formatLogLine(std::string_view timestamp, long pid,
                                        std::string_view message);

// Writes `message` as one line to standard error and, when the scratch directory is safe, appends
// it to the log file. Never fails visibly.
void log(std::string_view message);

// From now on the lines are kept and written together (one write to standard error, one append
// to the log file, the same bytes in the same order) at the next flushLog: a hook that needs
// nobody pays for its lines once. Called by the entry point only.
void holdLogLines();

// Writes the lines kept back, and every later line at once. Called before the run could block or
// end (a wait, a child process, the exit), so that no line written before it can be lost.
void flushLog();

// Like `log`, but a message already logged in this run is not logged again.
void logOnce(const std::string& message);

// Like `log`, for a scratch directory given by the caller (tests).
void logTo(const std::string& scratchDir, std::string_view message);

}  // namespace voxbell::hook
