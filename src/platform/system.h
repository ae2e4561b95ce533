// What the program takes from the operating system: where things live, which applications run,
// how a URL is opened, digests and identifiers. One implementation per system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace voxbell::platform {

// The user's home directory: $HOME, else the user database; empty when neither knows it.
[[nodiscard]] std::string homeDirectory();

// The home directory the user database records for the effective user; empty when unknown.
[[nodiscard]] std::string accountHomeDirectory();

// The process's working directory; empty when it cannot be found.
[[nodiscard]] std::string currentDirectory();

// The absolute path of the running program; empty when it cannot be found.
[[nodiscard]] std::string executablePath();

// The user's application data folder (macOS: Application Support; Linux: $XDG_DATA_HOME, else
// $HOME/.local/share). Empty when it cannot be determined.
[[nodiscard]] std::string applicationDataDirectory();

// True when an application of the user's session runs under one of `ids` (bundle identifiers on
// macOS; on Linux, desktop application IDs in the names of the units systemd runs applications
// in: the user's manager's cgroup tree below `cgroupRoot` when there is one, a few dozen
// directories; else every process's cgroup, read below `procRoot`). False when nothing can be
// listed. On macOS this loads AppKit: call it only where a prompt is delivered, never on a path
// every hook run takes.
[[nodiscard]] bool isApplicationRunning(const std::vector<std::string>& ids,
                                        const std::string& procRoot = "/proc",
                                        const std::string& cgroupRoot = "/sys/fs/cgroup");

// Whether this machine can show an application of `ids` at all, and if not why (for the log):
// on macOS, the workspace knows an application bundle with one of the identifiers (this loads
// AppKit, like isApplicationRunning); on Linux, a graphical session is at hand ($WAYLAND_DISPLAY
// or $DISPLAY set) and a desktop entry "<id>.desktop" lies in the "applications" folder of
// $XDG_DATA_HOME (~/.local/share) or of one of $XDG_DATA_DIRS (/usr/local/share, /usr/share).
struct ApplicationPresence {
  bool present = false;
  std::string why;  // when absent: what is missing
};
[[nodiscard]] ApplicationPresence applicationPresence(const std::vector<std::string>& ids);

// The program that opens URLs (/usr/bin/open, /usr/bin/xdg-open).
[[nodiscard]] const char* urlOpenerPath();

// Opens `url` with the system opener and waits for it; a failed launch is dropped silently.
void openURLWithSystem(const std::string& url);

// This process's id.
[[nodiscard]] int processId();

// The user this process runs for (its real user id).
[[nodiscard]] unsigned userId();

// This machine's name as it calls itself; "" when it cannot be read.
[[nodiscard]] std::string hostName();

// What tells this boot of the machine from its others (Linux: the kernel's boot_id; macOS: the
// boot session's UUID); "" when it cannot be read.
[[nodiscard]] std::string bootId();

// The parent of process `pid` and its short name (as `ps -o comm` shows it); 0 and "" when the
// process is gone or cannot be looked at.
[[nodiscard]] int parentOf(int pid);
[[nodiscard]] std::string processName(int pid);

// The file name of the executable process `pid` runs ("dash", "timeout"; for a script, its
// interpreter), else its short name; "" when the process is gone or cannot be looked at.
[[nodiscard]] std::string executableName(int pid);

// True for the programs that only run a command and end with it: shells (which also run
// scripts), timeout, env, nice, nohup and their kind.
[[nodiscard]] bool isLauncher(const std::string& executableName);

// The processes whose end means that whoever started process `pid` (0: this one) is gone: its
// parent and, for as long as that is a launcher (a shell, a wrapper script, timeout, env, ...),
// the launcher's parent in turn, up to the first process that is none (the agent) and including
// it. Empty when `pid` is gone.
[[nodiscard]] std::vector<int> starterProcesses(int pid = 0);

// True when one of `starters` (as starterProcesses gave them for `pid`, 0: this process) has
// ended: a process's parent changes when its parent ends.
[[nodiscard]] bool starterGone(const std::vector<int>& starters, int pid = 0);

// `size` bytes as lowercase hexadecimal digits, two per byte.
[[nodiscard]] std::string hexDigits(const unsigned char* bytes, size_t size);

// MD5 (RFC 1321) of `data` as 32 lowercase hexadecimal digits.
[[nodiscard]] std::string md5Hex(std::string_view data);

// SHA-256 (FIPS 180-4) of the concatenation of `parts`: 32 bytes.
[[nodiscard]] std::string sha256Of(std::initializer_list<std::string_view> parts);

// HMAC-SHA256 (RFC 2104) of `data` under `key`, as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string hmacSha256Hex(std::string_view key, std::string_view data);

// A fresh random UUID in upper-case canonical form (8-4-4-4-12).
[[nodiscard]] std::string randomUuid();

}  // namespace voxbell::platform
