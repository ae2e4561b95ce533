// voxbell-hook-setup: what its commands share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/agent.h"
#include "setup/settings_edit.h"

namespace voxbell::setup {

enum class Form { chosen, exec, shell };         // how Claude Code runs the hook
enum class Unattended { unchanged, skip, ask };  // voice in scripted runs
enum class Switch { off, on };                   // a disable flag: the hook off, or on again

// A command line, read against the command's options.
struct Options {
  hook::Agent agent = hook::Agent::claudeCode;
  std::string scope = "user";
  bool dryRun = false;
  Form form = Form::chosen;
  std::string hook;  // --hook PATH
  Unattended unattended = Unattended::unchanged;
  int permissionWait = 0;         // Codex: --permission-wait SECONDS (0: the default)
  std::vector<std::string> rest;  // what is not an option
};

// Prints "voxbell-hook-setup: MESSAGE" on standard error; returns `status`.
int fail(const std::string& message, int status = 2);

// Claude Code's settings file of a scope (user, project, local); nullopt for another scope.
[[nodiscard]] std::optional<std::string> settingsPath(const std::string& scope);

// Codex's hooks file: $CODEX_HOME/hooks.json, else ~/.codex/hooks.json.
[[nodiscard]] std::string codexHooksPath();

// True when `program` is voxbell-hook: by its name, or by the identity it carries (a hook
// installed under another name; the file is read, never run).
[[nodiscard]] bool isVoxbellHook(const std::string& program);

// True for a regular file this user may run.
[[nodiscard]] bool isExecutableFile(const std::string& path);

// The commands.
int install(const Options& o);
int uninstall(const Options& o);
int status(const Options& o);
int switchFolder(const Options& o, Switch to);
int switchSession(const Options& o, Switch to);
int printPluginHooks(const Options& o);

// `status`'s check of the relays (voxbell-relay) that run for this user: prints each, connected
// or not; returns the problems (a relay that has lost its link).
[[nodiscard]] std::vector<std::string> checkRelays();

}  // namespace voxbell::setup
