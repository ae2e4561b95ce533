#include "hook/scratch.h"

#include <unistd.h>

#include <cerrno>

#include "platform/scratch_dir.h"
#include "platform/system.h"

namespace voxbell::hook {

namespace {

struct Verdict {
  std::string dir;
  bool safe = false;
};

Verdict& lastVerdict() {
  static Verdict verdict;
  return verdict;
}

}  // namespace

bool recheckScratchDir(const std::string& scratchDir) {
  static bool warned = false;
  Verdict& verdict = lastVerdict();
  verdict.dir = scratchDir;
  verdict.safe = platform::ensurePrivateDirectory(scratchDir);
  if (!verdict.safe && !warned) {
    warned = true;
    std::string line = "directory " + scratchDir + " has unsafe permissions\n";
    ssize_t n;
    do {
      n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
  }
  return verdict.safe;
}

bool scratchDirIsSafe(const std::string& scratchDir) {
  // Checked once per run: every hook runs on each tool call, and the directory, once ours and
  // private, cannot be taken over by anybody else.
  const Verdict& verdict = lastVerdict();
  if (verdict.dir == scratchDir) return verdict.safe;
  return recheckScratchDir(scratchDir);
}

std::string scratchPath(std::string_view name, const std::string& scratchDir) {
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return {};
  }
  if (!scratchDirIsSafe(scratchDir)) return {};
  return scratchDir + "/" + std::string(name);
}

std::string sessionFlagName(std::string_view sessionId) {
  return std::string(kFlagPrefix) + std::string(sessionId);
}

std::string directoryFlagName(std::string_view cwd) {
  return std::string(kFlagPrefix) + platform::md5Hex(cwd);
}

std::optional<DisableFlag> disableFlagOf(std::string_view fileName) {
  if (fileName.substr(0, kFlagPrefix.size()) != kFlagPrefix) return std::nullopt;
  std::string key(fileName.substr(kFlagPrefix.size()));
  bool md5 = key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
  return DisableFlag{md5 ? DisableFlag::Kind::directory : DisableFlag::Kind::session, key};
}

}  // namespace voxbell::hook
