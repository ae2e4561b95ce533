#include "relay/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

#include "platform/files.h"
#include "text/text.h"

namespace voxbell::relay {

namespace {

std::string bootId() {
#ifdef __APPLE__
  char uuid[64] = {};
  size_t size = sizeof uuid - 1;
  if (::sysctlbyname("kern.bootsessionuuid", uuid, &size, nullptr, 0) != 0) return "";
  return uuid;
#else
  auto id = platform::readFile("/proc/sys/kernel/random/boot_id", nullptr, 128);
  return id ? std::string(text::trimWhitespaceAndNewlines(*id)) : std::string();
#endif
}

}  // namespace

std::string Identity::described() const {
  return "\"" + relay + "\" of " + (host.empty() ? std::string("a machine") : host) + " (user id " +
         user + ")";
}

Identity ownIdentity(const std::string& scratchDir, const std::string& relay) {
  Identity id;
  id.machine = bootId();
  id.user = std::to_string(::getuid());
  struct stat st {};
  if (::lstat(scratchDir.c_str(), &st) == 0) {
    id.scratch = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  id.relay = relay;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) id.host = host;
  auto machineId = platform::readFile("/etc/machine-id", nullptr, 128);
  id.stable = machineId ? std::string(text::trimWhitespaceAndNewlines(*machineId)) : "";
  if (id.stable.empty()) id.stable = id.host;
  return id;
}

}  // namespace voxbell::relay
