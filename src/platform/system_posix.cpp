// The parts of the system layer that POSIX systems share.
#include <unistd.h>
#include <uuid/uuid.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

namespace voxbell::platform {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return accountHomeDirectory();
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

int processId() { return static_cast<int>(::getpid()); }

unsigned userId() { return static_cast<unsigned>(::getuid()); }

std::string hostName() {
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

void openURLWithSystem(const std::string& url) { runQuietly(urlOpenerPath(), {url}); }

bool isLauncher(const std::string& executableName) {
  static constexpr const char* kLaunchers[] = {
      "sh",     "dash",   "bash",    "zsh",     "ksh",      "ksh93", "mksh",  "fish",
      "tcsh",   "csh",    "busybox", "timeout", "gtimeout", "env",   "nice",  "nohup",
      "stdbuf", "setsid", "ionice",  "chrt",    "taskset",  "time",  "flock", "caffeinate"};
  for (const char* launcher : kLaunchers) {
    if (executableName == launcher) return true;
  }
  return false;
}

std::vector<int> starterProcesses(int pid) {
  // Bounded: a chain of launchers longer than this is no agent's.
  constexpr size_t kMostStarters = 16;
  int first = pid == 0 ? static_cast<int>(::getppid()) : parentOf(pid);
  if (first <= 0) return {};
  std::vector<int> starters{first};
  while (starters.size() < kMostStarters && isLauncher(executableName(starters.back()))) {
    int parent = parentOf(starters.back());
    if (parent <= 1) break;
    starters.push_back(parent);
  }
  return starters;
}

bool starterGone(const std::vector<int>& starters, int pid) {
  if (starters.empty()) return false;
  int parent = pid == 0 ? static_cast<int>(::getppid()) : parentOf(pid);
  if (parent != starters[0]) return true;
  for (size_t i = 1; i < starters.size(); ++i) {
    if (parentOf(starters[i - 1]) != starters[i]) return true;
  }
  return false;
}

std::string hexDigits(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
  constexpr size_t kBlock = 64;
  std::string block = key.size() > kBlock ? sha256Of({key}) : std::string(key);
  block.resize(kBlock, '\0');
  std::string inner(kBlock, '\0');
  std::string outer(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  std::string mac = sha256Of({outer, sha256Of({inner, data})});
  return hexDigits(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string randomUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace voxbell::platform
