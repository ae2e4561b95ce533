// The hook event that Claude Code writes to standard input, decoded forgivingly member by member.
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
  // What the user submitted, when the agent says so (Qwen Code: absent on sends nobody typed).
  std::optional<std::string> submittedPrompt;
  // The turn an event belongs to (Codex).
  std::optional<std::string> turnId;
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

// Decodes an event. Returns nullopt only when `bytes` are not JSON or the top level is not an
// object; every other defect leaves a member at its default. `now` gives the fallback session id.
[[nodiscard]] std::optional<HookInput> decodeHookInput(std::string_view bytes, long long now);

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
