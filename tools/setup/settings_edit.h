// Agents' settings and hooks files: adding and removing voxbell-hook's registrations without
// touching anything else.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"

namespace voxbell::setup {

// The margin a registration's time-out leaves beyond the hook's own wait: the agent cancels a
// hook at its time-out.
inline constexpr int kTimeoutMargin = 60;

struct HookCommand {
  std::string program;                 // absolute path of voxbell-hook
  std::vector<std::string> args = {};  // its own command line (--agent codex ...)
  bool execForm = true;                // "args": [...] (no shell) rather than a shell command line
  bool verbatim = false;    // shell form: `program` is already a command line, not quoted here
  bool namesEvent = false;  // each event's command line ends with --event <its name>
};

// One event the hook is registered for: its matcher ("" for none), and how long the hook may
// wait there for the user (0: it does not wait; the time-out is that plus kTimeoutMargin), with
// how the agent reads a time-out: the seconds it gives a hook without one, and the value from
// which it reads one as milliseconds (0: never).
struct EventSpec {
  std::string_view name;
  std::string_view matcher;
  int waits;
  int defaultTimeout = 600;
  int millisecondsFrom = 0;
  bool namesEvent = false;                  // its registration names it on the hook's command line
  std::string_view timeoutKey = "timeout";  // the member its time-out is written in
};

// The events the agent's row registers, each with its wait in seconds: as long as any prompt,
// `permissionWait` for a permission prompt (0: the agent's own), or the agent's turn's-end wait.
[[nodiscard]] std::vector<EventSpec> eventSpecs(const agents::AgentModel& agent,
                                                int permissionWait = 0);

// Tells whether a hook command's program is voxbell-hook. The default knows it by its file name;
// the setup tool also asks a program of another name (see voxbell-hook-setup).
using IsVoxbellHook = std::function<bool(const std::string& program)>;
[[nodiscard]] bool namedVoxbellHook(const std::string& program);

// One registration of voxbell-hook in a settings or hooks file.
struct Registration {
  std::string event;
  std::string program;
  std::vector<std::string> args;  // the hook's own arguments, unquoted
  std::string command;            // the whole command (and its arguments), as a line
  std::optional<std::string> matcher;
  std::optional<double> timeout;  // as written (the agent's unit); absent when none is set
};

// Parses a settings file's text (keys kept in order), with // and /* */ comments when the agent
// reads them. Returns nullopt with `error` naming the line and column when it is not a JSON object.
[[nodiscard]] std::optional<nlohmann::ordered_json> parseSettings(const std::string& text,
                                                                  std::string* error,
                                                                  bool comments = false);

// The settings with our registrations of `events` at the end of their events, laid out as
// `shape` says (with the members every file of the agent holds), any earlier ones of ours
// removed; every other member and hook kept in its place.
[[nodiscard]] nlohmann::ordered_json withRegistrations(nlohmann::ordered_json settings,
                                                       const HookCommand& hook,
                                                       const std::vector<EventSpec>& events,
                                                       const IsVoxbellHook& ours = namedVoxbellHook,
                                                       const agents::FileShape& shape = {});

// The settings without any of our registrations (in groups, or commands listed under their event
// directly); groups and events left empty by that are removed.
[[nodiscard]] nlohmann::ordered_json withoutRegistrations(
    nlohmann::ordered_json settings, const IsVoxbellHook& ours = namedVoxbellHook);

// Every registration of voxbell-hook in `settings`, in file order.
[[nodiscard]] std::vector<Registration> registrations(const nlohmann::ordered_json& settings,
                                                      const IsVoxbellHook& ours = namedVoxbellHook);

// The registrations of one file (a settings file, or a plugin's hooks file).
struct RegisteredIn {
  std::string file;
  std::vector<Registration> registrations;
};

// What is wrong with these registrations against `events` (one agent's), one sentence each,
// naming the file and the event: events not among them (the hook would take them for the end of
// a turn, or do nothing), waiting events without the time-out their wait needs, a matcher wider
// than the event's, a command line naming another event than its own (or none where the agent's
// events do not say which they are), an event registered more than once. Empty when all is well.
[[nodiscard]] std::vector<std::string> registrationProblems(const std::vector<RegisteredIn>& all,
                                                            const std::vector<EventSpec>& events);

// The text written to a settings file: two-space indentation, UTF-8, a final line feed.
[[nodiscard]] std::string settingsText(const nlohmann::ordered_json& settings);

// A program path quoted for a shell command line when it needs it.
[[nodiscard]] std::string shellQuoted(const std::string& path);

// True when a version (as the agent's `--version` prints it, "X.Y.Z ...") is `since` or later.
[[nodiscard]] bool versionAtLeast(const std::string& versionText, const unsigned (&since)[3]);

}  // namespace voxbell::setup
