#include "agents/agents.h"

#include "handlers/stop.h"
#include "hook/log.h"

namespace voxbell::agents {

using hook::log;

void skipNotification(const hook::HookInput& input) {
  log("Notification type: " + input.notificationType.value_or("nil") + ", skipping");
}

void handleUnknownEvent(const hook::HookInput& input) {
  log("Unknown event, defaulting to Stop handler");
  handlers::handleStopEvent(input);
}

void skipUnhandledEvent(const hook::HookInput& input) {
  log("Event " + input.hookEventName.value_or("nil") + " of " +
      std::string(hook::agentName(input.agent)) + " needs nothing, skipping");
}

const AgentModel& modelOf(hook::Agent agent) {
  return agent == hook::Agent::codex ? codex() : claudeCode();
}

const DispatchRow& dispatchRowFor(const AgentModel& model, const hook::HookInput& input) {
  if (input.hookEventName) {
    for (const auto& row : model.rows) {
      if (row.event == *input.hookEventName && (row.tool.empty() || row.tool == input.toolName)) {
        return row;
      }
    }
  }
  return model.unknownEvent;
}

}  // namespace voxbell::agents
