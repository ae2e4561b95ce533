// The debug log: one line per event worth recording, to standard error and appended to the log
// file in the private scratch directory.
#pragma once

#include <string>
#include <string_view>

#include "hook/scratch.h"

namespace voxbell::hook {

// The debug log, in the scratch directory.
inline constexpr const char* kLogFile = "/tmp/voxbell-agent/debug.log";
inline constexpr const char* kLogName = "debug.log";
// Once the log has reached this size, the next line begins a new one and the old one becomes
// kOlderLogName (replacing the one before). A run writes about 2 KiB, so the pair keeps the last
// few thousand runs (a day of work for a busy session, enough to follow a fault) in at most
// 8 MiB of a /tmp that may be memory and is seldom emptied.
inline constexpr unsigned long long kLogRotateBytes = 4ULL << 20;
inline constexpr const char* kOlderLogName = "debug.log.1";

// Formats one log line: "[" time "] [" pid "] " message "\n", each control character of the
// message (a line break included) written as a backslash escape (\n, \r, \t, \x1b): one
// message is always one line.
[[nodiscard]] std::string formatLogLine(std::string_view timestamp, long pid,
                                        std::string_view message);

// Writes `message` as one line to standard error (unless showLinesOnStandardError(false)) and,
// when the scratch directory is safe, appends it to the log file. Never fails visibly.
void log(std::string_view message);

// Whether log lines go to standard error too (by default they do). Not where the agent shows a
// hook's standard error to the user in its chat: the log file still gets every line.
void showLinesOnStandardError(bool shown);

// Like `log`, but reaches standard error even where log lines do not: what the user must learn
// (a prompt that could not be put up), once.
void warn(std::string_view message);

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
