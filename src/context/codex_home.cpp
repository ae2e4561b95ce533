/*
 * Resolves the folder to read, then looks a session up in its index file by scanning from the end,
 * so the newest entry for an id decides. The caller passes the folder in, and a missing index
 * yields no title.
 */
#include "context/codex_home.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

std::string codexHome() {
  const char* home = std::getenv("CODEX_HOME");
  // An empty value fails the slash test just as a relative one does, so both fall back to the home
  // directory.
  return home != nullptr && *home == '/' ? std::string(home)
                                         : platform::joinPath(platform::homeDirectory(), ".codex");
}

std::optional<std::string> codexSessionTitle(const std::string& home,
                                             const std::string& sessionId) {
  std::optional<std::string> title;
  if (sessionId.empty()) return title;
  std::string path = platform::joinPath(home, "session_index.jsonl");
  auto size = platform::regularFileSize(path);
  if (!size) return title;
  visitPiecesBackwards(
      *size, [&path](uint64_t o, size_t n) { return platform::readFileRange(path, o, n); },
      [&](std::string_view piece) {
        // A cheap filter before parsing; the id may also occur inside another field, hence the
        // exact comparison below.
        if (text::findSubstring(piece, sessionId) == std::string_view::npos) return false;
        // With exceptions off, a half-written line parses to a discarded value, which is no object
        // and is skipped.
        json line = json::parse(piece, nullptr, false);
        auto id = line.is_object() ? line.find("id") : line.end();
        if (!line.is_object() || id == line.end() || !id->is_string() ||
            id->get_ref<const std::string&>() != sessionId) {
          return false;
        }
        auto name = line.find("thread_name");
        if (name != line.end() && name->is_string() &&
            !name->get_ref<const std::string&>().empty()) {
          title = name->get<std::string>();
        }
        // Stops even without a usable name, so an older line's title is not revived.
        return true;
      });
  return title;
}

}  // namespace voxbell::context
