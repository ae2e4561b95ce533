// `status`: small checks, each printing what it found and returning the problems it saw.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/delivery.h"
#include "entry.h"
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
using nlohmann::ordered_json;

namespace {

// Under --json the report is one object, printed at the end instead of the lines for people.
bool gJson = false;
ordered_json gRegistered = ordered_json::array();
ordered_json gFound = ordered_json::object();  // the other findings, by name

}  // namespace

void say(const char* format, ...) {
  if (gJson) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// A hook under another name is known by the identity its binary carries. The file is read whole,
// so a size bounds it: the release hook is about 2 MB, a sanitizer build about 75 MB.
constexpr unsigned long long kLargestHook = 256ULL << 20;

bool isVoxbellHook(const std::string& program) {
  if (namedVoxbellHook(program)) return true;
  if (program.empty() || program[0] != '/') return false;
  auto size = platform::regularFileSize(program);
  if (!size || *size > kLargestHook) return false;
  auto bytes = platform::readFile(program);
  if (!bytes) return false;
  if (text::findSubstring(*bytes, kHookIdentity) != std::string_view::npos) return true;
  for (std::string_view earlier : kEarlierHookIdentities) {
    if (text::findSubstring(*bytes, earlier) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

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
  if (!platform::isExecutableFile(program)) {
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
Problems checkFile(const agents::AgentModel& agent, const std::string& label,
                   const std::string& file, const std::string& root,
                   std::vector<RegisteredIn>& all) {
  Problems problems;
  auto text = platform::readFile(file);
  say("%s (%s): ", label.c_str(), file.c_str());
  if (!text) {
    say("none\n");
    return problems;
  }
  std::string error;
  auto settings = parseSettings(*text, &error, agent.registration.readsComments);
  if (!settings) {
    say("not valid JSON\n");
    problems.push_back(file + " is not valid JSON (" + error + "): the agent cannot read it.");
    return problems;
  }
  auto regs = registrations(*settings, isVoxbellHook);
  say("%s\n", regs.empty() ? "voxbell-hook not registered" : "");
  for (const auto& r : regs) {
    std::string program = expandPluginRoot(r.program, root);
    std::string state = programState(file, r, program, problems);
    say("  %s -> %s (%s)\n", r.event.c_str(), program.c_str(), state.c_str());
    gRegistered.push_back({{"agent", std::string(agent.traits.name)},
                           {"file", file},
                           {"event", r.event},
                           {"program", program},
                           {"state", state}});
  }
  all.push_back({file, std::move(regs)});
  return problems;
}

size_t countOf(const std::vector<RegisteredIn>& all) {
  size_t n = 0;
  for (const auto& in : all) n += in.registrations.size();
  return n;
}

// What the checks learn for the checks after them.
struct Facts {
  size_t registered = 0;
  // Each agent's registrations, in the order of agents::all().
  std::vector<std::vector<RegisteredIn>> found;
};

// A registration of another agent's hook in this agent's file would read its events wrongly.
void checkArguments(const agents::AgentModel& agent, const std::vector<RegisteredIn>& all,
                    Problems& problems) {
  for (const auto& [file, regs] : all) {
    for (const auto& r : regs) {
      const agents::AgentModel& runs = parseHookArguments(r.args).agentModel();
      if (&runs == &agent) continue;
      problems.push_back(file + ": " + r.event + " runs the hook as " +
                         std::string(runs.traits.displayName) + "'s, which would read " +
                         std::string(agent.traits.displayName) +
                         "'s events wrongly. Install again (voxbell-hook-setup install --agent " +
                         std::string(agent.traits.name) + ").");
    }
  }
}

// The agent's permission wait as its registrations give it (0: the agent's own).
int registeredPermissionWait(const std::vector<RegisteredIn>& all) {
  int wait = 0;
  for (const auto& in : all) {
    for (const auto& r : in.registrations) {
      if (int w = parseHookArguments(r.args).permissionWaitSeconds; w > 0) wait = w;
    }
  }
  return wait;
}

// Whether the user trusted the hooks where the agent keeps that.
void checkTrust(const agents::Registration& reg, const std::string& file, Problems& problems) {
  std::string trustFile = file.substr(0, file.rfind('/') + 1) + std::string(reg.trustFile);
  bool trusted = platform::readFile(trustFile).value_or("").find(file + ":") != std::string::npos;
  say("  trusted in %s: %s\n", trustFile.c_str(), trusted ? "yes" : "no");
  if (!trusted) problems.emplace_back(reg.untrusted);
}

// What is wrong with an installed plugin that runs voxbell-hook: its folder gone, switched off,
// or a hook of another version than this tool.
Problems pluginProblems(const agents::Registration& reg, const InstalledPlugin& p,
                        const std::string& usual) {
  std::string what = "the plugin " + p.id + " (read from " + p.root + ")";
  if (!platform::pathExists(p.root)) {
    std::string fix = p.root == usual
                          ? "Package it again: ./scripts/package-plugin."
                          : "Package it again (./scripts/package-plugin keeps it in " + usual +
                                ") and point Claude Code there: claude plugin marketplace add " +
                                usual + ".";
    return {what + " is gone: Claude Code cannot load it and nothing reaches the app. " + fix};
  }
  Problems problems;
  if (pluginEnabled(reg, p.id) != true) {
    problems.push_back(what + " is not enabled: claude plugin enable " + p.id + ".");
  }
  // "voxbell-hook VERSION (…)": the second word.
  auto output = platform::runCapturingOutput(p.root + "/bin/voxbell-hook", {"--version"});
  std::string version = std::string(text::trimWhitespaceAndNewlines(output.value_or("")));
  version = version.substr(version.find(' ') == std::string::npos ? version.size()
                                                                  : version.find(' ') + 1);
  version = version.substr(0, version.find(' '));
  if (output && version != kVersion) {
    problems.push_back(what + " runs voxbell-hook " + version + ", this setup tool is " +
                       std::string(kVersion) +
                       ": package it again (./scripts/package-plugin updates it in place).");
  }
  return problems;
}

// The agent's installed plugins that run voxbell-hook (by name, or by their hooks file), each
// with the folder the agent reads it from, and the registrations of their hooks files. The
// plugins' own files say where that folder is: a copy in a cache may outlive it.
Problems checkPlugins(const agents::AgentModel& agent, std::vector<RegisteredIn>& all) {
  const agents::Registration& reg = agent.registration;
  Problems problems;
  std::string usual = pluginFolder();
  for (const auto& p : installedPlugins(reg)) {
    std::string hooks = p.root + "/hooks/hooks.json";
    auto settings = parseSettings(platform::readFile(hooks).value_or(""), nullptr);
    bool runsOurs = settings && !registrations(*settings, isVoxbellHook).empty();
    if (!runsOurs && p.id.rfind("voxbell@", 0) != 0) continue;
    bool present = platform::pathExists(p.root);
    say("%s plugin %s (%s scope): read from %s%s, %s\n",
        std::string(agent.traits.displayName).c_str(), p.id.c_str(), p.scope.c_str(),
        p.root.c_str(),
        !present          ? " (GONE)"
        : p.root == usual ? ""
                          : " (not the usual folder)",
        pluginEnabled(reg, p.id) == true ? "enabled" : "not enabled");
    auto found = pluginProblems(reg, p, usual);
    problems.insert(problems.end(), found.begin(), found.end());
    if (!present) continue;
    found = checkFile(agent, std::string(agent.traits.displayName) + " plugin hooks", hooks, p.root,
                      all);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  return problems;
}

// One agent: the files of its scopes and its plugins, each registration checked against its row.
Problems checkAgent(const agents::AgentModel& agent, Facts& facts) {
  const agents::Registration& reg = agent.registration;
  std::string name(agent.traits.displayName);
  std::vector<RegisteredIn> all;
  Problems problems;
  auto add = [&problems](Problems found) {
    problems.insert(problems.end(), found.begin(), found.end());
  };
  // Each file once, whatever scopes it plays (from the home folder, Claude Code's project
  // settings are its user settings).
  std::vector<std::pair<std::string, std::string>> read;  // the file (links resolved), its label
  for (std::string_view scope : reg.scopes) {
    std::string label = name + (reg.scopes.size() > 1 ? " " + std::string(scope) : "") + " " +
                        std::string(reg.fileLabel);
    std::string file = reg.file(scope);
    std::string same = platform::realPath(file).value_or(file);
    auto earlier =
        std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == same; });
    if (earlier != read.end()) {
      say("%s (%s): the same file as the %s\n", label.c_str(), file.c_str(),
          earlier->second.c_str());
      continue;
    }
    read.emplace_back(same, label);
    add(checkFile(agent, label, file, "", all));
  }
  if (!reg.pluginsFolder.empty()) add(checkPlugins(agent, all));
  size_t count = countOf(all);
  facts.registered += count;
  if (count > 0) {
    add(registrationProblems(all, eventSpecs(agent, registeredPermissionWait(all))));
    checkArguments(agent, all, problems);
    if (!reg.trustFile.empty()) checkTrust(reg, reg.file(reg.scopes.front()), problems);
  }
  facts.found.push_back(std::move(all));
  return problems;
}

Problems checkRegistrations(Facts& facts) {
  Problems problems;
  for (const agents::AgentModel* agent : agents::all()) {
    Problems found = checkAgent(*agent, facts);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  if (facts.registered == 0) {
    problems.emplace_back("voxbell-hook is registered nowhere: run voxbell-hook-setup install.");
  }
  return problems;
}

// Where an agent that keeps the choice in its settings' environment asks in scripted runs.
std::vector<std::string> askingEnvironments(const agents::Registration& reg) {
  std::vector<std::string> where;
  const char* env = std::getenv(hook::kUnattendedVariable);
  if (env != nullptr && std::string_view(env) == hook::kUnattendedAsk)
    where.emplace_back("this environment");
  for (std::string_view scope : reg.scopes) {
    std::string file = reg.file(scope);
    auto settings =
        parseSettings(platform::readFile(file).value_or(""), nullptr, reg.readsComments);
    if (settings && settings->contains("env") && (*settings)["env"].is_object() &&
        (*settings)["env"].value(hook::kUnattendedVariable, "") == hook::kUnattendedAsk) {
      where.push_back(file);
    }
  }
  return where;
}

// Whether each agent's scripted runs are asked by voice.
Problems checkUnattended(Facts& facts) {
  std::string line = "scripted runs:";
  auto list = agents::all();
  for (size_t i = 0; i < list.size(); ++i) {
    const agents::Registration& reg = list[i]->registration;
    std::string state = "left alone";
    if (reg.unattended == agents::UnattendedChoice::settingsEnvironment) {
      std::vector<std::string> where = askingEnvironments(reg);
      if (!where.empty()) state = "asked by voice (VOXBELL_UNATTENDED=ask in ";
      for (size_t k = 0; k < where.size(); ++k) state += (k > 0 ? ", " : "") + where[k];
      if (!where.empty()) state += ")";
    } else {
      for (const auto& in : facts.found[i]) {
        for (const auto& r : in.registrations) {
          if (parseHookArguments(r.args).askWhenUnattended) {
            state = "asked by voice (--unattended ask)";
          }
        }
      }
    }
    line += (i > 0 ? "; " : " ") + std::string(list[i]->traits.displayName) + " (" +
            std::string(reg.scriptedRuns) + "): " + state;
  }
  say("%s\n", line.c_str());
  return {};
}

std::string scratchAdvice(platform::DirectoryTrust trust, const std::string& dir) {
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

// The scratch directory (the user's own beside the fixed one where that is another user's, as the
// hook finds it), and what is switched off in it.
Problems checkScratchDirectory(Facts&) {
  std::string dir = hook::scratchDirPlace();
  if (dir != hook::kScratchDir) {
    say("scratch directory %s: another user's (a shared machine): yours is beside it\n",
        hook::kScratchDir);
  }
  auto trust = platform::directoryTrust(dir);
  say("scratch directory %s: %s\n", dir.c_str(), scratchAdvice(trust, dir).c_str());
  gFound["scratchDirectory"] = {{"path", dir}, {"state", scratchAdvice(trust, dir)}};
  if (trust != platform::DirectoryTrust::privateToUs) {
    if (trust == platform::DirectoryTrust::missing) return {};
    return {"the scratch directory " + dir +
            " is not safe: the hook asks nothing until it is (see above)."};
  }
  std::vector<std::string> folders, sessions;
  for (const auto& name : platform::listDirectory(dir).value_or(std::vector<std::string>{})) {
    auto flag = hook::disableFlagOf(name);
    if (!flag) continue;
    auto content = platform::readFile(dir + "/" + name);
    if (content && !content->empty()) {
      folders.push_back(*content);
    } else if (flag->kind == hook::DisableFlag::Kind::directory) {
      folders.push_back("(a folder, path not recorded: " + name + ")");
    } else {
      sessions.push_back(flag->key);
    }
  }
  say("folders switched off: %s\n", folders.empty() ? "none" : "");
  for (const auto& f : folders) say("  %s\n", f.c_str());
  say("sessions switched off: %s\n", sessions.empty() ? "none" : "");
  for (const auto& s : sessions) say("  %s\n", s.c_str());
  return {};
}

// The log in the scratch directory where the hook finds it.
std::string logFile() { return hook::scratchDirPlace() + "/" + hook::kLogName; }

// The last `count` lines of the log, read before anything here could add to it.
std::string logTail(int count) {
  auto log = platform::readFile(logFile());
  if (!log) return {};
  size_t start = log->size();
  for (int lines = 0; start > 0; --start) {
    if ((*log)[start - 1] == '\n' && ++lines == count + 1) break;
  }
  return log->substr(start);
}

Problems checkApp(Facts&) {
  bool running = bridge::isVoxbellRunning();
  say("Voxbell app: %s\n", running ? "running" : "not running");
  gFound["appRunning"] = running;
  return {};
}

Problems checkRelayLinks(Facts&) { return checkRelays(); }

// The checks, in the order their findings are printed.
constexpr Problems (*kChecks[])(Facts&) = {checkRegistrations, checkUnattended,
                                           checkScratchDirectory, checkApp, checkRelayLinks};

// The report as one JSON object: whether all is well, the problems, each registration with the
// state of the program it runs, and the other findings.
int printJson(const Problems& problems) {
  ordered_json report = {{"ok", problems.empty()},
                         {"problems", problems},
                         {"registrations", gRegistered},
                         {"version", std::string(kVersion)}};
  for (auto& [key, value] : gFound.items()) report[key] = value;
  std::printf("%s\n", report.dump(2, ' ', false, ordered_json::error_handler_t::replace).c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int status(const Options& o) {
  gJson = o.json;
  std::string tail = logTail(10);
  Problems problems;
  Facts facts;
  for (auto check : kChecks) {
    Problems found = check(facts);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  if (o.json) return printJson(problems);
  if (!tail.empty()) say("last lines of %s:\n%s", logFile().c_str(), tail.c_str());
  if (problems.empty()) {
    say("all is well\n");
    return 0;
  }
  say("%zu problem%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const auto& p : problems) say("  - %s\n", p.c_str());
  return 1;
}

}  // namespace voxbell::setup
