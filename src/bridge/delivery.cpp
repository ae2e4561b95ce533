#include "bridge/delivery.h"

#include <cstdlib>
#include <vector>

#include "hook/log.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::bridge {

using hook::log;

std::string dismissAgent(const std::string& sessionId) {
  AgentInboxPayload payload;
  payload.kind = AgentInboxPayload::Kind::dismiss;
  payload.sessionId = sessionId;
  return deliverAgentPayload(payload);
}

std::string deliverAgentPayload(const AgentInboxPayload& payload) {
  std::string name;
  bool written = writeInboxPayload(payload, inboxDirectory(), &name);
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
