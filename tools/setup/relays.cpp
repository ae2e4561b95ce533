// `status`: the relays that put the prompts of other machines up here, each from the small state
// file it keeps while it runs.
#include <cstdio>

#include "platform/process.h"
#include "platform/system.h"
#include "relay/state.h"
#include "setup/setup.h"

namespace voxbell::setup {

std::vector<std::string> checkRelays() {
  std::vector<std::string> problems;
  auto relays = relay::relayStates();
  say("relays (voxbell-relay): %s\n", relays.empty() ? "none" : "");
  for (const auto& r : relays) {
    bool running = platform::processAlive(r.pid) && platform::processName(r.pid) == "voxbell-relay";
    std::string state;
    if (!running) {
      state = "not running (left by process " + std::to_string(r.pid) + ", which has ended)";
    } else if (r.connected) {
      state = "connected since " + r.since;
    } else {
      state = "NOT CONNECTED since " + r.since + ", trying again";
      problems.push_back("relay " + r.name + " has not been connected since " + r.since +
                         ": its log (standard error, and lines \"relay " + r.name +
                         ": ...\" in the debug log) says why.");
    }
    say("  %s (%s): %s\n", r.name.c_str(), r.command.c_str(), state.c_str());
  }
  return problems;
}

}  // namespace voxbell::setup
