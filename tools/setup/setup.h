// voxbell-hook-setup: what its commands share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agents/agents.h"
#include "setup/settings_edit.h"

namespace voxbell::setup {

enum class Form { chosen, exec, shell };         // how the agent runs the hook
enum class Unattended { unchanged, skip, ask };  // voice in scripted runs
enum class Switch { off, on };                   // a disable flag: the hook off, or on again

// A command line, read against the command's options.
struct Options {
  const agents::AgentModel* agent = &agents::defaultAgent();
  std::string scope;  // "" for the agent's first
  bool dryRun = false;
  bool json = false;  // status --json
  Form form = Form::chosen;
  std::string hook;  // --hook PATH
  Unattended unattended = Unattended::unchanged;
  int permissionWait = 0;         // --permission-wait SECONDS (0: the agent's own)
  std::vector<std::string> rest;  // what is not an option
};

// Prints "voxbell-hook-setup: MESSAGE" on standard error; returns `status`.
int fail(const std::string& message, int status = 2);

// The agent's registrations file for the options' scope (the agent's first when none is given);
// nullopt, with the mistake printed, for a scope the agent does not have.
[[nodiscard]] std::optional<std::string> registrationsFile(const Options& o);

// True when `program` is voxbell-hook: by its name, or by the identity it carries (a hook
// installed under another name; the file is read, never run).
[[nodiscard]] bool isVoxbellHook(const std::string& program);

// The folder where the Claude Code plugin is kept: the user's data folder, never a build tree
// (Claude Code runs a folder marketplace's plugin from the folder itself). Empty without a home.
[[nodiscard]] std::string pluginFolder();

// One installed plugin, as the agent's plugins folder says (Claude Code's ~/.claude/plugins): its
// id (name@marketplace), its scope, and the folder the agent reads it from.
struct InstalledPlugin {
  std::string id, scope, root;
};

// Every installed plugin of the agent; empty when its plugin files are missing or unreadable.
[[nodiscard]] std::vector<InstalledPlugin> installedPlugins(const agents::Registration& reg);

// Whether the agent's settings enable plugin `id` (the narrowest scope naming it decides);
// nullopt when none names it.
[[nodiscard]] std::optional<bool> pluginEnabled(const agents::Registration& reg,
                                                const std::string& id);

// Prints a line of status's report for people (nothing under status --json).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The commands.
int install(const Options& o);
int uninstall(const Options& o);
int status(const Options& o);
int switchFolder(const Options& o, Switch to);
int switchSession(const Options& o, Switch to);
int printPluginHooks(const Options& o);
int printPluginFolder(const Options& o);

// `status`'s check of the relays (voxbell-relay) that run for this user: prints each, connected
// or not; returns the problems (a relay that has lost its link).
[[nodiscard]] std::vector<std::string> checkRelays();

}  // namespace voxbell::setup
