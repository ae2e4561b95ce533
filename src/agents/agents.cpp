/*
 * Finds an agent's constant row and drives one hook event through it. An event goes through
 * dispatchRowFor to pick a table row, then handle, which works out the time limit and runs the
 * row's prompt or its act. The lookups keep no state and branch on no particular agent.
 */
#include "agents/agents.h"

#include <iterator>

#include "bridge/wait.h"
#include "hook/log.h"

namespace voxbell::agents {

using hook::log;

// The rows, each in its agent's file.
extern const AgentModel kClaudeCode;
extern const AgentModel kCodex;
extern const AgentModel kQwenCode;
extern const AgentModel kCopilotCli;

namespace {

// Addresses of extern objects are constant expressions, so this list needs no set-up at run time.
constexpr const AgentModel* kAgents[] = {&kClaudeCode, &kCodex, &kQwenCode, &kCopilotCli};

}  // namespace

std::span<const AgentModel* const> all() { return kAgents; }

const AgentModel* named(std::string_view name) {
  for (const AgentModel* agent : kAgents) {
    // Without the empty check, an empty name would equal Codex's unset alsoNamed and select Codex.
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

void skipNotification(const hook::HookInput& input, const handlers::Asking&) {
  log("Notification type: " + input.notificationType.value_or("nil") + ", skipping");
}

void skipUnhandledEvent(const hook::HookInput& input, const handlers::Asking&) {
  log("Event " + input.hookEventName.value_or("nil") + " of " +
      std::string(input.agent.displayName) + " needs nothing, skipping");
}

std::string_view canonicalToolName(const AgentModel& model, std::string_view name) {
  for (const auto& tool : model.toolNames) {
    if (tool.own == name) return tool.canonical;
  }
  // The result may view the caller's own string, so it must not outlive it.
  return name;
}

int waitSeconds(const AgentModel& model, Waits waits, int permissionWait) {
  int seconds = 0;
  switch (waits) {
    case Waits::no:
      return 0;
    case Waits::forAnswer:
      break;
    case Waits::forPermission:
      seconds = permissionWait > 0 ? permissionWait : model.traits.permissionWait;
      break;
    case Waits::forTurnEnd:
      seconds = model.traits.turnEndWait;
      break;
  }
  // Claude Code's permissionWait of 0 ends up here as the poll limit; Copilot CLI's 120 stays,
  // unless --permission-wait gives, say, 45.
  return seconds > 0 ? seconds : bridge::kPollTimeLimit;
}

int timeLimitOf(const AgentModel& model, std::string_view event, int permissionWait) {
  for (const auto& e : model.registration.events) {
    // An event registered with Waits::no is passed over, so it gets the poll limit, not 0.
    if (e.event == event && e.waits != Waits::no) {
      return waitSeconds(model, e.waits, permissionWait);
    }
  }
  return bridge::kPollTimeLimit;
}

void handle(const AgentModel& model, const DispatchRow& row, const hook::HookInput& input) {
  // Compared by address: pass the reference dispatchRowFor returned, since a copied row would not
  // be recognised.
  if (&row == &model.unknownEvent && row.prompt != nullptr) {
    log("Unknown event, handled as a " + std::string(row.prompt->name));
  }
  handlers::Asking asking{row.route, row.form,
                          timeLimitOf(model, row.event, input.permissionWaitSeconds),
                          &model.readers};
  if (row.prompt != nullptr) {
    row.prompt->ask(input, asking);
  } else if (row.act != nullptr) {
    row.act(input, asking);
  }
}

const DispatchRow& dispatchRowFor(const AgentModel& model, const hook::HookInput& input) {
  if (input.hookEventName) {
    for (const auto& row : model.events) {
      // A row with an empty tool hides later rows of its event, so rows naming a tool must come
      // first.
      if (row.event == *input.hookEventName && (row.tool.empty() || row.tool == input.toolName)) {
        return row;
      }
    }
  }
  return model.unknownEvent;
}

}  // namespace voxbell::agents
