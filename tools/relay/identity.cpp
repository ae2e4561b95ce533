/*
 * Gathers the values by which two sides of the relay are compared.
 */
#include "relay/identity.h"

#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::relay {

std::string Identity::described() const {
  return "\"" + relay + "\" of " + (host.empty() ? std::string("a machine") : host) + " (user id " +
         user + ")";
}

Identity ownIdentity(const std::string& scratchDir, const std::string& relay) {
  Identity id;
  id.machine = platform::bootId();
  id.user = std::to_string(platform::userId());
  // Without a stamp `scratch` stays empty, so known() is false and sameSideAs() matches nothing.
  if (auto entry = platform::entryStamp(scratchDir)) {
    id.scratch = std::to_string(entry->device) + ":" + std::to_string(entry->inode);
  }
  id.relay = relay;
  id.host = platform::hostName();
  auto machineId = platform::readFile("/etc/machine-id", nullptr, 128);
  id.stable = machineId ? std::string(text::trimWhitespaceAndNewlines(*machineId)) : "";
  // The host name stands in for a missing machine id, as sameRelayAs() never matches an empty
  // `stable`.
  if (id.stable.empty()) id.stable = id.host;
  return id;
}

}  // namespace voxbell::relay
