// One row per agent: everything the hook, the setup tool and the stand-in know of it. The hook
// dispatches its events by the row, the setup tool registers and checks the hook by it, the
// stand-in names the agent by it; none of them branches on an agent. Adding an agent is its file
// here (its row), its place in the list in agents.cpp, and handlers only where its events differ.
// The rows are constant data: reading one costs the hook nothing at start.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "handlers/kind.h"
#include "hook/agent.h"
#include "hook/attendance.h"
#include "hook/input.h"
#include "hook/output.h"

namespace voxbell::agents {

using handlers::AnswerRoute;

// One row of a dispatch table: what the event puts in front of the user (its prompt kind, or
// nothing), how the answer goes back (the route, in the agent's form at this event), and for an
// event without a prompt what it does. An empty `tool` matches every tool; tools are named as the
// row's tool names read them (Claude Code's names).
struct DispatchRow {
  std::string_view event;
  std::string_view tool;
  const handlers::PromptKind* prompt = nullptr;  // nullptr: nothing is put up
  AnswerRoute route = AnswerRoute::nothing;
  hook::AnswerForm form = nullptr;  // the decision as the agent takes it here; nullptr: none
  handlers::Act act = nullptr;      // without a prompt: what the event does (nullptr: nothing)
};

// One of the agent's tools under the name the hook reads it by (Claude Code's), so that a request
// reads as there, a question or plan is known as one, and "always" keeps a shell command.
struct ToolName {
  std::string_view own;
  std::string_view canonical;
};

// How long the hook may wait for the user at an event it is registered for: not at all, as long
// as any prompt waits, as long as a permission prompt waits (--permission-wait, else the agent's
// permissionWait), or as long as a turn's end waits (the agent's turnEndWait, else as any prompt).
enum class Waits { no, forAnswer, forPermission, forTurnEnd };

// One event the hook is registered for, with its matcher ("" for none).
struct RegisteredEvent {
  std::string_view event;
  std::string_view matcher;
  Waits waits;
};

// How the agent runs a hook command: without a shell from a version on, always through one, or
// without one in every version.
enum class CommandForm { execFromVersion, shellOnly, execAlways };

// How the agent's registrations file lays a hook out.
struct FileShape {
  // Under each event, groups {"matcher", "hooks": [commands]}; else the commands themselves.
  bool grouped = true;
  // The member that names the program of an exec-form command ("args" beside it).
  std::string_view programKey = "command";
  std::string_view timeoutKey = "timeout";  // the member of a command's time-out
  // Members every registrations file holds, as a JSON object's text ("" for none).
  std::string_view fileMembers = "";
  // The file is the hook's own: removed once nothing of ours is left in it.
  bool ownsFile = false;
};

// Where the choice to ask by voice in scripted runs is kept: in the registrations file's
// environment (VOXBELL_UNATTENDED), or on the hook's command line (--unattended ask).
enum class UnattendedChoice { settingsEnvironment, hookArgument };

// The scopes of an agent that keeps hooks for its user only.
inline constexpr std::string_view kUserScope[] = {"user"};

// How the hook is registered with the agent, and how its registrations are checked.
struct Registration {
  std::span<const std::string_view> scopes;  // --scope values; the first is the default
  // The registrations file of one of `scopes` (called for those only).
  std::string (*file)(std::string_view scope);
  std::string_view fileLabel;  // what status calls it: "settings", "hooks"
  // The scope whose file is shared with others, so that its absolute path of the hook is worth
  // a warning ("" for none).
  std::string_view sharedScope = "";
  std::span<const RegisteredEvent> events;
  // Seconds after which the agent cancels a hook whose registration sets no time-out.
  int defaultTimeout;
  // A time-out of this many or more the agent reads as milliseconds (0: always seconds).
  int millisecondsFrom = 0;
  CommandForm form = CommandForm::shellOnly;
  // The agent's program, asked for its version to choose the form, and where it is looked for
  // ("~/" stands for the home folder); the first version that runs hooks without a shell.
  std::string_view program = "";
  std::span<const std::string_view> programPlaces = {};
  unsigned execFormSince[3] = {0, 0, 0};
  UnattendedChoice unattended = UnattendedChoice::hookArgument;
  std::string_view scriptedRuns;  // the agent's scripted runs, as status names them
  // Below the home folder: where plugins keep hooks files that may register the hook ("" none).
  std::string_view pluginsFolder = "";
  // Beside the registrations file: where the agent keeps the user's trust of hooks, as
  // "<registrations file>:<event>…" keys ("" when it runs every registered hook).
  std::string_view trustFile = "";
  std::string_view untrusted = "";  // status's advice when the hooks are not trusted
  std::string_view afterInstall;    // what install says once the file is written
  // Whether the agent reads its registrations file with // and /* */ comments in it.
  bool readsComments = false;
  // Whether each registration names its event on the hook's command line (--event NAME): the
  // agent's events do not say which event they are.
  bool namesEvent = false;
  FileShape shape = {};
};

struct AgentModel {
  hook::AgentTraits traits;
  std::string_view alsoNamed = "";           // another name --agent takes ("" for none)
  hook::InputKeys inputKeys = {};            // the member names of its events
  std::span<const ToolName> toolNames = {};  // its tools that have names of their own
  std::span<const DispatchRow> events;       // tried from the top; the first match wins
  DispatchRow unknownEvent;                  // for an event no row names (or none at all)
  handlers::AgentReaders readers;  // what the prompt kinds read of its own files and events
  // Whether the session is unattended (a scripted run), read from the event and the run.
  hook::Attendance (*attendance)(const hook::HookInput& input);
  Registration registration;
};

// Every agent, in the order help and status list them.
[[nodiscard]] std::span<const AgentModel* const> all();

// The agent of a name (its traits' name or the other name it takes); nullptr for another.
[[nodiscard]] const AgentModel* named(std::string_view name);

// The agent when none is named, on the hook's command line or the setup tool's: Claude Code,
// whose registrations (and plugin) were written before the hook took --agent.
[[nodiscard]] const AgentModel& defaultAgent();

// True when one of the agent's registered events waits as long as a permission prompt: it then
// takes --permission-wait.
[[nodiscard]] bool takesPermissionWait(const AgentModel& agent);

// The name the hook reads the agent's tool `name` by: its row's canonical name, else `name`.
[[nodiscard]] std::string_view canonicalToolName(const AgentModel& model, std::string_view name);

// The row that handles `input`, whose tool is named canonically (the model's unknown-event row
// when no row names its event).
[[nodiscard]] const DispatchRow& dispatchRowFor(const AgentModel& model,
                                                const hook::HookInput& input);

// Seconds the hook may wait for the user at an event registered to wait so: 0 for Waits::no;
// for a permission prompt `permissionWait` (the registration's --permission-wait) when set, else
// the agent's; for a turn's end the agent's turn's-end wait; any of them, when 0, as long as any
// prompt (bridge::kPollTimeLimit).
[[nodiscard]] int waitSeconds(const AgentModel& model, Waits waits, int permissionWait = 0);

// How long a prompt of the event waits: as its registration says (waitSeconds), as long as any
// prompt for an event the agent is not registered for.
[[nodiscard]] int timeLimitOf(const AgentModel& model, std::string_view event,
                              int permissionWait = 0);

// Handles the event by its row: the prompt kind asks, or the event's act runs. Returns when
// done; the caller ends the process.
void handle(const AgentModel& model, const DispatchRow& row, const hook::HookInput& input);

// True when every registered event of the model has a row of its own: an event registered but
// not handled would reach the unknown-event row. Checked at compile time for each row.
[[nodiscard]] constexpr bool registeredEventsAreHandled(
    std::span<const DispatchRow> events, std::span<const RegisteredEvent> registered) {
  for (const auto& r : registered) {
    bool handled = false;
    for (const auto& e : events) handled = handled || e.event == r.event;
    if (!handled) return false;
  }
  return true;
}

// Acts of events that need nothing: logged and left.
void skipNotification(const hook::HookInput& input, const handlers::Asking& asking);
void skipUnhandledEvent(const hook::HookInput& input, const handlers::Asking& asking);

}  // namespace voxbell::agents
