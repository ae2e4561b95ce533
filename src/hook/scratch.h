// The scratch directory shared by all hook runs of the user: prompts, answers, the session's
// permission memory, the disable flags and the debug log live there, and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.h"

namespace voxbell::hook {

inline constexpr const char* kScratchDir = "/tmp/voxbell-agent";

// The scratch directory, created when missing, checked the first time a run asks (see
// platform::openPrivateDirectory) and held open for the rest of the run: every file of the run
// is reached through it, so a directory put under its name later is never used. nullptr when it
// may not be trusted; the first time, one line on standard error says so. Nothing is read from or
// written into an unsafe scratch directory.
[[nodiscard]] const platform::Directory* scratchDirectory(
    const std::string& scratchDir = kScratchDir);

// Where the scratch directory `scratchDir` is for this user: the fixed one, unless it is a
// directory of another user. On a shared machine whoever made it first owns it, and every other
// user's hooks there would stop; they use one of their own beside it (kScratchDir + "-" + their
// user id), checked as strictly, and name it in their records, so that the relay and the
// stand-in read it. A link, a file or a directory others may write is still refused: that is no
// colleague's. Settled when scratchDirectory first checks it.
[[nodiscard]] std::string scratchDirPath(const std::string& scratchDir = kScratchDir);

// Where scratchDirPath will find the scratch directory, without checking or creating it (for the
// setup tool's report).
[[nodiscard]] std::string scratchDirPlace(const std::string& scratchDir = kScratchDir);

// True when the scratch directory may be trusted (scratchDirectory is not nullptr).
[[nodiscard]] bool scratchDirIsSafe(const std::string& scratchDir = kScratchDir);

// For a process that outlives a run (the relay): checks the directory anew, creating it when
// /tmp was tidied meanwhile, and holds the one found from now on. The same answer as
// scratchDirIsSafe gives afterwards.
bool recheckScratchDir(const std::string& scratchDir = kScratchDir);

// Path of `name` inside the scratch directory, as the app and the setup tool name it, or the
// empty string when `name` cannot be a single file name there (empty, "." or "..", or it
// contains a slash or a NUL character) or the directory is unsafe. The hook itself reaches its
// files through scratchDirectory().
[[nodiscard]] std::string scratchPath(std::string_view name,
                                      const std::string& scratchDir = kScratchDir);

// The disable flags: "disabled-" + the session id, and "disabled-" + the MD5 of the working
// directory's exact text. The hook only tests that they exist.
inline constexpr std::string_view kFlagPrefix = "disabled-";
[[nodiscard]] std::string sessionFlagName(std::string_view sessionId);
[[nodiscard]] std::string directoryFlagName(std::string_view cwd);

// What a file name of the scratch directory switches off: a session (its id), or a folder (the
// MD5 of its path; the flag file holds the path itself when the setup tool made it). nullopt for
// a name that is no disable flag.
struct DisableFlag {
  enum class Kind { session, directory };
  Kind kind = Kind::session;
  std::string key;  // the session id, or the MD5
};
[[nodiscard]] std::optional<DisableFlag> disableFlagOf(std::string_view fileName);

}  // namespace voxbell::hook
