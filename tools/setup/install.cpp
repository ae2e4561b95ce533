// Registering the hook with an agent, and the disable flags.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "handlers/codex_permission.h"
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

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "voxbell-hook-setup: %s\n", message.c_str());
  return status;
}

namespace {

std::string currentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// voxbell-hook beside this program, else an installed one.
std::string defaultHookPath() {
  if (std::string self = platform::executablePath(); !self.empty()) {
    std::string beside = self.substr(0, self.rfind('/') + 1) + "voxbell-hook";
    if (isExecutableFile(beside)) return beside;
  }
  return "/usr/local/bin/voxbell-hook";
}

// The Claude Code program found in the usual places, or "".
std::string findClaude() {
  std::vector<std::string> candidates{"/usr/local/bin/claude", "/usr/bin/claude",
                                      "/opt/homebrew/bin/claude"};
  std::string home = platform::homeDirectory();
  for (const char* rel : {".local/bin/claude", ".claude/local/claude"}) {
    candidates.push_back(platform::joinPath(home, rel));
  }
  for (const auto& c : candidates) {
    if (isExecutableFile(c)) return c;
  }
  return {};
}

// Exec form or shell form for Claude Code, and why.
std::pair<bool, std::string> chooseForm(const Options& o) {
  if (o.form == Form::exec) return {true, "asked for with --exec-form"};
  if (o.form == Form::shell) return {false, "asked for with --shell-form"};
  std::string claude = findClaude();
  if (claude.empty()) {
    return {false,
            "no Claude Code found to ask whether it runs hooks without a shell (2.1.139 "
            "and later do; --exec-form to choose that)"};
  }
  auto version = platform::runCapturingOutput(claude, {"--version"});
  std::string shown = version ? std::string(text::trimWhitespaceAndNewlines(*version)) : "";
  if (version && supportsExecForm(*version)) {
    return {true, "Claude Code " + shown + " (" + claude + ") runs hooks without a shell"};
  }
  return {false, "Claude Code " + (shown.empty() ? std::string("of unknown version") : shown) +
                     " (" + claude + ") runs hooks through a shell (2.1.139 and later do not)"};
}

// The file an agent's registrations live in, for these options.
std::string registrationsPath(const Options& o) {
  return o.agent == hook::Agent::codex ? codexHooksPath() : *settingsPath(o.scope);
}

// Keeps voice in Claude Code's scripted runs through the settings' environment, or stops it.
void setUnattended(ordered_json& settings, Unattended choice) {
  if (choice == Unattended::unchanged) return;
  if (choice == Unattended::ask) {
    if (!settings.contains("env") || !settings["env"].is_object())
      settings["env"] = ordered_json::object();
    settings["env"][hook::kUnattendedVariable] = hook::kUnattendedAsk;
    return;
  }
  auto env = settings.find("env");
  if (env == settings.end() || !env->is_object()) return;
  env->erase(hook::kUnattendedVariable);
  if (env->empty()) settings.erase("env");
}

// The registrations of the hook for the agent, with the command line its options give.
ordered_json registered(const Options& o, const ordered_json& settings, const std::string& hook) {
  auto ours = [&hook](const std::string& program) {
    return program == hook || isVoxbellHook(program);
  };
  if (o.agent == hook::Agent::codex) {
    int wait = o.permissionWait > 0 ? o.permissionWait : handlers::kCodexPermissionWait;
    HookCommand command{
        hook, {"--agent", "codex", "--permission-wait", std::to_string(wait)}, false};
    bool ask = o.unattended == Unattended::ask;
    if (o.unattended == Unattended::unchanged) {
      // An earlier choice stays.
      for (const auto& r : registrations(settings, isVoxbellHook)) {
        ask = ask || r.command.find("--unattended ask") != std::string::npos;
      }
    }
    if (ask) command.args.insert(command.args.end(), {"--unattended", "ask"});
    std::printf("form: shell (Codex runs hooks through a shell)\n");
    return withRegistrations(settings, command, codexEvents(wait), ours);
  }
  auto [exec, why] = chooseForm(o);
  std::printf("form: %s (%s)\n", exec ? "exec, without a shell" : "shell", why.c_str());
  if (o.scope == "project") {
    std::printf(
        "warning: the settings name %s, a path on this machine: whoever shares the project needs "
        "the hook at the same place (--scope local keeps it to you)\n",
        hook.c_str());
  }
  ordered_json updated = withRegistrations(settings, {hook, {}, exec}, claudeCodeEvents(), ours);
  setUnattended(updated, o.unattended);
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
  std::string error;
  if (!platform::createDirectories(path.substr(0, path.rfind('/')), &error)) return fail(error, 1);
  unsigned mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  if (existing && !platform::writeFileAtomic(path + ".voxbell-backup", *existing, &error, mode)) {
    return fail("cannot write a backup: " + error + "; nothing was changed", 1);
  }
  if (!platform::writeFileAtomic(path, text, &error, mode)) {
    return fail("cannot write " + path + ": " + error, 1);
  }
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
  if (!existing && platform::pathExists(path)) return fail("cannot read " + path, 1);
  ordered_json settings = ordered_json::object();
  if (existing && !existing->empty()) {
    std::string error;
    auto parsed = parseSettings(*existing, &error);
    if (!parsed) return fail(path + " is not valid JSON (" + error + "); nothing was changed", 1);
    settings = std::move(*parsed);
  }
  return std::make_pair(existing, std::move(settings));
}

}  // namespace

