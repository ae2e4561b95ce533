// The hook event an agent writes to standard input, decoded forgivingly member by member into one
// record for every agent; what only one agent sends stays in the event as received, for its row.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hook/agent.h"
#include "hook/markers.h"

namespace voxbell::hook {

struct ElicitationOption {
  std::string label;
  std::optional<std::string> description;
};

struct ElicitationQuestion {
  std::string question;
  std::optional<std::string> header;
  std::vector<ElicitationOption> options;
  std::optional<bool> multiSelect;
};

// One permission rule offered by Claude Code: its members (all strings), ordered by key.
using PermissionRule = std::vector<std::pair<std::string, std::string>>;

struct PermissionSuggestion {
  std::optional<std::string> type;
  std::optional<std::vector<PermissionRule>> rules;
  std::optional<std::string> behavior;
  std::optional<std::string> mode;  // a "setMode" suggestion's mode
  std::optional<std::string> tool;
};

struct ToolInputData {
  std::optional<std::vector<ElicitationQuestion>> questions;
  std::optional<std::string> question;
  std::optional<std::string> header;
  std::optional<std::vector<ElicitationOption>> options;
  std::optional<bool> multiSelect;
  std::optional<std::string> command;
  std::optional<std::string> description;
  // The folder a command runs in when not the session's (Qwen Code's shell tool).
  std::optional<std::string> directory;
  // A unified diff of the change, where the agent gives one instead of old and new strings.
  std::optional<std::string> diff;
  std::optional<std::string> filePath;
  std::optional<std::string> oldString;
  std::optional<std::string> newString;
  std::optional<std::string> content;
  std::optional<std::string> pattern;
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> query;
  std::optional<std::map<std::string, std::string>> answers;
};

struct HookInput {
  std::string sessionId;
  std::optional<std::string> transcriptPath;
  std::string cwd;
  std::optional<bool> stopHookActive;
  std::optional<std::string> hookEventName;
  std::optional<std::string> message;
  std::optional<std::string> notificationType;
  std::string toolName;
  std::optional<ToolInputData> toolInput;
  std::optional<std::vector<PermissionSuggestion>> permissionSuggestions;
  std::optional<std::string> permissionMode;
  std::optional<std::string> lastAssistantMessage;
  // The id of the tool call a PreToolUse event is about.
  std::optional<std::string> toolUseId;
  // A subagent's event: which one ("agent_id") and what kind ("agent_type").
  std::optional<std::string> agentId;
  std::optional<std::string> agentType;
  // The prompt of a UserPromptSubmit event.
  std::optional<std::string> prompt;
  // The whole event as received: what only one agent sends is read from it by that agent's row.
  nlohmann::json event;
  // Not decoded: set by the entry point from the hook's command line. The agent's traits are its
  // row's (agents/); a default-built event names no agent.
  AgentTraits agent = {};
  int permissionWaitSeconds = 0;   // how long a permission prompt waits; 0 for the default
  bool askWhenUnattended = false;  // put prompts to the user in scripted runs too
  // What the session's markers held when this run began (set by the entry point for an event
  // that may ask the user, not decoded): what the session marks later is news to this run.
  std::optional<SessionMarks> seen;
  // The "tool_input" object exactly as received, for echoing it back; absent when it was not an
  // object or is nested too deeply to be written safely.
  std::optional<nlohmann::json> rawToolInput;
};

// The member names an agent writes its events with (its row's; every name "" for none).
struct InputKeys {
  std::string_view session = "session_id";
  std::string_view transcript = "transcript_path";
  std::string_view cwd = "cwd";
  std::string_view stopHookActive = "stop_hook_active";
  std::string_view event = "hook_event_name";
  std::string_view message = "message";
  std::string_view notificationType = "notification_type";
  std::string_view tool = "tool_name";
  // The tool's input; an agent that names it differently at some events gives the other name too.
  std::string_view toolInput = "tool_input";
  std::string_view toolInputElsewhere = "";
  std::string_view suggestions = "permission_suggestions";
  std::string_view permissionMode = "permission_mode";
  std::string_view lastAssistantMessage = "last_assistant_message";
  std::string_view toolUseId = "tool_use_id";
  std::string_view agentId = "agent_id";
  std::string_view agentType = "agent_type";
  std::string_view prompt = "prompt";
};

// Decodes an event written with `keys`. Returns nullopt only when `bytes` are not JSON or the
// top level is not an object; every other defect leaves a member at its default. `now` gives the
// fallback session id.
[[nodiscard]] std::optional<HookInput> decodeHookInput(std::string_view bytes, long long now,
                                                       const InputKeys& keys = {});

// A string member of the event as received (`HookInput::event`); nullopt when absent or not a
// string.
[[nodiscard]] std::optional<std::string> eventString(const HookInput& input, std::string_view key);

// Decodes a "tool_input" object; nullopt when it is not an object or any member is unusable.
[[nodiscard]] std::optional<ToolInputData> decodeToolInput(const nlohmann::json& value);

// Decodes one multiple-choice question; nullopt when a required member is missing or mistyped.
[[nodiscard]] std::optional<ElicitationQuestion> decodeElicitationQuestion(
    const nlohmann::json& value);

// The questions a tool input asks: its non-empty "questions" list, else its single non-empty
// "question"; nullopt when it asks none.
[[nodiscard]] std::optional<std::vector<ElicitationQuestion>> elicitationQuestions(
    const ToolInputData& input);

// JSON objects for the app, members in the order question, header, options, multiSelect (absent
// members left out).
[[nodiscard]] nlohmann::ordered_json encodeElicitationQuestion(const ElicitationQuestion& q);
[[nodiscard]] nlohmann::ordered_json encodeElicitationOption(const ElicitationOption& o);

}  // namespace voxbell::hook
