#include "hook/scratch.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"

namespace voxbell::hook {

namespace {

struct Checked {
  std::string path;                          // where it is (scratchDirPath)
  std::unique_ptr<platform::Directory> dir;  // nullptr when it may not be trusted
};

std::map<std::string, Checked>& checkedDirectories() {
  static std::map<std::string, Checked> checked;
  return checked;
}

std::string placeOf(const std::string& scratchDir) {
  bool taken = scratchDir == kScratchDir &&
               platform::directoryTrust(scratchDir) == platform::DirectoryTrust::ownedByOther;
  return taken ? platform::perUserPath(scratchDir) : scratchDir;
}

const Checked& checkedDirectory(const std::string& scratchDir) {
  // Checked once per run and held open: every hook runs on each tool call, and a directory
  // replaced under the same name afterwards (by anybody) is never read from or written to.
  auto& checked = checkedDirectories();
  auto [it, fresh] = checked.try_emplace(scratchDir);
  if (fresh) {
    it->second.path = placeOf(scratchDir);
    auto dir =
        std::make_unique<platform::Directory>(platform::openPrivateDirectory(it->second.path));
    if (dir->isOpen()) {
      it->second.dir = std::move(dir);
    } else {
      static bool warned = false;
      if (!warned) {
        warned = true;
        platform::writeStandardError("directory " + it->second.path + " has unsafe permissions\n");
      }
    }
  }
  return it->second;
}

}  // namespace

const platform::Directory* scratchDirectory(const std::string& scratchDir) {
  return checkedDirectory(scratchDir).dir.get();
}

std::string scratchDirPath(const std::string& scratchDir) {
  return checkedDirectory(scratchDir).path;
}

std::string scratchDirPlace(const std::string& scratchDir) { return placeOf(scratchDir); }

bool recheckScratchDir(const std::string& scratchDir) {
  auto& checked = checkedDirectories();
  if (auto it = checked.find(scratchDir); it != checked.end()) {
    // What callers were handed stays valid (and keeps reaching the directory it checked).
    static std::vector<std::unique_ptr<platform::Directory>> retired;
    if (it->second.dir) retired.push_back(std::move(it->second.dir));
    checked.erase(it);
  }
  return scratchDirectory(scratchDir) != nullptr;
}

bool scratchDirIsSafe(const std::string& scratchDir) {
  return scratchDirectory(scratchDir) != nullptr;
}

std::string scratchPath(std::string_view name, const std::string& scratchDir) {
  if (!platform::isEntryName(name)) return {};
  if (!scratchDirIsSafe(scratchDir)) return {};
  return scratchDirPath(scratchDir) + "/" + std::string(name);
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
