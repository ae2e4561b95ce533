// Keeping the scratch directory small: the files of prompts whose hooks have ended (withdrawn,
// cancelled, killed, or a turn's end answered long ago) are removed by later prompts, and no other
// file ever is. A hook that still runs keeps its files, whatever their age.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.h"

namespace voxbell::bridge {

// How old the file of an ended hook must be before a prompt of another session removes it. The
// owner's process id is the rule; the age covers what the id cannot tell: a hook in another pid
// namespace sharing the directory (a container given the host's /tmp) has a process id that names
// nobody here, and a prompt waits 30 minutes at most unless its registration says otherwise. An
// hour is twice that, and leaves the app time to read a message whose hook ended a moment ago.
inline constexpr long long kEndedFilesGraceNs = 60LL * 60 * 1000000000;

// How often at most one prompt looks through the whole directory: a prompt that finds the last
// look younger than this (kTidiedMarkerName's time) lists nothing. Between two looks the directory
// holds at most the files of prompts ended within the grace period and this interval.
inline constexpr long long kTidyIntervalNs = 10LL * 60 * 1000000000;

// How many files one look removes at most (about 15 ms of unlinking on an ext4 /tmp): where more
// are left, the next prompt looks again at once, so a directory that grew for months is emptied
// over a few dozen prompts, none of which waits long for it.
inline constexpr size_t kTidyBatch = 1000;

// The empty file whose modification time says when the directory was last looked through.
inline constexpr std::string_view kTidiedMarkerName = "prompt-files-tidied";

// The process that owns a file of the scratch directory, read from its name as the hook names
// its files: a prompt's file, whose request id ends in the process id
// ("<session>-<pid>-message.txt",
// "<session>-stop-<pid>-response.txt"), or a temporary one ("<name>.tmp-<pid>-<count>", see
// platform::Directory::writeFileAtomic). nullopt for every other name (markers, grants, the key,
// the log, disable flags, folders such as the relay's).
[[nodiscard]] std::optional<int> fileOwner(std::string_view name);

// The prompt that looks: its session's files that it replaces, and its own two files.
struct TidyScope {
  // The request id prefix of the session's earlier prompts that this one replaces
  // ("<session>-stop"); "" for none. Their files go once their hook has ended, whatever their age.
  std::string replaced = {};
  std::string messageName = {};   // never removed
  std::string responseName = {};  // never removed
};

// What one look did.
struct Tidied {
  bool looked = false;  // the directory was looked through
  size_t removed = 0;
  bool more = false;  // stopped at kTidyBatch (or a termination signal): the next prompt goes on
};

// When the last look is kTidyIntervalNs old or more (or the marker is missing or lies in the
// future by as much: a clock set back), marks the look and removes the files of ended hooks that
// are kEndedFilesGraceNs old at `nowNs` (the wall clock), and those of `scope.replaced` whose hook
// has ended. Costs one fstatat when no look is due. Looks at nothing when the marker cannot be
// written (a full disk would otherwise make every prompt look). Never fails.
Tidied tidyScratchDirectory(const platform::Directory& dir, long long nowNs,
                            const TidyScope& scope = {});

// The session's kept files (a turn's end keeps its two files after its answer), found without
// listing the directory: a register of the session's keys whose files may still be there
// ("<session>-<kind>-kept", one key a line). Removes the files of every registered key of the form
// "<kind>-<pid>" whose hook has ended, and registers `key` beside those still in use. Two hooks of
// one session writing the register at once may drop the other's key: its files are then left to
// tidyScratchDirectory. Never fails.
void replaceKeptFiles(const platform::Directory& dir, const std::string& sessionId,
                      const std::string& kind, const std::string& key);

}  // namespace voxbell::bridge
