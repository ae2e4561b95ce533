// `status`: small checks, each printing what it found and returning the problems it saw.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/delivery.h"
#include "hook/attendance.h"
#include "hook/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"
#include "setup/setup.h"
#include "text/text.h"
#include "version.h"

namespace voxbell::setup {

using Problems = std::vector<std::string>;

std::optional<std::string> settingsPath(const std::string& scope) {
  char buf[PATH_MAX];
  std::string cwd = ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
  if (scope == "user")
    return platform::joinPath(platform::homeDirectory(), ".claude/settings.json");
  if (scope == "project") return platform::joinPath(cwd, ".claude/settings.json");
  if (scope == "local") return platform::joinPath(cwd, ".claude/settings.local.json");
  return std::nullopt;
}

std::string codexHooksPath() {
  const char* home = std::getenv("CODEX_HOME");
  std::string dir = home != nullptr && *home == '/'
                        ? std::string(home)
                        : platform::joinPath(platform::homeDirectory(), ".codex");
  return platform::joinPath(dir, "hooks.json");
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isVoxbellHook(const std::string& program) {
  if (namedVoxbellHook(program)) return true;
  struct stat st {};
  if (program.empty() || program[0] != '/' || ::stat(program.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) {
    return false;
  }
  auto bytes = platform::readFile(program);
  return bytes && text::findSubstring(*bytes, kHookIdentity) != std::string_view::npos;
}

namespace {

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

// How a registered program runs: its state, with the problem when it cannot.
std::string programState(const std::string& file, const Registration& r, const std::string& program,
                         Problems& problems) {
  std::string at = file + ": " + r.event + " runs " + program;
  if (!platform::pathExists(program)) {
    problems.push_back(at + ", which does not exist. Install again (voxbell-hook-setup install).");
    return "MISSING";
  }
  if (!isExecutableFile(program)) {
    problems.push_back(at + ", which is not executable (chmod +x " + program + ").");
    return "NOT EXECUTABLE";
  }
  // --version logs nothing, so the user's log stays as it was.
  auto version = platform::runCapturingOutput(program, {"--version"});
  if (!version) problems.push_back(at + ", which fails to start.");
  return version ? "runs: " + std::string(text::trimWhitespaceAndNewlines(*version))
                 : "does not run";
}

// One registrations file: what it registers, each program checked. Adds the file's
// registrations to `all` when it can be read.
Problems checkFile(const std::string& label, const std::string& file, const std::string& root,
                   std::vector<RegisteredIn>& all) {
  Problems problems;
  auto text = platform::readFile(file);
  std::printf("%s (%s): ", label.c_str(), file.c_str());
  if (!text) {
    std::printf("none\n");
    return problems;
  }
  std::string error;
  auto settings = parseSettings(*text, &error);
  if (!settings) {
    std::printf("not valid JSON\n");
    problems.push_back(file + " is not valid JSON (" + error + "): the agent cannot read it.");
    return problems;
  }
  auto regs = registrations(*settings, isVoxbellHook);
  std::printf("%s\n", regs.empty() ? "voxbell-hook not registered" : "");
  for (const auto& r : regs) {
    std::string program = expandPluginRoot(r.program, root);
    std::string state = programState(file, r, program, problems);
    std::printf("  %s -> %s (%s)\n", r.event.c_str(), program.c_str(), state.c_str());
  }
  all.push_back({file, std::move(regs)});
  return problems;
}

size_t countOf(const std::vector<RegisteredIn>& all) {
  size_t n = 0;
  for (const auto& in : all) n += in.registrations.size();
  return n;
}

// Claude Code: the three settings scopes and the plugins.
Problems checkClaudeCode(size_t& registered) {
  std::vector<RegisteredIn> all;
  Problems problems;
  for (const char* scope : {"user", "project", "local"}) {
    auto found =
        checkFile(std::string("Claude Code ") + scope + " settings", *settingsPath(scope), "", all);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  std::vector<std::pair<std::string, std::string>> plugins;
  findPluginHooks(platform::joinPath(platform::homeDirectory(), ".claude/plugins"), 0, plugins);
  for (const auto& [file, root] : plugins) {
    auto found = checkFile("Claude Code plugin hooks", file, root, all);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  auto wrong = registrationProblems(all, claudeCodeEvents());
  problems.insert(problems.end(), wrong.begin(), wrong.end());
  registered += countOf(all);
  return problems;
}

// Codex: its hooks file, and whether the user trusted the hooks in config.toml.
Problems checkCodex(size_t& registered) {
  std::vector<RegisteredIn> all;
  std::string file = codexHooksPath();
  Problems problems = checkFile("Codex hooks", file, "", all);
  if (countOf(all) == 0) return problems;
  registered += countOf(all);
  int wait = 0;
  for (const auto& r : all.front().registrations) {
    if (auto at = r.command.find("--permission-wait "); at != std::string::npos) {
      wait = std::atoi(r.command.c_str() + at + 18);
    }
  }
  auto wrong = registrationProblems(all, codexEvents(wait));
  problems.insert(problems.end(), wrong.begin(), wrong.end());
  std::string config = file.substr(0, file.rfind('/')) + "/config.toml";
  bool trusted = platform::readFile(config).value_or("").find(file + ":") != std::string::npos;
  std::printf("  trusted in %s: %s\n", config.c_str(), trusted ? "yes" : "no");
  if (!trusted) {
    problems.push_back(
        "Codex runs no hook you have not trusted: start codex and trust them "
        "(\"Hooks need review\", or /hooks).");
  }
  return problems;
}

// Whether scripted runs (claude -p, the SDKs, codex exec) are asked by voice.
Problems checkUnattended() {
  std::vector<std::string> where;
  const char* env = std::getenv(hook::kUnattendedVariable);
  if (env != nullptr && std::string_view(env) == hook::kUnattendedAsk)
    where.push_back("this environment");
  for (const char* scope : {"user", "project", "local"}) {
    auto settings = parseSettings(platform::readFile(*settingsPath(scope)).value_or(""), nullptr);
    if (settings && settings->contains("env") && (*settings)["env"].is_object() &&
        (*settings)["env"].value(hook::kUnattendedVariable, "") == hook::kUnattendedAsk) {
      where.push_back(*settingsPath(scope));
    }
  }
  std::string codex = platform::readFile(codexHooksPath()).value_or("");
  bool codexAsks = codex.find("--unattended") != std::string::npos;
  std::string claude = where.empty() ? "left alone" : "asked by voice (VOXBELL_UNATTENDED=ask in ";
  for (size_t i = 0; i < where.size(); ++i) claude += (i > 0 ? ", " : "") + where[i];
  if (!where.empty()) claude += ")";
  std::printf("scripted runs: Claude Code (claude -p, the SDKs): %s; codex exec: %s\n",
              claude.c_str(), codexAsks ? "asked by voice (--unattended ask)" : "left alone");
  return {};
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
             "the agent asks in the terminal.";
    case platform::DirectoryTrust::writableByOthers:
      return "UNSAFE: others may write into it. chmod 700 " + dir + " (the hook trusts it then).";
  }
  return "";
}

// The scratch directory, and what is switched off in it.
Problems checkScratchDirectory() {
  auto trust = platform::directoryTrust(hook::kScratchDir);
  std::printf("scratch directory %s: %s\n", hook::kScratchDir, scratchAdvice(trust).c_str());
  if (trust != platform::DirectoryTrust::privateToUs) {
    if (trust == platform::DirectoryTrust::missing) return {};
    return {std::string("the scratch directory ") + hook::kScratchDir +
            " is not safe: the hook asks nothing until it is (see above)."};
  }
  std::vector<std::string> folders, sessions;
  for (const auto& name :
       platform::listDirectory(hook::kScratchDir).value_or(std::vector<std::string>{})) {
    auto flag = hook::disableFlagOf(name);
    if (!flag) continue;
    auto content = platform::readFile(std::string(hook::kScratchDir) + "/" + name);
    if (content && !content->empty()) {
      folders.push_back(*content);
    } else if (flag->kind == hook::DisableFlag::Kind::directory) {
      folders.push_back("(a folder, path not recorded: " + name + ")");
    } else {
      sessions.push_back(flag->key);
    }
  }
  std::printf("folders switched off: %s\n", folders.empty() ? "none" : "");
  for (const auto& f : folders) std::printf("  %s\n", f.c_str());
  std::printf("sessions switched off: %s\n", sessions.empty() ? "none" : "");
  for (const auto& s : sessions) std::printf("  %s\n", s.c_str());
  return {};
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

}  // namespace

int status(const Options&) {
  std::string tail = logTail(10);
  Problems problems;
  size_t registered = 0;
  auto add = [&problems](Problems found) {
    problems.insert(problems.end(), found.begin(), found.end());
  };
  add(checkClaudeCode(registered));
  add(checkCodex(registered));
  if (registered == 0) {
    problems.push_back("voxbell-hook is registered nowhere: run voxbell-hook-setup install.");
  }
  add(checkUnattended());
  add(checkScratchDirectory());
  std::printf("Voxbell app: %s\n", bridge::isVoxbellRunning() ? "running" : "not running");
  add(checkRelays());
  if (!tail.empty()) std::printf("last lines of %s:\n%s", hook::kLogFile, tail.c_str());
  if (problems.empty()) {
    std::printf("all is well\n");
    return 0;
  }
  std::printf("%zu problem%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const auto& p : problems) std::printf("  - %s\n", p.c_str());
  return 1;
}

}  // namespace voxbell::setup
