// Hands inbox records to the desktop app and wakes it through its URL scheme when it is not
// running.
#pragma once

#include <optional>
#include <string>

#include "bridge/payload.h"

namespace voxbell::bridge {

// The app's identities: release and debug builds.
inline constexpr const char* kAppIdentifiers[] = {"com.fernwick.voxbell",
                                                  "com.fernwick.voxbell.debug"};

// The app's inbox folder (application data folder + voxbell/agent/inbox); empty when the data
// folder is unknown.
[[nodiscard]] std::string inboxDirectory();

// Withdraws what the app shows for `sessionId`: delivers the app's dismiss record; returns the
// record's file name ("" when it could not be written).
std::string deliverWithdrawal(const std::string& sessionId);

// Writes the record into the inbox and logs a failed write. An update (a prompt that needs an
// answer) also wakes the app when it is not running and this machine has it (see
// platform::applicationPresence; otherwise the run logs once that it does not wake it); a
// dismissal never does: a closed app shows nothing to withdraw, and launching it would slow
// every typed prompt. An update also removes the temporary records (<UUID>.json.tmp) a killed run
// left in the inbox a minute ago or longer. Returns the record's file name, "" when it could not
// be written.
std::string deliverAgentPayload(const AgentInboxPayload& payload);

// Writes the record as <UUID>.json (through <UUID>.json.tmp) into `inboxDir`, and its file name
// into `name` when given. Returns false after logging why when the directory cannot be created
// or the file cannot be written.
[[nodiscard]] bool writeInboxPayload(const AgentInboxPayload& payload,
                                     const std::string& inboxDir = inboxDirectory(),
                                     std::string* name = nullptr);

// True when either app identity runs in the user's session.
[[nodiscard]] bool isVoxbellRunning();

// $VOXBELL_SCHEME exactly as set (the empty string included), else "voxbell-debug".
[[nodiscard]] std::string detectScheme();

// "<scheme>://agent-wake", or nullopt when `scheme` is not a URL scheme (RFC 3986: a letter, then
// letters, digits, "+", "-" or ".").
[[nodiscard]] std::optional<std::string> wakeURL(const std::string& scheme);

// Opens the wake-up URL when one can be formed; nothing is logged.
void fireAgentWake();

// Opens `url` with the system opener, waiting for it; a failed launch is ignored.
void openURL(const std::string& url);

}  // namespace voxbell::bridge
