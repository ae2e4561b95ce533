// Which coding agent started the hook: its events, files and decisions differ.
#pragma once

#include <optional>
#include <string_view>

namespace voxbell::hook {

enum class Agent { claudeCode, codex };

// The agent's name as the app's inbox records give it, and as `--agent` takes it:
// "claude-code", "codex".
[[nodiscard]] constexpr std::string_view agentName(Agent agent) {
  return agent == Agent::codex ? "codex" : "claude-code";
}

// The agent of a name (agentName's, or "claude"); nullopt for any other.
[[nodiscard]] constexpr std::optional<Agent> agentNamed(std::string_view name) {
  if (name == "codex") return Agent::codex;
  if (name == "claude-code" || name == "claude") return Agent::claudeCode;
  return std::nullopt;
}

}  // namespace voxbell::hook
