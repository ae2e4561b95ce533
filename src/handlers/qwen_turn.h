// Qwen Code's turn's end and what ends a waiting prompt there: a prompt the user typed, the
// session's end. Qwen Code holds a prompt typed while a turn's end waits in its terminal and tells
// no hook of it until the hook ends, so its turn's end waits only the agent's turn's-end wait.
#pragma once

#include "hook/input.h"

namespace voxbell::handlers {

// What Qwen Code gives as the last reply of a turn that ended without words.
inline constexpr const char* kQwenNoReply = "[no response text]";

// The reply of the event (none when it is kQwenNoReply) relayed as every agent's, for at most
// the agent's turn's-end wait: words go back as the block reason, which Qwen Code sends on as the
// user's message. Its own continuation's turn's end is read out too (Qwen Code caps a run of
// blocks itself). Returns when done.
void handleQwenStopEvent(const hook::HookInput& input);

// A prompt the user typed ("submitted_prompt" present) ends the session's waiting prompts, as in
// every agent. The other sends Qwen Code reports as prompts (an empty one with each tool result,
// the block reason of the hook's own continuation) are nobody's typing: nothing happens.
void handleQwenUserPromptSubmit(const hook::HookInput& input);

// The session ended: its waiting prompts end and what the app shows of it is withdrawn.
void handleQwenSessionEnd(const hook::HookInput& input);

}  // namespace voxbell::handlers
