// A prompt typed in Claude Code's own terminal: whatever the app still shows for the session is
// obsolete, and so are the session's hooks that still wait for a spoken answer.
#pragma once

#include "hook/input.h"

namespace voxbell::handlers {

// Records the typed prompt (the session's waiting hooks that started before it end at once) and
// withdraws what the app shows for the session; logs nothing itself. A background task's
// notification (which nobody typed) only ends the session's waiting turn ends, and says so in
// the log. The caller ends the process.
void handleUserPromptSubmitEvent(const hook::HookInput& input);

}  // namespace voxbell::handlers
