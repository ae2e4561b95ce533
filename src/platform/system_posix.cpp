// The parts of the system layer that POSIX systems share.
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>

#include "platform/process.h"
#include "platform/system.h"

namespace voxbell::platform {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return accountHomeDirectory();
}

void openURLWithSystem(const std::string& url) { runQuietly(urlOpenerPath(), {url}); }

std::string randomUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace voxbell::platform
