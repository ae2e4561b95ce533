/*
 * Picks a session's title from two sources in its project folder: the transcript, which can give a
 * custom and a generated title, and the sessions index, which gives a summary. The transcript is
 * scanned once, before the index is read, because its two titles rank on either side of the
 * summary.
 */
#include "context/session_title.h"

#include <nlohmann/json.hpp>

#include "context/transcript_scan.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<std::string> summaryFromIndex(const std::string& path, const std::string& sessionId) {
  if (!platform::pathExists(path)) return std::nullopt;
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array()) return std::nullopt;
  // One entry that isn't an object rejects the whole index, even if a matching entry precedes it.
  // The lookups below rely on this.
  for (const auto& e : *entries) {
    if (!e.is_object()) return std::nullopt;
  }
  for (const auto& e : *entries) {
    auto sid = e.find("sessionId");
    if (sid == e.end() || !sid->is_string() || sid->get_ref<const std::string&>() != sessionId) {
      continue;
    }
    auto summary = e.find("summary");
    if (summary == e.end() || !summary->is_string() ||
        summary->get_ref<const std::string&>().empty()) {
      // An entry without a usable summary doesn't end the search; a later one for the same session
      // may have it.
      continue;
    }
    return summary->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::string projectDirectory(const std::string& home, const std::string& cwd) {
  std::string slashes = cwd;
  for (char& c : slashes) {
    if (c == '/') c = '-';
  }
  std::string dir = platform::joinPath(home, ".claude/projects/" + slashes);
  // For /home/me/my.app this tries -home-me-my.app first, then falls back to -home-me-my-app,
  // which is returned without checking that it exists.
  if (platform::pathExists(dir)) return dir;
  std::string encoded = cwd;
  for (char& c : encoded) {
    if (!isAsciiAlnum(c)) c = '-';
  }
  return platform::joinPath(home, ".claude/projects/" + encoded);
}

std::optional<std::string> getSessionTitle(const std::string& sessionId, const std::string& cwd,
                                           const std::string& home, const std::string& memoDir) {
  if (sessionId.empty() || cwd.empty()) return std::nullopt;
  std::string dir = projectDirectory(home, cwd);
  TranscriptTitles titles;
  // The id becomes part of a file name here, so one holding a slash or a null byte skips the
  // transcript. The index lookup only compares the id and still runs.
  if (sessionId.find('/') == std::string::npos && sessionId.find('\0') == std::string::npos) {
    auto facts = scanTranscript(platform::joinPath(dir, sessionId + ".jsonl"), sessionId, memoDir);
    // A failed scan leaves both titles empty, and the index can still supply one.
    if (facts) titles = facts->titles;
  }
  if (titles.customTitle) return titles.customTitle;
  if (auto summary = summaryFromIndex(platform::joinPath(dir, "sessions-index.json"), sessionId)) {
    return summary;
  }
  return titles.aiTitle;
}

std::optional<std::string> getSessionTitle(const std::string& sessionId, const std::string& cwd) {
  return getSessionTitle(sessionId, cwd, platform::homeDirectory());
}

}  // namespace voxbell::context
