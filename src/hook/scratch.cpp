#include "hook/scratch.h"

#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"

namespace voxbell::hook {

const platform::Directory* scratchDirectory(const std::string& scratchDir) {
  // Checked once per run and held open: every hook runs on each tool call, and a directory
  // replaced under the same name afterwards (by anybody) is never read from or written to.
  static std::map<std::string, std::unique_ptr<platform::Directory>> checked;
  auto [it, fresh] = checked.try_emplace(scratchDir);
  if (fresh) {
    auto dir = std::make_unique<platform::Directory>(platform::openPrivateDirectory(scratchDir));
    if (dir->isOpen()) {
      it->second = std::move(dir);
    } else {
      static bool warned = false;
      if (!warned) {
        warned = true;
        platform::writeStandardError("directory " + scratchDir + " has unsafe permissions\n");
      }
    }
  }
  return it->second.get();
}

bool scratchDirIsSafe(const std::string& scratchDir) {
  return scratchDirectory(scratchDir) != nullptr;
}

std::string scratchPath(std::string_view name, const std::string& scratchDir) {
  if (!platform::isEntryName(name)) return {};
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
