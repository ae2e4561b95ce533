// The parts of the system layer that POSIX systems share.
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

namespace voxbell::platform {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return accountHomeDirectory();
}

int processId() { return static_cast<int>(::getpid()); }

void openURLWithSystem(const std::string& url) { runQuietly(urlOpenerPath(), {url}); }

std::vector<int> starterProcesses() {
  int parent = static_cast<int>(::getppid());
  std::vector<int> starters{parent};
  std::string name = processName(parent);
  for (const char* shell : {"sh", "dash", "bash", "zsh", "ksh"}) {
    if (name == shell) {
      if (int grandparent = parentOf(parent); grandparent > 1) starters.push_back(grandparent);
      break;
    }
  }
  return starters;
}

bool starterGone(const std::vector<int>& starters) {
  if (starters.empty()) return false;
  if (static_cast<int>(::getppid()) != starters[0]) return true;
  for (size_t i = 1; i < starters.size(); ++i) {
    if (parentOf(starters[i - 1]) != starters[i]) return true;
  }
  return false;
}

std::string randomUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace voxbell::platform
