// What every layer may read of the agent that started the hook. The values are each agent's own,
// in its row (agents/); nothing here names an agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::hook {

// What "always" may grant.
enum class AlwaysPolicy {
  // The rules the agent offers with the request, remembered and handed back to it for the session.
  offeredRules,
  // Exactly the command asked about, remembered by the hook alone (the agent takes no rules).
  exactCommand,
};

// Where the agent writes each prompt the moment it is typed, hooks running or not: a file of one
// JSON object a line, naming the prompt's session in `sessionKey`, which the agent may trim from
// the front. An agent that tells the hook of typed prompts otherwise has none.
struct PromptLog {
  std::string (*path)() = nullptr;  // null: none
  std::string_view sessionKey;
};

struct AgentTraits {
  std::string_view name;         // as --agent takes it and the app's inbox records give it
  std::string_view displayName;  // as the user reads it: "Claude Code", "Codex", "Qwen Code"
  // An agent that takes no rules from a hook keeps "always" to exactly the command, in the hook.
  AlwaysPolicy always = AlwaysPolicy::exactCommand;
  // Seconds a permission prompt waits for a spoken answer unless the registration says otherwise
  // (--permission-wait); 0: as long as any prompt.
  int permissionWait = 0;
  // Seconds a turn's end waits for a spoken answer; 0: as long as any prompt. An agent that holds a
  // prompt typed meanwhile from its hooks until the hook ends is answered in its terminal only
  // after that.
  int turnEndWait = 0;
  // The session's title as the agent shows it; nullopt when it has none. Null: never any.
  std::optional<std::string> (*sessionTitle)(const std::string& sessionId,
                                             const std::string& cwd) = nullptr;
  // Followed while a prompt waits: a prompt of the session typed meanwhile ends the wait.
  PromptLog promptLog = {};
  // The agent shows what a hook writes to standard error in its chat, even when the hook ends
  // with status 0: the hook's log lines then go to the log file only.
  bool showsStandardError = false;
};

}  // namespace voxbell::hook
