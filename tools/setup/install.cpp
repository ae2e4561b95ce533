// Registering the hook with an agent, and the disable flags.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "entry.h"
#include "hook/attendance.h"
#include "hook/scratch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"
#include "setup/setup.h"
#include "text/text.h"
#include "version.h"

namespace voxbell::setup {

using nlohmann::ordered_json;

// Prints to stderr and hands the status back, so that a caller can report and leave in one
// statement: return fail(...).
int fail(const std::string& message, int status) {
  std::fprintf(stderr, "voxbell-hook-setup: %s\n", message.c_str());
  return status;
}

namespace {

void warn(const std::string& message) {
  std::fprintf(stderr, "voxbell-hook-setup: warning: %s\n", message.c_str());
}

// voxbell-hook beside this program, else the one on the PATH (as found there: a link put on the
// PATH is meant to stay); "" when there is none.
std::string defaultHookPath() {
  if (std::string self = platform::executablePath(); !self.empty()) {
    std::string beside = self.substr(0, self.rfind('/') + 1) + "voxbell-hook";
    if (platform::isExecutableFile(beside)) return beside;
  }
  return platform::findOnPath("voxbell-hook");
}

// The hook to register: --hook's (links resolved) or the default; nullopt, with the mistake
// printed, for a file that is not voxbell-hook: a registration of another program would be one
// that status and uninstall cannot tell from the user's own hooks.
std::optional<std::string> chosenHook(const Options& o) {
  if (o.hook.empty()) {
    std::string hook = defaultHookPath();
    if (hook.empty()) {
      fail("no voxbell-hook beside this program or on the PATH: name it with --hook PATH", 1);
      return std::nullopt;
    }
    return hook;
  }
  std::string hook = platform::realPath(o.hook).value_or("");
  if (hook.empty()) {
    fail("--hook " + o.hook + ": no such file", 1);
  } else if (!platform::isExecutableFile(hook)) {
    fail(hook + " is not an executable file", 1);
  } else if (!isVoxbellHook(hook)) {
    fail(
        "--hook " + o.hook + " is not voxbell-hook (a wrapper or another program): status and " +
            "uninstall could not tell its registrations from your own hooks. Name the hook itself.",
        1);
  } else {
    return hook;
  }
  return std::nullopt;
}

// The build tree `path` lies in (the folder above it that holds CMakeCache.txt), or "".
std::string buildTreeOf(const std::string& path) {
  for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    std::string dir = path.substr(0, slash);
    if (platform::pathExists(dir + "/CMakeCache.txt")) return dir;
  }
  return "";
}

// A hook in a build tree lasts only as long as the tree: once it is removed every turn of the
// agent reports a failed hook.
void warnAboutBuildTree(const Options& o, const std::string& hook) {
  std::string tree = buildTreeOf(hook);
  if (tree.empty()) return;
  std::string agent =
      o.agent == &agents::defaultAgent() ? "" : " --agent " + std::string(o.agent->traits.name);
  warn(hook + " lies in the build tree " + tree +
       ": the agent runs it from there, and each of its turns reports a failed hook once that "
       "folder is removed. Install the programs where they last and register that hook:\n"
       "  cmake --install " +
       tree + " --prefix ~/.local && ~/.local/bin/voxbell-hook-setup install" + agent);
}

// An enabled plugin that registers the hook too would run it, and ask, twice for each event.
void warnAboutPlugins(const agents::Registration& reg) {
  if (reg.pluginsFolder.empty()) return;
  for (const auto& p : installedPlugins(reg)) {
    auto hooks =
        parseSettings(platform::readFile(p.root + "/hooks/hooks.json").value_or(""), nullptr);
    if (!hooks || registrations(*hooks, isVoxbellHook).empty() ||
        pluginEnabled(reg, p.id) != true) {
      continue;
    }
    warn("the plugin " + p.id + " registers the hook for the same events: each event would run " +
         "it, and ask you, twice. Keep one: claude plugin disable " + p.id +
         ", or voxbell-hook-setup uninstall.");
  }
}

// The agent's program: on the PATH, else in the places its row names; "" when not found.
std::string findProgram(const agents::Registration& r) {
  if (!r.program.empty()) {
    if (std::string onPath = platform::findOnPath(std::string(r.program)); !onPath.empty()) {
      return onPath;
    }
  }
  std::string home = platform::homeDirectory();
  for (std::string_view place : r.programPlaces) {
    std::string path =
        place.substr(0, 2) == "~/" ? platform::joinPath(home, place.substr(2)) : std::string(place);
    if (platform::isExecutableFile(path)) return path;
  }
  return {};
}

// Taking the array by reference fixes its length at three; {2, 1, 0} gives "2.1.0".
std::string versionText(const unsigned (&v)[3]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// Exec form or shell form, and why.
std::pair<bool, std::string> chooseForm(const Options& o, const agents::AgentModel& agent) {
  const agents::Registration& r = agent.registration;
  std::string name(agent.traits.displayName);
  if (r.form == agents::CommandForm::shellOnly)
    return {false, name + " runs hooks through a shell"};
  if (o.form == Form::exec) return {true, "asked for with --exec-form"};
  if (o.form == Form::shell) return {false, "asked for with --shell-form"};
  if (r.form == agents::CommandForm::execAlways)
    return {true, name + " runs hooks without a shell"};
  std::string since = versionText(r.execFormSince);
  std::string program = findProgram(r);
  if (program.empty()) {
    return {false, "no " + name + " found to ask whether it runs hooks without a shell (" + since +
                       " and later do; --exec-form to choose that)"};
  }
  auto version = platform::runCapturingOutput(program, {"--version"});
  std::string shown = version ? std::string(text::trimWhitespaceAndNewlines(*version)) : "";
  if (version && versionAtLeast(*version, r.execFormSince)) {
    return {true, name + " " + shown + " (" + program + ") runs hooks without a shell"};
  }
  return {false, name + " " + (shown.empty() ? std::string("of unknown version") : shown) + " (" +
                     program + ") runs hooks through a shell (" + since + " and later do not)"};
}

// Keeps voice in scripted runs through the settings' environment, or stops it.
void setUnattended(ordered_json& settings, Unattended choice) {
  if (choice == Unattended::unchanged) return;
  if (choice == Unattended::ask) {
    // An "env" that is missing or not an object is replaced by an empty one, since the variable
    // can only be set inside an object. Other variables in an existing object stay.
    if (!settings.contains("env") || !settings["env"].is_object())
      settings["env"] = ordered_json::object();
    settings["env"][hook::kUnattendedVariable] = hook::kUnattendedAsk;
    return;
  }
  auto env = settings.find("env");
  if (env == settings.end() || !env->is_object()) return;
  env->erase(hook::kUnattendedVariable);
  // Dropping an emptied "env" keeps the removal from leaving an empty object in the user's
  // settings.
  if (env->empty()) settings.erase("env");
}

// The hook's own arguments for the agent's registrations: its name, its permission wait when it
// takes one, and the choice for scripted runs when the command line keeps it (an earlier choice
// stays unless the options change it).
HookArguments hookArguments(const Options& o, const ordered_json& settings) {
  const agents::AgentModel& agent = *o.agent;
  HookArguments args;
  args.agent = &agent;
  if (agents::takesPermissionWait(agent)) {
    // Zero means the option was not given, because the command line accepts nothing under 5; the
    // agent's own default then applies.
    args.permissionWaitSeconds =
        o.permissionWait > 0 ? o.permissionWait : agent.traits.permissionWait;
  }
  if (agent.registration.unattended == agents::UnattendedChoice::hookArgument) {
    args.askWhenUnattended = o.unattended == Unattended::ask;
    // With no choice on this command line, one existing registration that asks is enough to keep
    // asking. This is why `settings` has to be the content from before the update.
    if (o.unattended == Unattended::unchanged) {
      for (const auto& r : registrations(settings, isVoxbellHook)) {
        args.askWhenUnattended =
            args.askWhenUnattended || parseHookArguments(r.args).askWhenUnattended;
      }
    }
  }
  return args;
}

// The registrations of the hook for the agent, with the command line its options give.
ordered_json registered(const Options& o, const ordered_json& settings, const std::string& hook) {
  const agents::AgentModel& agent = *o.agent;
  auto ours = [&hook](const std::string& program) {
    return program == hook || isVoxbellHook(program);
  };
  auto [exec, why] = chooseForm(o, agent);
  std::printf("form: %s (%s)\n", exec ? "exec, without a shell" : "shell", why.c_str());
  const agents::Registration& r = agent.registration;
  if (!r.sharedScope.empty() && o.scope == r.sharedScope) {
    warn("the " + std::string(r.fileLabel) + " name " + hook +
         ", a path on this machine: whoever shares the " + std::string(r.sharedScope) +
         " scope needs the hook at the same place");
  }
  HookArguments args = hookArguments(o, settings);
  ordered_json updated =
      withRegistrations(settings, {hook, hookArgumentList(args), exec, false, r.namesEvent},
                        eventSpecs(agent, args.permissionWaitSeconds), ours, r.shape);
  if (r.unattended == agents::UnattendedChoice::settingsEnvironment) {
    setUnattended(updated, o.unattended);
  }
  return updated;
}

// The file a write of `path` changes: the file a symbolic link there leads to (a dotfile manager's
// link stays a link), else `path` itself.
std::string writtenPath(const std::string& path) {
  if (!platform::isSymbolicLink(path)) return path;
  return platform::realPath(path).value_or(path);
}

// Writes `updated` over the file (with a backup of what was there when `backup`), or shows it
// (--dry-run).
int writeSettings(const Options& o, const std::string& path,
                  const std::optional<std::string>& existing, const ordered_json& settings,
                  const ordered_json& updated, bool backup = true) {
  if (updated == settings && existing) {
    std::printf("%s: already up to date, nothing changed\n", path.c_str());
    return 0;
  }
  for (const auto& r : registrations(settings, isVoxbellHook)) {
    std::printf("- %s: %s\n", r.event.c_str(), r.command.c_str());
  }
  for (const auto& r : registrations(updated, isVoxbellHook)) {
    std::printf("+ %s: %s\n", r.event.c_str(), r.command.c_str());
  }
  std::string text = settingsText(updated);
  if (o.dryRun) {
    std::printf("would write %s:\n%s", path.c_str(), text.c_str());
    return 0;
  }
  std::string target = writtenPath(path);
  std::string error;
  if (!platform::createDirectories(target.substr(0, target.rfind('/')), &error)) {
    return fail(error, 1);
  }
  unsigned mode = platform::permissionBits(target).value_or(0644);
  backup = backup && existing;
  if (backup && !platform::writeFileAtomic(path + ".voxbell-backup", *existing, &error, mode)) {
    return fail("cannot write a backup: " + error + "; nothing was changed", 1);
  }
  if (!platform::writeFileAtomic(target, text, &error, mode)) {
    return fail("cannot write " + target + ": " + error, 1);
  }
  std::printf("wrote %s%s%s\n", path.c_str(),
              target == path ? "" : (" (through its link, into " + target + ")").c_str(),
              backup ? (" (the previous version is in " + path + ".voxbell-backup)").c_str() : "");
  return 0;
}

// Reads the registrations file: its text (nullopt when there is none) and its settings; a
// status when it cannot be used. Comments the agent reads are shown by --dry-run, but never
// written over: rewriting the file would lose them.
std::variant<int, std::pair<std::optional<std::string>, ordered_json>> readSettings(
    const Options& o, const std::string& path) {
  auto existing = platform::readFile(path);
  if (!existing && platform::pathExists(path)) return fail("cannot read " + path, 1);
  ordered_json settings = ordered_json::object();
  if (existing && !existing->empty()) {
    std::string error;
    auto parsed = parseSettings(*existing, &error);
    bool comments = o.agent->registration.readsComments;
    if (!parsed && comments && (parsed = parseSettings(*existing, nullptr, true)) && !o.dryRun) {
      return fail(path + " holds comments, which " + std::string(o.agent->traits.displayName) +
                      " reads but this tool could not keep in a file it writes; nothing was "
                      "changed. Remove them and run it again, or make the change by hand "
                      "(--dry-run shows the settings it would write).",
                  1);
    }
    if (!parsed) return fail(path + " is not valid JSON (" + error + "); nothing was changed", 1);
    settings = std::move(*parsed);
  }
  return std::make_pair(existing, std::move(settings));
}

// The user's entries that adding the registrations would have to replace: a `hooks` that is not
// an object, an event's entry that is not a list of groups. Named, never dropped.
std::vector<std::string> entriesInTheWay(const ordered_json& settings,
                                         const std::vector<EventSpec>& events) {
  std::vector<std::string> found;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end()) return found;
  if (!hooks->is_object()) return {"\"hooks\" (" + std::string(hooks->type_name()) + ")"};
  for (const auto& e : events) {
    auto entry = hooks->find(std::string(e.name));
    if (entry != hooks->end() && !entry->is_array()) {
      found.push_back("\"hooks\"." + std::string(e.name) + " (" + entry->type_name() + ")");
    }
  }
  return found;
}

// What in the options the agent cannot take; "" when nothing.
std::string mistakeFor(const Options& o) {
  const agents::AgentModel& agent = *o.agent;
  std::string name(agent.traits.displayName);
  // Form::chosen stands for neither flag given, so leaving the form open is accepted for each
  // agent.
  if (agent.registration.form == agents::CommandForm::shellOnly && o.form != Form::chosen) {
    return "--exec-form and --shell-form do not apply: " + name + " runs hooks through a shell";
  }
  if (o.permissionWait > 0 && !agents::takesPermissionWait(agent)) {
    return "--permission-wait does not apply: " + name +
           " waits for a permission answer as long as for any other";
  }
  return "";
}

}  // namespace

