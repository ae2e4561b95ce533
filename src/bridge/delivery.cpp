#include "bridge/delivery.h"

#include <cstdlib>
#include <vector>

#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::bridge {

using hook::log;

std::string deliverWithdrawal(const std::string& sessionId) {
  AgentInboxPayload payload;
  payload.kind = AgentInboxPayload::Kind::dismiss;
  payload.sessionId = sessionId;
  return deliverAgentPayload(payload);
}

namespace {

// A temporary record as writeInboxPayload names it: "<UUID>.json.tmp", the UUID in upper case.
bool isRecordTemporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".json.tmp";
  constexpr size_t kUuidLength = 36;
  if (name.size() != kUuidLength + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  for (size_t i = 0; i < kUuidLength; ++i) {
    char c = name[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A run killed between writing a record and moving it into place leaves its temporary file in
// the app's inbox for good. A run that puts a prompt up removes those a minute old or more: a
// younger one may still be moved into place by a run that is writing it right now.
void removeAbandonedTemporaries(const std::string& inboxDir) {
  constexpr long long kAbandonedNs = 60LL * 1000000000LL;
  long long now = platform::nowNs();
  for (const auto& name : platform::listDirectory(inboxDir).value_or(std::vector<std::string>{})) {
    if (!isRecordTemporary(name)) continue;
    std::string path = platform::joinPath(inboxDir, name);
    auto stamp = platform::fileStamp(path);
    if (stamp && now - stamp->modifiedNs >= kAbandonedNs && platform::removeFile(path)) {
      log("Removed a temporary record a killed run left in the inbox: " + name);
    }
  }
}

}  // namespace

std::string deliverAgentPayload(const AgentInboxPayload& payload) {
  std::string name;
  std::string inbox = inboxDirectory();
  bool written = writeInboxPayload(payload, inbox, &name);
  if (written && payload.kind == AgentInboxPayload::Kind::update) removeAbandonedTemporaries(inbox);
  if (payload.kind == AgentInboxPayload::Kind::update && !isVoxbellRunning() &&
      wakeURL(detectScheme())) {
    // A server, a container or a VM reached from elsewhere has no app to start (a relay takes
    // its prompts): no opener is launched there, and the log says so once.
    auto presence = platform::applicationPresence(
        std::vector<std::string>(std::begin(kAppIdentifiers), std::end(kAppIdentifiers)));
    if (presence.present) {
      fireAgentWake();
    } else {
      hook::logOnce("No Voxbell app on this machine (" + presence.why + "): not waking it");
    }
  }
  if (!written) log("Inbox write failed; deeplink fallback may be needed");
  return written ? name : std::string();
}

bool writeInboxPayload(const AgentInboxPayload& payload, const std::string& inboxDir,
                       std::string* written) {
  std::string error;
  if (inboxDir.empty()) {
    log("Failed to create inbox directory: the application data folder is unknown");
    return false;
  }
  if (!platform::createDirectories(inboxDir, &error, 0700)) {
    log("Failed to create inbox directory: " + error);
    return false;
  }
  std::string name = platform::randomUuid();
  std::string tmpPath = platform::joinPath(inboxDir, name + ".json.tmp");
  std::string finalPath = platform::joinPath(inboxDir, name + ".json");
  auto bytes = serializePayload(payload);
  bool ok = bytes.has_value();
  if (!ok) error = "the record cannot be serialised";
  ok = ok && platform::writeFileAtomic(tmpPath, *bytes, &error);
  if (ok && std::rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
    ok = false;
    error = "cannot move " + tmpPath + " into place";
  }
  if (!ok) {
    log("Failed to write inbox payload: " + error);
    platform::removeFile(tmpPath);
  }
  if (ok && written != nullptr) *written = name + ".json";
  return ok;
}

std::string inboxDirectory() {
  std::string data = platform::applicationDataDirectory();
  if (data.empty()) return {};
  return platform::joinPath(data, "voxbell/agent/inbox");
}

bool isVoxbellRunning() {
  return platform::isApplicationRunning(
      std::vector<std::string>(std::begin(kAppIdentifiers), std::end(kAppIdentifiers)));
}

std::string detectScheme() {
  const char* scheme = std::getenv("VOXBELL_SCHEME");
  return scheme != nullptr ? std::string(scheme) : std::string("voxbell-debug");
}

std::optional<std::string> wakeURL(const std::string& scheme) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
  for (char c : scheme) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return scheme + "://agent-wake";
}

void fireAgentWake() {
  if (auto url = wakeURL(detectScheme())) openURL(*url);
}

void openURL(const std::string& url) { platform::openURLWithSystem(url); }

}  // namespace voxbell::bridge
