/*
 * Locates the Qwen Code folder and checks the per-process session records in it; a record that
 * can't be used is passed over so that the remaining processes still get their turn.
 */
#include "context/qwen_session.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// A session record is a small object; anything much larger is not one.
constexpr size_t kMaxRecordBytes = size_t{64} * 1024;

}  // namespace

std::string qwenHome() {
  const char* home = std::getenv("QWEN_HOME");
  // An unset, empty or relative value falls back to the default folder.
  return home != nullptr && *home == '/' ? std::string(home)
                                         : platform::joinPath(platform::homeDirectory(), ".qwen");
}

bool qwenTerminalSession(const std::string& home, const std::string& sessionId,
                         const std::vector<int>& processes) {
  if (sessionId.empty()) return false;
  for (int pid : processes) {
    if (pid <= 1) continue;
    std::string path = platform::joinPath(home, "sessions/" + std::to_string(pid) + ".json");
    auto text = platform::readFile(path, nullptr, kMaxRecordBytes);
    if (!text) continue;
    json record = json::parse(*text, nullptr, false);
    // Parsing doesn't throw: bad JSON gives a non-object. The null defaults make a missing key
    // compare unequal.
    if (record.is_object() && record.value("sessionId", json()) == sessionId &&
        record.value("kind", json()) == "tui") {
      return true;
    }
  }
  return false;
}

}  // namespace voxbell::context
