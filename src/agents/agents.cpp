/*
 * Looks up agents by name and picks the handler row for an event. Both lookups are linear scans
 * over constant tables, so the references and pointers handed out stay valid for the whole run. An
 * unknown name gives nullptr, whereas an unmatched event still gets a row, the model's fallback.
 * The small handlers at hand either log and return or pass the event on to the stop handler.
 */
#include "agents/agents.h"

#include <iterator>

#include "handlers/stop.h"
#include "hook/log.h"

namespace voxbell::agents {

using hook::log;

// The rows, each in its agent's file.
extern const AgentModel kClaudeCode;
extern const AgentModel kCodex;
extern const AgentModel kQwenCode;

namespace {

constexpr const AgentModel* kAgents[] = {&kClaudeCode, &kCodex, &kQwenCode};

}  // namespace

std::span<const AgentModel* const> all() { return kAgents; }

const AgentModel* named(std::string_view name) {
  for (const AgentModel* agent : kAgents) {
    // Without the empty check, an empty name would match the first agent that has no second name.
    if (agent->traits.name == name || (!name.empty() && agent->alsoNamed == name)) return agent;
  }
  return nullptr;
}

const AgentModel& defaultAgent() { return kClaudeCode; }

bool takesPermissionWait(const AgentModel& agent) {
  for (const auto& e : agent.registration.events) {
    if (e.waits == Waits::forPermission) return true;
  }
  return false;
}

void skipNotification(const hook::HookInput& input) {
  log("Notification type: " + input.notificationType.value_or("nil") + ", skipping");
}

void handleUnknownEvent(const hook::HookInput& input) {
  log("Unknown event, defaulting to Stop handler");
  handlers::handleStopEvent(input);
}

void skipUnhandledEvent(const hook::HookInput& input) {
  log("Event " + input.hookEventName.value_or("nil") + " of " +
      std::string(input.agent.displayName) + " needs nothing, skipping");
}

const DispatchRow& dispatchRowFor(const AgentModel& model, const hook::HookInput& input) {
  if (input.hookEventName) {
    for (const auto& row : model.events) {
      // The first match wins, so a row for one tool must stand before the same event's row with an
      // empty tool, or it is never reached.
      if (row.event == *input.hookEventName && (row.tool.empty() || row.tool == input.toolName)) {
        return row;
      }
    }
  }
  return model.unknownEvent;
}

}  // namespace voxbell::agents
