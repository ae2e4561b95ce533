// Each agent's event model: which handler takes which of its events, and how to tell that nobody
// is there to answer. The handlers themselves are shared where the behaviour is the same.
#pragma once

#include <span>
#include <string_view>

#include "hook/attendance.h"
#include "hook/input.h"

namespace voxbell::agents {

using Handler = void (*)(const hook::HookInput&);

// One row of a dispatch table. An empty `tool` matches every tool name.
struct DispatchRow {
  std::string_view event;
  std::string_view tool;
  Handler handler;
};

struct AgentModel {
  hook::Agent agent;
  std::span<const DispatchRow> rows;  // tried from the top; the first match wins
  DispatchRow unknownEvent;           // for an event no row names (or none at all)
  // Whether the session is unattended (a scripted run), read from the event and the run.
  hook::Attendance (*attendance)(const hook::HookInput& input);
};

[[nodiscard]] const AgentModel& claudeCode();
[[nodiscard]] const AgentModel& codex();
[[nodiscard]] const AgentModel& modelOf(hook::Agent agent);

// The row that handles `input` (the model's unknown-event row when no row names its event).
[[nodiscard]] const DispatchRow& dispatchRowFor(const AgentModel& model,
                                                const hook::HookInput& input);

// Handlers of rows that are no handler's own.
void skipNotification(const hook::HookInput& input);
void handleUnknownEvent(const hook::HookInput& input);  // Claude Code: the end of a turn
void skipUnhandledEvent(const hook::HookInput& input);  // Codex: nothing to do

}  // namespace voxbell::agents
