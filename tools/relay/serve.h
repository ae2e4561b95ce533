// The two ways voxbell-relay runs: the far side on its standard input and output, and the near
// side, which starts the far side through the user's command and starts it again when it ends.
#pragma once

#include <string>
#include <vector>

namespace voxbell::relay {

struct NearOptions {
  std::string name;                  // names the far machine in prompts, status and the log
  std::vector<std::string> command;  // reaches the far machine; the serve words are appended
  std::string serveWith;             // the far program, when not voxbell-relay on the PATH
};

// `voxbell-relay --serve`: until the link ends (0) or the protocol versions differ (1).
int serveFar();

// `voxbell-relay -- COMMAND...`: until a termination signal (0), or 1 when it cannot start
// (another relay of that name, an unsafe scratch directory, a command not found) or the far side
// speaks another version of the protocol.
int relayNear(const NearOptions& options);

// The relay's name for a command: its last word that is not an option (the host of `ssh HOST`,
// without a user; the container of `docker exec -i CONTAINER`), made a valid relay name.
[[nodiscard]] std::string defaultRelayName(const std::vector<std::string>& command);

}  // namespace voxbell::relay
