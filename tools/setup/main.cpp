// voxbell-hook-setup: connects voxbell-hook to Claude Code, checks the connection, and switches the
// hook off and on for a folder or a session.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bridge/delivery.h"
#include "hook/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"
#include "setup/settings_edit.h"
#include "text/text.h"
#include "tool_main.h"
#include "version.h"

namespace {

using namespace voxbell;

constexpr const char* kUsage =
    "usage: voxbell-hook-setup COMMAND [OPTIONS]\n"
    "\n"
    "  install [--scope user|project|local] [--dry-run] [--hook PATH]\n"
    "          [--exec-form | --shell-form]\n"
    "                      register voxbell-hook with Claude Code (default scope: user,\n"
    "                      ~/.claude/settings.json; default hook: the one beside this program)\n"
    "  uninstall [--scope user|project|local] [--dry-run]\n"
    "                      remove exactly what install added\n"
    "  status              what is registered and what is wrong with it, the scratch\n"
    "                      directory, the app, what is switched off, the end of the log;\n"
    "                      exit status 1 when it finds a problem\n"
    "  disable [DIR] | enable [DIR]\n"
    "                      switch the hook off or on for a folder (default: this one)\n"
    "  disable-session ID | enable-session ID\n"
    "                      switch the hook off or on for one Claude Code session\n"
    "  plugin-hooks        print the hooks file of the Claude Code plugin\n"
    "\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n";

int fail(const std::string& message, int status = 2) {
  std::fprintf(stderr, "voxbell-hook-setup: %s\n", message.c_str());
  return status;
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// The absolute path with symbolic links resolved, as a process sees its working directory;
// empty when nothing is there.
std::string resolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::optional<std::string> settingsPath(const std::string& scope) {
  if (scope == "user")
    return platform::joinPath(platform::homeDirectory(), ".claude/settings.json");
  if (scope == "project") return platform::joinPath(currentDirectory(), ".claude/settings.json");
  if (scope == "local")
    return platform::joinPath(currentDirectory(), ".claude/settings.local.json");
  return std::nullopt;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// voxbell-hook by its name, or any file that carries the hook's identity (a hook installed under
// another name). The file is read, never run: a registered program may be anybody's script.
bool isVoxbellHook(const std::string& program) {
  if (setup::namedVoxbellHook(program)) return true;
  struct stat st {};
  if (program.empty() || program[0] != '/' || ::stat(program.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) {
    return false;
  }
  auto bytes = platform::readFile(program);
  return bytes && text::findSubstring(*bytes, kHookIdentity) != std::string_view::npos;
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

struct Options {
  std::string scope = "user";
  bool dryRun = false;
  bool shellForm = false;
  bool execForm = false;
  std::string hook;
  std::vector<std::string> rest;
};

// The options each command takes; a value-taking option is marked with "=".
const std::vector<std::string>* optionsOf(const std::string& command) {
  static const std::vector<std::string> install{"--scope=", "--dry-run", "--hook=", "--exec-form",
                                                "--shell-form"};
  static const std::vector<std::string> uninstall{"--scope=", "--dry-run"};
  static const std::vector<std::string> none;
  if (command == "install") return &install;
  if (command == "uninstall") return &uninstall;
  for (const char* c :
       {"status", "plugin-hooks", "disable", "enable", "disable-session", "enable-session"}) {
    if (command == c) return &none;
  }
  return nullptr;
}

// Parses the arguments after the command; on a mistake, the message that names it.
std::optional<std::string> parseOptions(const std::string& command,
                                        const std::vector<std::string>& args, Options& o) {
  const std::vector<std::string>& allowed = *optionsOf(command);
  auto takes = [&](const std::string& name) {
    for (const auto& a : allowed) {
      if (a == name || a == name + "=") return true;
    }
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") {
      o.rest.push_back(a);
      continue;
    }
    if (a == "--") {
      o.rest.insert(o.rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    std::string name = a.substr(0, a.find('='));
    if (!takes(name)) return command + ": unknown option " + name;
    bool valued = std::find(allowed.begin(), allowed.end(), name + "=") != allowed.end();
    std::string value;
    if (valued) {
      if (a.find('=') != std::string::npos) {
        value = a.substr(a.find('=') + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return name + " needs a value";
      }
      if (value.empty()) return name + " needs a value";
    } else if (a.find('=') != std::string::npos) {
      return name + " takes no value";
    }
    if (name == "--scope") o.scope = value;
    if (name == "--hook") o.hook = value;
    if (name == "--dry-run") o.dryRun = true;
    if (name == "--exec-form") o.execForm = true;
    if (name == "--shell-form") o.shellForm = true;
  }
  if (o.execForm && o.shellForm) return "--exec-form and --shell-form contradict each other";
  if (!settingsPath(o.scope)) return "unknown scope '" + o.scope + "' (use user, project or local)";
  return std::nullopt;
}

// Exec form or shell form, and why.
std::pair<bool, std::string> chooseForm(const Options& o) {
  if (o.execForm) return {true, "asked for with --exec-form"};
  if (o.shellForm) return {false, "asked for with --shell-form"};
  std::string claude = findClaude();
  if (claude.empty()) {
    return {false,
            "no Claude Code found to ask whether it runs hooks without a shell (2.1.139 "
            "and later do; --exec-form to choose that)"};
  }
  auto version = platform::runCapturingOutput(claude, {"--version"});
  std::string shown = version ? std::string(text::trimWhitespaceAndNewlines(*version)) : "";
  if (version && setup::supportsExecForm(*version)) {
    return {true, "Claude Code " + shown + " (" + claude + ") runs hooks without a shell"};
  }
  return {false, "Claude Code " + (shown.empty() ? std::string("of unknown version") : shown) +
                     " (" + claude + ") runs hooks through a shell (2.1.139 and later do not)"};
}

int editSettings(const Options& o, bool install) {
  std::string path = *settingsPath(o.scope);
  auto existing = platform::readFile(path);
  if (!existing && platform::pathExists(path)) return fail("cannot read " + path, 1);
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  if (existing && !existing->empty()) {
    std::string error;
    auto parsed = setup::parseSettings(*existing, &error);
    if (!parsed) return fail(path + " is not valid JSON (" + error + "); nothing was changed", 1);
    settings = std::move(*parsed);
  }
  nlohmann::ordered_json updated;
  if (install) {
    std::string hook = o.hook.empty() ? defaultHookPath() : resolvedPath(o.hook);
    if (hook.empty()) return fail("--hook " + o.hook + ": no such file", 1);
    if (!isExecutableFile(hook)) return fail(hook + " is not an executable file", 1);
    auto [exec, why] = chooseForm(o);
    std::printf("form: %s (%s)\n", exec ? "exec, without a shell" : "shell", why.c_str());
    if (o.scope == "project") {
      std::printf(
          "warning: %s names %s, a path on this machine: whoever shares the project needs the "
          "hook at the same place (--scope local keeps it to you)\n",
          path.c_str(), hook.c_str());
    }
    // Registrations of this very file count as ours too, whatever the file is called.
    auto ours = [&hook](const std::string& program) {
      return program == hook || isVoxbellHook(program);
    };
    updated = setup::withRegistrations(settings, {hook, exec}, ours);
  } else {
    updated = setup::withoutRegistrations(settings, isVoxbellHook);
  }
  std::string text = setup::settingsText(updated);
  if (updated == settings && existing) {
    std::printf("%s: already up to date, nothing changed\n", path.c_str());
    return 0;
  }
  for (const auto& r : setup::registrations(settings, isVoxbellHook)) {
    std::printf("- %s: %s\n", r.event.c_str(), r.program.c_str());
  }
  for (const auto& r : setup::registrations(updated, isVoxbellHook)) {
    std::printf("+ %s: %s\n", r.event.c_str(), r.program.c_str());
  }
  if (o.dryRun) {
    std::printf("would write %s:\n%s", path.c_str(), text.c_str());
    return 0;
  }
  std::string dir = path.substr(0, path.rfind('/'));
  std::string error;
  if (!platform::createDirectories(dir, &error)) return fail(error, 1);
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
  if (install) {
    std::printf(
        "In Claude Code, /hooks shows the registrations; they take effect in new sessions.\n");
  }
  return 0;
}

// Creates (with `content`) or removes a disable flag.
int setFlag(const std::string& name, bool on, const std::string& what, const std::string& content) {
  if (!platform::ensurePrivateDirectory(hook::kScratchDir)) {
    return fail(std::string("directory ") + hook::kScratchDir + " has unsafe permissions", 1);
  }
  std::string path = hook::scratchPath(name);
  if (path.empty()) return fail("'" + name + "' cannot name a file");
  if (on) {
    if (!platform::writeFileReplacing(path, content)) return fail("cannot create " + path, 1);
    std::printf("voxbell disabled for %s (%s)\n", what.c_str(), path.c_str());
  } else {
    bool was = platform::removeFile(path);
    std::printf("voxbell enabled for %s%s\n", what.c_str(), was ? "" : " (it was not disabled)");
  }
  return 0;
}

int setDirectoryFlag(const std::vector<std::string>& rest, bool disable) {
  if (rest.size() > 1) return fail(std::string(disable ? "disable" : "enable") + " takes one DIR");
  std::string given = rest.empty() ? currentDirectory() : rest[0];
  // As Claude Code reports the agent's working directory: absolute, links resolved, no trailing
  // slash; the hook compares the exact text.
  std::string dir = resolvedPath(given);
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(given + " is not a directory", 1);
  }
  return setFlag(hook::directoryFlagName(dir), disable, "directory " + dir, dir);
}

std::string scratchAdvice(platform::DirectoryTrust trust) {
  std::string dir = hook::kScratchDir;
  switch (trust) {
    case platform::DirectoryTrust::privateToUs:
      return "safe (private to you)";
    case platform::DirectoryTrust::missing:
      return "not there yet (the first hook run creates it)";
    case platform::DirectoryTrust::symbolicLink:
      return "UNSAFE: a symbolic link. Remove it (rm " + dir + "); the hook then makes its own.";
    case platform::DirectoryTrust::notADirectory:
      return "UNSAFE: not a directory. Remove it (rm " + dir + "); the hook then makes its own.";
    case platform::DirectoryTrust::ownedByOther:
      return "UNSAFE: another user's. Ask its owner or an administrator to remove it; until then "
             "Claude Code asks in the terminal.";
    case platform::DirectoryTrust::writableByOthers:
      return "UNSAFE: others may write into it. chmod 700 " + dir + " (the hook trusts it then).";
  }
  return "";
}

// The last `count` lines of the log, read before anything here could add to it.
std::string logTail(int count) {
  auto log = platform::readFile(hook::kLogFile);
  if (!log) return {};
  size_t start = log->size();
  for (int lines = 0; start > 0; --start) {
    if ((*log)[start - 1] == '\n' && ++lines == count + 1) break;
  }
  return log->substr(start);
}

// The plugins' hooks files under ~/.claude/plugins that register voxbell-hook, each with the
// folder that ${CLAUDE_PLUGIN_ROOT} stands for.
void findPluginHooks(const std::string& dir, int depth,
                     std::vector<std::pair<std::string, std::string>>& found) {
  auto names = platform::listDirectory(dir);
  if (!names || depth > 6) return;
  for (const auto& name : *names) {
    std::string path = platform::joinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (name == "hooks" && platform::pathExists(path + "/hooks.json")) {
      found.emplace_back(path + "/hooks.json", dir);
    } else if (name != "node_modules" && name[0] != '.') {
      findPluginHooks(path, depth + 1, found);
    }
  }
}

std::string expandPluginRoot(std::string program, const std::string& root) {
  const std::string var = "${CLAUDE_PLUGIN_ROOT}";
  if (auto at = program.find(var); at != std::string::npos) program.replace(at, var.size(), root);
  return program;
}

int status() {
  std::string tail = logTail(10);
  std::vector<std::string> problems;
  std::vector<setup::RegisteredIn> all;
  std::vector<std::string> programs;  // as they will run

  auto show = [&](const std::string& label, const std::string& file, const std::string& root) {
    auto text = platform::readFile(file);
    std::printf("%s (%s): ", label.c_str(), file.c_str());
    if (!text) {
      std::printf("none\n");
      return;
    }
    std::string error;
    auto settings = setup::parseSettings(*text, &error);
    if (!settings) {
      std::printf("not valid JSON\n");
      problems.push_back(file + " is not valid JSON (" + error + "): Claude Code cannot read it.");
      return;
    }
    auto regs = setup::registrations(*settings, isVoxbellHook);
    std::printf("%s\n", regs.empty() ? "voxbell-hook not registered" : "");
    for (const auto& r : regs) {
      std::string program = expandPluginRoot(r.program, root);
      std::string state;
      if (!platform::pathExists(program)) {
        state = "MISSING";
        problems.push_back(file + ": " + r.event + " runs " + program +
                           ", which does not exist. Install again (voxbell-hook-setup install).");
      } else if (!isExecutableFile(program)) {
        state = "NOT EXECUTABLE";
        problems.push_back(file + ": " + r.event + " runs " + program +
                           ", which is not executable (chmod +x " + program + ").");
      } else {
        auto version = platform::runCapturingOutput(program, {"--version"});
        state = version ? "runs: " + std::string(text::trimWhitespaceAndNewlines(*version))
                        : "does not run";
        if (!version)
          problems.push_back(file + ": " + r.event + " runs " + program +
                             ", which fails to start.");
      }
      std::printf("  %s -> %s (%s)\n", r.event.c_str(), program.c_str(), state.c_str());
    }
    all.push_back({file, std::move(regs)});
  };
  for (const char* scope : {"user", "project", "local"}) {
    show(std::string(scope) + " settings", *settingsPath(scope), "");
  }
  std::vector<std::pair<std::string, std::string>> plugins;
  findPluginHooks(platform::joinPath(platform::homeDirectory(), ".claude/plugins"), 0, plugins);
  for (const auto& [file, root] : plugins) show("plugin hooks", file, root);

  size_t registered = 0;
  for (const auto& in : all) registered += in.registrations.size();
  if (registered == 0) {
    problems.push_back("voxbell-hook is registered nowhere: run voxbell-hook-setup install.");
  }
  for (auto& p : setup::registrationProblems(all)) problems.push_back(std::move(p));

  auto trust = platform::directoryTrust(hook::kScratchDir);
  std::printf("scratch directory %s: %s\n", hook::kScratchDir, scratchAdvice(trust).c_str());
  if (trust != platform::DirectoryTrust::privateToUs &&
      trust != platform::DirectoryTrust::missing) {
    problems.push_back(std::string("the scratch directory ") + hook::kScratchDir +
                       " is not safe: the hook asks nothing until it is (see above).");
  }
  if (trust == platform::DirectoryTrust::privateToUs) {
    std::vector<std::string> folders, sessions;
    for (const auto& name :
         platform::listDirectory(hook::kScratchDir).value_or(std::vector<std::string>{})) {
      if (name.rfind(hook::kFlagPrefix, 0) != 0) continue;
      std::string rest = name.substr(hook::kFlagPrefix.size());
      auto content = platform::readFile(std::string(hook::kScratchDir) + "/" + name);
      if (content && !content->empty()) {
        folders.push_back(*content);
      } else if (rest.size() == 32 &&
                 rest.find_first_not_of("0123456789abcdef") == std::string::npos) {
        folders.push_back("(a folder, path not recorded: " + name + ")");
      } else {
        sessions.push_back(rest);
      }
    }
    std::printf("folders switched off: %s\n", folders.empty() ? "none" : "");
    for (const auto& f : folders) std::printf("  %s\n", f.c_str());
    std::printf("sessions switched off: %s\n", sessions.empty() ? "none" : "");
    for (const auto& s : sessions) std::printf("  %s\n", s.c_str());
  }
  std::printf("Voxbell app: %s\n", bridge::isVoxbellRunning() ? "running" : "not running");
  if (!tail.empty()) std::printf("last lines of %s:\n%s", hook::kLogFile, tail.c_str());
  if (problems.empty()) {
    std::printf("all is well\n");
    return 0;
  }
  std::printf("%zu problem%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const auto& p : problems) std::printf("  - %s\n", p.c_str());
  return 1;
}

}  // namespace

static int run(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "--version") {
    std::printf("voxbell-hook-setup %s\n", std::string(kVersion).c_str());
    return 0;
  }
  std::string command = args[0];
  if (optionsOf(command) == nullptr) {
    return fail((command[0] == '-' ? "unknown option " : "unknown command ") + command +
                " (see --help)");
  }
  Options o;
  if (auto mistake = parseOptions(command, {args.begin() + 1, args.end()}, o)) {
    return fail(*mistake + " (see --help)");
  }
  if (command == "install" || command == "uninstall") {
    if (!o.rest.empty()) return fail(command + " takes no argument " + o.rest[0]);
    return editSettings(o, command == "install");
  }
  if (command == "status" || command == "plugin-hooks") {
    if (!o.rest.empty()) return fail(command + " takes no argument " + o.rest[0]);
  }
  if (command == "status") return status();
  if (command == "plugin-hooks") {
    // The hooks file of the plugin: the same registrations, run from the plugin's own folder.
    // Double quotes keep the path whole whether Claude Code or the shell expands the variable.
    nlohmann::ordered_json plugin =
        setup::withRegistrations(nlohmann::ordered_json::object(),
                                 {"\"${CLAUDE_PLUGIN_ROOT}/bin/voxbell-hook\"", false, true});
    std::printf("%s", setup::settingsText(plugin).c_str());
    return 0;
  }
  if (command == "disable" || command == "enable") {
    return setDirectoryFlag(o.rest, command == "disable");
  }
  // disable-session, enable-session
  if (o.rest.size() != 1) return fail(command + " takes one session ID");
  return setFlag(hook::sessionFlagName(o.rest[0]), command == "disable-session",
                 "session " + o.rest[0], "");
}

int main(int argc, char** argv) {
  return voxbell::tools::guardedMain("voxbell-hook-setup", argc, argv, run);
}