// An empty scope means the first in the agent's row, so a row needs at least one. For an unknown
// scope the message is printed here, and callers only return their status.
std::optional<std::string> registrationsFile(const Options& o) {
  const agents::Registration& r = o.agent->registration;
  std::string_view scope = o.scope.empty() ? r.scopes.front() : std::string_view(o.scope);
  for (std::string_view known : r.scopes) {
    if (known == scope) return r.file(scope);
  }
  std::string scopes;
  for (std::string_view known : r.scopes)
    scopes += (scopes.empty() ? "" : ", ") + std::string(known);
  fail("unknown scope '" + std::string(scope) + "' for " +
       std::string(o.agent->traits.displayName) + " (use " + scopes + ")");
  return std::nullopt;
}

int install(const Options& o) {
  if (std::string mistake = mistakeFor(o); !mistake.empty()) return fail(mistake);
  auto path = registrationsFile(o);
  if (!path) return 2;
  auto hook = chosenHook(o);
  if (!hook) return 1;
  auto read = readSettings(o, *path);
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  std::vector<std::string> inTheWay = entriesInTheWay(settings, eventSpecs(*o.agent));
  if (!inTheWay.empty()) {
    std::string names;
    for (const auto& n : inTheWay) names += (names.empty() ? "" : ", ") + n;
    return fail(*path + ": " + names + " is not what " + std::string(o.agent->traits.displayName) +
                    " reads there (a list of hook groups under an object), and registering the "
                    "hook would replace it; nothing was changed. Correct or remove it, then "
                    "install again.",
                1);
  }
  warnAboutBuildTree(o, *hook);
  warnAboutPlugins(o.agent->registration);
  int status = writeSettings(o, *path, existing, settings, registered(o, settings, *hook));
  if (status != 0 || o.dryRun) return status;
  std::printf("%s\n", std::string(o.agent->registration.afterInstall).c_str());
  return 0;
}