int install(const Options& o) {
  if (o.agent == hook::Agent::codex && o.form != Form::chosen) {
    return fail("--exec-form and --shell-form are Claude Code's: Codex runs hooks through a shell");
  }
  std::string hook = o.hook.empty() ? defaultHookPath() : platform::realPath(o.hook).value_or("");
  if (hook.empty()) return fail("--hook " + o.hook + ": no such file", 1);
  if (!isExecutableFile(hook)) return fail(hook + " is not an executable file", 1);
  std::string path = registrationsPath(o);
  auto read = readSettings(path);
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  int status = writeSettings(o, path, existing, settings, registered(o, settings, hook));
  if (status != 0 || o.dryRun) return status;
  if (o.agent == hook::Agent::codex) {
    std::printf(
        "Codex runs only hooks you trust: start codex and trust them when it says \"Hooks need "
        "review\" (or in /hooks). They take effect in new sessions.\n");
  } else {
    std::printf(
        "In Claude Code, /hooks shows the registrations; they take effect in new sessions.\n");
  }
  return 0;
}

int uninstall(const Options& o) {
  std::string path = registrationsPath(o);
  auto read = readSettings(path);
  if (auto* status = std::get_if<int>(&read)) return *status;
  auto& [existing, settings] = std::get<1>(read);
  ordered_json updated = withoutRegistrations(settings, isVoxbellHook);
  if (o.agent == hook::Agent::claudeCode) setUnattended(updated, Unattended::skip);
  return writeSettings(o, path, existing, settings, updated);
}

namespace {

// Creates (with `content`) or removes a disable flag.
int setFlag(const std::string& name, Switch to, const std::string& what,
            const std::string& content) {
  if (!platform::ensurePrivateDirectory(hook::kScratchDir)) {
    return fail(std::string("directory ") + hook::kScratchDir + " has unsafe permissions", 1);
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
  std::string given = o.rest.empty() ? currentDirectory() : o.rest[0];
  // As the agent reports its working directory: absolute, links resolved, no trailing slash;
  // the hook compares the exact text.
  std::string dir = platform::realPath(given).value_or("");
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(given + " is not a directory", 1);
  }
  return setFlag(hook::directoryFlagName(dir), to, "directory " + dir, dir);
}

int switchSession(const Options& o, Switch to) {
  return setFlag(hook::sessionFlagName(o.rest[0]), to, "session " + o.rest[0], "");
}

int printPluginHooks(const Options&) {
  // The same registrations, run from the plugin's own folder. Double quotes keep the path whole
  // whether Claude Code or the shell expands the variable.
  ordered_json plugin = withRegistrations(
      ordered_json::object(), {"\"${CLAUDE_PLUGIN_ROOT}/bin/voxbell-hook\"", {}, false, true},
      claudeCodeEvents());
  std::printf("%s", settingsText(plugin).c_str());
  return 0;
}

}  // namespace voxbell::setup
