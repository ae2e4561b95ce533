// voxbell-hook-setup: connects voxbell-hook to Claude Code, and switches it off and on.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/delivery.h"
#include "hook/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"
#include "setup/settings_edit.h"

namespace {

using namespace voxbell;

int usage() {
  std::fprintf(stderr,
               "usage: voxbell-hook-setup install [--scope user|project|local] [--dry-run]\n"
               "                          [--hook PATH] [--exec-form|--shell-form]\n"
               "       voxbell-hook-setup uninstall [--scope user|project|local] [--dry-run]\n"
               "       voxbell-hook-setup status\n"
               "       voxbell-hook-setup plugin-hooks\n"
               "       voxbell-hook-setup disable [DIR] | enable [DIR]\n"
               "       voxbell-hook-setup disable-session ID | enable-session ID\n");
  return 2;
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

std::optional<std::string> settingsPath(const std::string& scope) {
  if (scope == "user")
    return platform::joinPath(platform::homeDirectory(), ".claude/settings.json");
  if (scope == "project") return platform::joinPath(currentDirectory(), ".claude/settings.json");
  if (scope == "local")
    return platform::joinPath(currentDirectory(), ".claude/settings.local.json");
  return std::nullopt;
}

// voxbell-hook beside this program, else an installed one.
std::string defaultHookPath() {
  if (std::string self = platform::executablePath(); !self.empty()) {
    std::string beside = self.substr(0, self.rfind('/') + 1) + "voxbell-hook";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "/usr/local/bin/voxbell-hook";
}

// Claude Code runs hooks without a shell from 2.1.139 on; without it installed, the shell form.
bool claudeSupportsExecForm() {
  for (const char* dir : {"/usr/local/bin", "/usr/bin"}) {
    std::string claude = std::string(dir) + "/claude";
    if (::access(claude.c_str(), X_OK) != 0) continue;
    auto version = platform::runCapturingOutput(claude, {"--version"});
    return version && setup::supportsExecForm(*version);
  }
  std::string home = platform::homeDirectory();
  for (const char* rel : {".local/bin/claude", ".claude/local/claude"}) {
    std::string claude = platform::joinPath(home, rel);
    if (::access(claude.c_str(), X_OK) != 0) continue;
    auto version = platform::runCapturingOutput(claude, {"--version"});
    return version && setup::supportsExecForm(*version);
  }
  return false;
}

struct Options {
  std::string scope = "user";
  bool dryRun = false;
  bool shellForm = false;
  bool execForm = false;
  std::string hook;
  std::vector<std::string> rest;
};

bool parseOptions(int argc, char** argv, int from, Options& o) {
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scope" && i + 1 < argc) {
      o.scope = argv[++i];
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "--shell-form") {
      o.shellForm = true;
    } else if (a == "--exec-form") {
      o.execForm = true;
    } else if (a == "--hook" && i + 1 < argc) {
      o.hook = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      o.rest.push_back(a);
    }
  }
  return true;
}

int editSettings(const Options& o, bool install) {
  auto path = settingsPath(o.scope);
  if (!path) {
    std::fprintf(stderr, "error: unknown scope '%s' (use user, project or local)\n",
                 o.scope.c_str());
    return 2;
  }
  auto existing = platform::readFile(*path);
  if (!existing && platform::pathExists(*path)) {
    std::fprintf(stderr, "error: cannot read %s\n", path->c_str());
    return 1;
  }
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  if (existing && !existing->empty()) {
    std::string error;
    auto parsed = setup::parseSettings(*existing, &error);
    if (!parsed) {
      std::fprintf(stderr, "error: %s is not valid JSON (%s); nothing was changed\n", path->c_str(),
                   error.c_str());
      return 1;
    }
    settings = std::move(*parsed);
  }
  nlohmann::ordered_json updated;
  if (install) {
    std::string hook = o.hook.empty() ? defaultHookPath() : o.hook;
    if (hook.empty() || hook[0] != '/') {
      std::fprintf(stderr, "error: the hook must be given by an absolute path\n");
      return 2;
    }
    bool exec = o.execForm || (!o.shellForm && claudeSupportsExecForm());
    updated = setup::withRegistrations(settings, {hook, exec});
  } else {
    updated = setup::withoutRegistrations(settings);
  }
  std::string text = setup::settingsText(updated);
  if (updated == settings && existing) {
    std::printf("%s: already up to date, nothing changed\n", path->c_str());
    return 0;
  }
  for (const auto& [event, program] : setup::registrations(settings)) {
    std::printf("- %s: %s\n", event.c_str(), program.c_str());
  }
  for (const auto& [event, program] : setup::registrations(updated)) {
    std::printf("+ %s: %s\n", event.c_str(), program.c_str());
  }
  if (o.dryRun) {
    std::printf("would write %s:\n%s", path->c_str(), text.c_str());
    return 0;
  }
  std::string dir = path->substr(0, path->rfind('/'));
  std::string error;
  if (!platform::createDirectories(dir, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  unsigned mode = 0644;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) mode = st.st_mode & 0777;
  if (existing && !platform::writeFileAtomic(*path + ".voxbell-backup", *existing, &error, mode)) {
    std::fprintf(stderr, "error: cannot write a backup: %s; nothing was changed\n", error.c_str());
    return 1;
  }
  if (!platform::writeFileAtomic(*path, text, &error, mode)) {
    std::fprintf(stderr, "error: cannot write %s: %s\n", path->c_str(), error.c_str());
    return 1;
  }
  std::printf(
      "wrote %s%s\n", path->c_str(),
      existing ? (" (the previous version is in " + *path + ".voxbell-backup)").c_str() : "");
  return 0;
}

std::string flagPath(const std::string& name) { return std::string(hook::kLogDir) + "/" + name; }

int setFlag(const std::string& name, bool on, const std::string& what) {
  if (name.find('/') != std::string::npos) {
    std::fprintf(stderr, "error: a session id cannot contain '/'\n");
    return 2;
  }
  if (!platform::ensurePrivateDirectory(hook::kLogDir)) {
    std::fprintf(stderr, "error: directory %s has unsafe permissions\n", hook::kLogDir);
    return 1;
  }
  std::string path = flagPath(name);
  if (on) {
    if (!platform::writeFileReplacing(path, "")) {
      std::fprintf(stderr, "error: cannot create %s\n", path.c_str());
      return 1;
    }
    std::printf("voxbell disabled for %s (%s)\n", what.c_str(), path.c_str());
  } else {
    platform::removeFile(path);
    std::printf("voxbell enabled for %s\n", what.c_str());
  }
  return 0;
}

std::string describeScratchDir() {
  struct stat st {};
  if (::lstat(hook::kLogDir, &st) != 0) return "missing (created by the first hook run)";
  if (S_ISLNK(st.st_mode)) return "UNSAFE: a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "UNSAFE: not a directory";
  if (st.st_uid != ::geteuid()) return "UNSAFE: owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & 022) != 0) return "UNSAFE: writable by group or others";
  return "safe (private to you)";
}

int status() {
  for (const char* scope : {"user", "project", "local"}) {
    std::string path = *settingsPath(scope);
    auto text = platform::readFile(path);
    std::printf("%s settings (%s): ", scope, path.c_str());
    if (!text) {
      std::printf("none\n");
      continue;
    }
    std::string error;
    auto settings = setup::parseSettings(*text, &error);
    if (!settings) {
      std::printf("not valid JSON (%s)\n", error.c_str());
      continue;
    }
    auto regs = setup::registrations(*settings);
    std::printf("%s\n", regs.empty() ? "voxbell-hook not registered" : "");
    for (const auto& [event, program] : regs) {
      // A notification is the one event the hook answers at once, without any prompt.
      bool runs = ::access(program.c_str(), X_OK) == 0 &&
                  platform::runCapturingOutput(
                      program, {}, R"({"hook_event_name":"Notification","session_id":"status"})")
                      .has_value();
      std::printf("  %s -> %s (%s)\n", event.c_str(), program.c_str(),
                  runs ? "runs" : "MISSING or does not run");
    }
  }
  std::printf("scratch directory %s: %s\n", hook::kLogDir, describeScratchDir().c_str());
  std::printf("Voxbell app: %s\n", bridge::isVoxbellRunning() ? "running" : "not running");
  auto log = platform::readFile(hook::kLogFile);
  if (log) {
    size_t start = log->size();
    for (int lines = 0; start > 0 && lines < 11; --start) {
      if ((*log)[start - 1] == '\n' && ++lines == 11) break;
    }
    std::printf("last lines of %s:\n%s", hook::kLogFile, log->substr(start).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  Options o;
  if (!parseOptions(argc, argv, 2, o)) return usage();
  if (command == "install" || command == "uninstall") {
    if (!o.rest.empty()) return usage();
    return editSettings(o, command == "install");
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
    if (o.rest.size() > 1) return usage();
    std::string dir = o.rest.empty() ? currentDirectory() : o.rest[0];
    return setFlag("disabled-" + platform::md5Hex(dir), command == "disable", "directory " + dir);
  }
  if (command == "disable-session" || command == "enable-session") {
    if (o.rest.size() != 1) return usage();
    return setFlag("disabled-" + o.rest[0], command == "disable-session", "session " + o.rest[0]);
  }
  return usage();
}
