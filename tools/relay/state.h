// What a running near-side relay tells `voxbell-hook-setup status`: a small file per relay in the
// user's application data folder (voxbell/relays/NAME.json) with its name, process, command, and
// whether it is connected and since when.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace voxbell::relay {

struct RelayState {
  std::string name;
  int pid = 0;
  std::string command;  // as the user gave it, words joined by spaces
  bool connected = false;
  std::string since;  // UTC, when it connected or lost the link (or started)
};

// A relay's name: 1 to 64 letters, digits, ".", "_" or "-", not starting with ".".
[[nodiscard]] bool validRelayName(const std::string& name);

// The folder of the state files; empty when the application data folder is unknown.
[[nodiscard]] std::string relayStateDirectory();

// Writes the state file of `state.name`; false when it cannot.
bool writeRelayState(const RelayState& state);
void removeRelayState(const std::string& name);

// The state file of `name`, or nullopt when it is missing or unreadable.
[[nodiscard]] std::optional<RelayState> readRelayState(const std::string& name);

// Every state file, by name.
[[nodiscard]] std::vector<RelayState> relayStates();

}  // namespace voxbell::relay
