#include "hook/attendance.h"

#include <cstdlib>
#include <string_view>

namespace voxbell::hook {

Attendance attendance(const std::function<const char*(const char* name)>& getenv) {
  Attendance a;
  const char* attended = getenv("CLAUDE_CODE_SESSION_ATTENDED");
  const char* entrypoint = getenv("CLAUDE_CODE_ENTRYPOINT");
  auto note = [&a](const char* name, const char* value) {
    if (!a.why.empty()) a.why += ' ';
    a.why.append(name).append("=").append(value);
  };
  // The session's own word outranks the entry point, which a session may inherit from the
  // program that started it (an SDK run that opens an interactive session).
  bool saysAttended = attended != nullptr && std::string_view(attended) == "1";
  if (attended != nullptr && std::string_view(attended) == "0") {
    a.unattended = true;
    note("CLAUDE_CODE_SESSION_ATTENDED", attended);
  }
  if (!saysAttended && entrypoint != nullptr &&
      std::string_view(entrypoint).substr(0, 4) == "sdk-") {
    a.unattended = true;
    note("CLAUDE_CODE_ENTRYPOINT", entrypoint);
  }
  const char* ask = getenv(kUnattendedVariable);
  a.askAnyway = ask != nullptr && std::string_view(ask) == kUnattendedAsk;
  return a;
}

Attendance attendedUnlessTold(bool askWhenUnattended) {
  Attendance a;
  const char* ask = std::getenv(kUnattendedVariable);
  a.askAnyway = askWhenUnattended || (ask != nullptr && std::string_view(ask) == kUnattendedAsk);
  return a;
}

}  // namespace voxbell::hook