namespace {

// True when the agent's file is the hook's own and `settings` hold nothing but the members every
// such file holds.
bool holdsNothingElse(const agents::FileShape& shape, const ordered_json& settings) {
  if (!shape.ownsFile) return false;
  ordered_json members = shape.fileMembers.empty()
                             ? ordered_json::object()
                             : ordered_json::parse(shape.fileMembers, nullptr, false);
  return settings == members || settings.empty();
}

}  // namespace

int uninstall(const Options& o) {
  auto path = registrationsFile(o);
  if (!path) return 2;
  auto read = readSettings(o, *path);
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  ordered_json updated = withoutRegistrations(settings, isVoxbellHook);
  if (o.agent->registration.unattended == agents::UnattendedChoice::settingsEnvironment) {
    setUnattended(updated, Unattended::skip);
  }
  // The backup install left is ours too: a project folder keeps no stray file of ours.
  std::string backup = *path + ".voxbell-backup";
  if (!o.dryRun && platform::removeFile(backup)) std::printf("removed %s\n", backup.c_str());
  if (updated == settings) {
    std::printf("%s: voxbell-hook is not registered there, nothing changed\n", path->c_str());
    return 0;
  }
  if (holdsNothingElse(o.agent->registration.shape, updated)) {
    if (o.dryRun) {
      std::printf("would remove %s (nothing else is in it)\n", path->c_str());
      return 0;
    }
    if (!platform::removeFile(*path)) return fail("cannot remove " + *path, 1);
    std::printf("removed %s (nothing else was in it)\n", path->c_str());
    return 0;
  }
  return writeSettings(o, *path, existing, settings, updated, false);
}

