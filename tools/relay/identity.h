// Who a side of the relay is, said in its hello: the machine and its boot, the user, the scratch
// directory it reads. Two sides that are one (a relay through `ssh localhost`, or into a
// container that shares /tmp) would take their own prompts back and forth; a far machine that
// one relay already serves is not served by a second one.
#pragma once

#include <string>

namespace voxbell::relay {

struct Identity {
  std::string machine;  // this boot of this machine (its kernel's boot id)
  std::string stable;   // this machine across boots (its machine id, or its host name)
  std::string user;     // the user id
  std::string scratch;  // the scratch directory's device and inode
  std::string relay;    // near side: the relay's name
  std::string host;     // near side: the machine's host name, for messages
  [[nodiscard]] bool known() const { return !machine.empty() && !scratch.empty(); }
  // The same machine, boot, user and scratch directory: a relay that reaches itself.
  [[nodiscard]] bool sameSideAs(const Identity& other) const {
    return known() && machine == other.machine && user == other.user && scratch == other.scratch;
  }
  // The same near relay (it may have made its link again, also after its machine restarted,
  // while its earlier far side has not yet noticed that its link is dead).
  [[nodiscard]] bool sameRelayAs(const Identity& other) const {
    return !stable.empty() && stable == other.stable && user == other.user && relay == other.relay;
  }
  // How a message names a near relay.
  [[nodiscard]] std::string described() const;
};

// This process's identity, reading `scratchDir`.
[[nodiscard]] Identity ownIdentity(const std::string& scratchDir, const std::string& relay = "");

}  // namespace voxbell::relay
