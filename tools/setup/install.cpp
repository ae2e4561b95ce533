// Registering the hook with an agent, and the disable flags.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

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

// voxbell-hook beside this program, else an installed one.
std::string defaultHookPath() {
  // The cut keeps the slash: "/opt/bin/voxbell-hook-setup" gives "/opt/bin/voxbell-hook". Without
  // any slash, npos + 1 wraps to 0 and the bare name is left.
  if (std::string self = platform::executablePath(); !self.empty()) {
    std::string beside = self.substr(0, self.rfind('/') + 1) + "voxbell-hook";
    if (isExecutableFile(beside)) return beside;
  }
  // This fallback is returned untested; install() checks that it is executable before using it.
  return "/usr/local/bin/voxbell-hook";
}

// The agent's program found in the places its row names, or "".
std::string findProgram(const agents::Registration& r) {
  std::string home = platform::homeDirectory();
  // The first executable match wins, so the order of the places in the row matters. A place such
  // as "~/bin/x" is joined to the home directory as "bin/x".
  for (std::string_view place : r.programPlaces) {
    std::string path =
        place.substr(0, 2) == "~/" ? platform::joinPath(home, place.substr(2)) : std::string(place);
    if (isExecutableFile(path)) return path;
  }
  return {};
}

// Taking the array by reference fixes its length at three; {2, 1, 0} gives "2.1.0".
std::string versionText(const unsigned (&v)[3]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// Exec form or shell form, and why.
std::pair<bool, std::string> chooseForm(const Options& o, const agents::AgentModel& agent) {
  // The first rule that applies decides: an agent that only has the shell form, then the user's
  // flag, then the version of the installed program. The bool is true for exec form, and the text
  // is what registered() prints as the reason.
  const agents::Registration& r = agent.registration;
  std::string name(agent.traits.displayName);
  if (r.form == agents::CommandForm::shellOnly)
    return {false, name + " runs hooks through a shell"};
  if (o.form == Form::exec) return {true, "asked for with --exec-form"};
  if (o.form == Form::shell) return {false, "asked for with --shell-form"};
  std::string since = versionText(r.execFormSince);
  std::string program = findProgram(r);
  // With no program to ask, shell form is the fallback, and the reason names the flag that
  // overrides it.
  if (program.empty()) {
    return {false, "no " + name + " found to ask whether it runs hooks without a shell (" + since +
                       " and later do; --exec-form to choose that)"};
  }
  auto version = platform::runCapturingOutput(program, {"--version"});
  std::string shown = version ? std::string(text::trimWhitespaceAndNewlines(*version)) : "";
  // The raw output is what gets compared; the trimmed copy is only for the message. A program that
  // fails to run ends in shell form as well, shown as "of unknown version".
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
  // The path being installed counts as ours too, even when isVoxbellHook does not recognize it.
  auto ours = [&hook](const std::string& program) {
    return program == hook || isVoxbellHook(program);
  };
  auto [exec, why] = chooseForm(o, agent);
  std::printf("form: %s (%s)\n", exec ? "exec, without a shell" : "shell", why.c_str());
  const agents::Registration& r = agent.registration;
  if (!r.sharedScope.empty() && o.scope == r.sharedScope) {
    std::printf(
        "warning: the %s name %s, a path on this machine: whoever shares the %s scope needs "
        "the hook at the same place\n",
        std::string(r.fileLabel).c_str(), hook.c_str(), std::string(r.sharedScope).c_str());
  }
  // Computed from the old settings before the new registrations are built, so that an earlier
  // unattended choice carries over.
  HookArguments args = hookArguments(o, settings);
  ordered_json updated = withRegistrations(settings, {hook, hookArgumentList(args), exec},
                                           eventSpecs(agent, args.permissionWaitSeconds), ours);
  // Agents of this kind keep the unattended choice in the settings' environment; for those that
  // take it as a hook argument, hookArguments() has already put it on the command line.
  if (r.unattended == agents::UnattendedChoice::settingsEnvironment) {
    setUnattended(updated, o.unattended);
  }
  return updated;
}

// Writes `updated` over the file (with a backup of what was there), or shows it (--dry-run).
int writeSettings(const Options& o, const std::string& path,
                  const std::optional<std::string>& existing, const ordered_json& settings,
                  const ordered_json& updated) {
  if (updated == settings && existing) {
    std::printf("%s: already up to date, nothing changed\n", path.c_str());
    return 0;
  }
  // Not a minimal diff: all old registrations of the hook are listed with "-" and all new ones
  // with "+", so one that stays the same appears in both lists.
  for (const auto& r : registrations(settings, isVoxbellHook)) {
    std::printf("- %s: %s\n", r.event.c_str(), r.command.c_str());
  }
  for (const auto& r : registrations(updated, isVoxbellHook)) {
    std::printf("+ %s: %s\n", r.event.c_str(), r.command.c_str());
  }
  std::string text = settingsText(updated);
  // A dry run leaves here, before the folder, the backup or the file is touched.
  if (o.dryRun) {
    std::printf("would write %s:\n%s", path.c_str(), text.c_str());
    return 0;
  }
  std::string error;
  if (!platform::createDirectories(path.substr(0, path.rfind('/')), &error)) return fail(error, 1);
  unsigned mode = 0644;
  struct stat st {};
  // An existing file keeps its permission bits, and the backup gets the same ones: a 0600 file
  // stays 0600 and its copy is no more readable. 0644 is for a new file.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  // The backup comes before the real write, and its failure ends the run while the settings file
  // is still as it was.
  if (existing && !platform::writeFileAtomic(path + ".voxbell-backup", *existing, &error, mode)) {
    return fail("cannot write a backup: " + error + "; nothing was changed", 1);
  }
  if (!platform::writeFileAtomic(path, text, &error, mode)) {
    return fail("cannot write " + path + ": " + error, 1);
  }
  // The joined string is a temporary, but it lives until the end of the full expression, so its
  // c_str() is valid while printf runs.
  std::printf(
      "wrote %s%s\n", path.c_str(),
      existing ? (" (the previous version is in " + path + ".voxbell-backup)").c_str() : "");
  return 0;
}

// Reads the registrations file: its text (nullopt when there is none) and its settings; a
// status when it cannot be used.
std::variant<int, std::pair<std::optional<std::string>, ordered_json>> readSettings(
    const std::string& path) {
  auto existing = platform::readFile(path);
  // A failed read of a path that exists is an error. Treating it like a missing file would let the
  // caller replace settings it never saw.
  if (!existing && platform::pathExists(path)) return fail("cannot read " + path, 1);
  ordered_json settings = ordered_json::object();
  // An empty file counts as an empty settings object, not as a JSON error, yet `existing` still
  // holds its empty text, so it is told apart from a missing file.
  if (existing && !existing->empty()) {
    std::string error;
    auto parsed = parseSettings(*existing, &error);
    if (!parsed) return fail(path + " is not valid JSON (" + error + "); nothing was changed", 1);
    settings = std::move(*parsed);
  }
  return std::make_pair(existing, std::move(settings));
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

// Everything that can be refused is checked before the write: options, scope, hook path, then the
// current settings. A failure in any of these leaves the file alone.
int install(const Options& o) {
  if (std::string mistake = mistakeFor(o); !mistake.empty()) return fail(mistake);
  auto path = registrationsFile(o);
  if (!path) return 2;
  // A given path is resolved before it is registered, because the agent may later run the command
  // from another working directory. An empty result means it could not be resolved.
  std::string hook = o.hook.empty() ? defaultHookPath() : platform::realPath(o.hook).value_or("");
  if (hook.empty()) return fail("--hook " + o.hook + ": no such file", 1);
  if (!isExecutableFile(hook)) return fail(hook + " is not an executable file", 1);
  auto read = readSettings(*path);
  // An int in the variant is an exit status whose message readSettings() has already printed.
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  int status = writeSettings(o, *path, existing, settings, registered(o, settings, hook));
  // The agent's closing advice is printed only after a real run that succeeded, which includes one
  // that found nothing to change.
  if (status != 0 || o.dryRun) return status;
  std::printf("%s\n", std::string(o.agent->registration.afterInstall).c_str());
  return 0;
}

int uninstall(const Options& o) {
  auto path = registrationsFile(o);
  if (!path) return 2;
  auto read = readSettings(*path);
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  ordered_json updated = withoutRegistrations(settings, isVoxbellHook);
  if (o.agent->registration.unattended == agents::UnattendedChoice::settingsEnvironment) {
    // Here `skip` means taking the variable out, along with an "env" that this leaves empty; it
    // writes no value of its own.
    setUnattended(updated, Unattended::skip);
  }
  return writeSettings(o, *path, existing, settings, updated);
}

namespace {

// Creates (with `content`) or removes a disable flag.
int setFlag(const std::string& name, Switch to, const std::string& what,
            const std::string& content) {
  // The flags live in a scratch directory, so its privacy is checked first, for switching on as
  // well as off.
  if (!platform::ensurePrivateDirectory(hook::kScratchDir)) {
    return fail(std::string("directory ") + hook::kScratchDir + " has unsafe permissions", 1);
  }
  std::string path = hook::scratchPath(name);
  if (path.empty()) return fail("'" + name + "' cannot name a file");
  // The flag's presence means disabled, so switching off creates the file and switching on removes
  // it.
  if (to == Switch::off) {
    if (!platform::writeFileReplacing(path, content)) return fail("cannot create " + path, 1);
    std::printf("voxbell disabled for %s (%s)\n", what.c_str(), path.c_str());
  } else {
    // Removing a flag that was not there still succeeds; only the message differs.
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
  struct stat st {};
  // A resolved path may still be a regular file, so the type is tested separately.
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(given + " is not a directory", 1);
  }
  // The folder's path serves twice: the flag's name is derived from it, and it is also written as
  // the flag's content.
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
