// Whether anybody is there to answer: scripted runs (claude -p, the Agent SDKs) are left alone
// unless the user asks for voice there too.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace voxbell::hook {

// The variable that keeps voice in unattended sessions, and the value that does.
inline constexpr const char* kUnattendedVariable = "VOXBELL_UNATTENDED";
inline constexpr const char* kUnattendedAsk = "ask";

struct Attendance {
  bool unattended = false;
  std::string why;         // the variables that tell, as "NAME=value" pairs
  bool askAnyway = false;  // kUnattendedVariable is kUnattendedAsk
};

// Reads the environment through `getenv`: a session is unattended when
// CLAUDE_CODE_SESSION_ATTENDED is "0", or when CLAUDE_CODE_ENTRYPOINT starts with "sdk-" and
// CLAUDE_CODE_SESSION_ATTENDED is not "1" (which always means attended). Never fails.
[[nodiscard]] Attendance attendance(const std::function<const char*(const char* name)>& getenv);

// Attended, asking anyway when the registration says so (`askWhenUnattended`, its
// --unattended ask) or kUnattendedVariable does: where an agent's row starts telling its scripted
// runs apart. Never fails.
[[nodiscard]] Attendance attendedUnlessTold(bool askWhenUnattended);

}  // namespace voxbell::hook