namespace {

// Creates (with `content`) or removes a disable flag.
int setFlag(const std::string& name, Switch to, const std::string& what,
            const std::string& content) {
  // Where the hook finds it: the user's own beside the fixed one where that is another user's.
  if (!hook::scratchDirIsSafe()) {
    return fail("directory " + hook::scratchDirPlace() + " has unsafe permissions", 1);
  }
  std::string path = hook::scratchPath(name);
  if (path.empty()) return fail("'" + name + "' cannot name a file");
  if (to == Switch::off) {
    if (!platform::writeFileReplacing(path, content)) return fail("cannot create " + path, 1);
    std::printf("voxbell disabled for %s (%s)\n", what.c_str(), path.c_str());
  } else {
    bool was = platform::removeFile(path);
    std::printf("voxbell enabled for %s%s\n", what.c_str(), was ? "" : " (it was not disabled)");
  }
  return 0;
}

}  // namespace

int switchFolder(const Options& o, Switch to) {
  std::string given = o.rest.empty() ? platform::currentDirectory() : o.rest[0];
  // As the agent reports its working directory: absolute, links resolved, no trailing slash;
  // the hook compares the exact text.
  std::string dir = platform::realPath(given).value_or("");
  if (dir.empty() || !platform::isDirectory(dir)) {
    return fail(given + " is not a directory", 1);
  }
  return setFlag(hook::directoryFlagName(dir), to, "directory " + dir, dir);
}

// Reading rest[0] relies on the command table, which requires exactly one argument for both
// session commands.
int switchSession(const Options& o, Switch to) {
  return setFlag(hook::sessionFlagName(o.rest[0]), to, "session " + o.rest[0], "");
}

int printPluginHooks(const Options& o) {
  const agents::AgentModel& agent = *o.agent;
  if (agent.registration.pluginsFolder.empty()) {
    return fail(std::string(agent.traits.displayName) + " has no plugins");
  }
  // The same registrations, run from the plugin's own folder. Double quotes keep the path whole
  // whether the agent or the shell expands the variable.
  HookArguments args;
  args.agent = &agent;
  // Starting from an empty object, the output holds nothing from the user's own settings. Only the
  // agent is set in `args`, so the permission wait and the unattended choice keep their defaults.
  ordered_json plugin = withRegistrations(
      ordered_json::object(),
      {"\"${CLAUDE_PLUGIN_ROOT}/bin/voxbell-hook\"", hookArgumentList(args), false, true},
      eventSpecs(agent));
  std::printf("%s", settingsText(plugin).c_str());
  return 0;
}

}  // namespace voxbell::setup
