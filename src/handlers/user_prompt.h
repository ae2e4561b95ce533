// Events that put nothing up but end what waits: a prompt typed in the agent's own terminal makes
// whatever the app still shows for the session obsolete, and so are the session's hooks that still
// wait for a spoken answer; so does the session's end.
#pragma once

#include "handlers/kind.h"

namespace voxbell::handlers {

// Records the typed prompt (the session's waiting hooks that started before it end at once) and
// withdraws what the app shows for the session; logs nothing itself. A background task's
// notification (which nobody typed) only ends the session's waiting turn ends, and says so in
// the log.
void markTypedPrompt(const hook::HookInput& input, const Asking& asking);

// The session ended: its waiting prompts end and what the app shows of it is withdrawn.
void endSession(const hook::HookInput& input, const Asking& asking);

}  // namespace voxbell::handlers
