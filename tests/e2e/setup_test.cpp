// voxbell-hook-setup on temporary homes, and its disable flags honoured by the real hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "harness.h"
#include "platform/files.h"
#include "version.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

// Claude Code's own plugin files (as 2.1.348 wrote them after `claude plugin marketplace add
// FOLDER` and `claude plugin install voxbell@voxbell`), put into the sandbox for `folder`.
void installPluginAsClaudeCodeDoes(const Sandbox& box, const std::string& folder) {
  auto filled = [&](const std::string& name) {
    std::string text = platform::readFile(fixturePath("claude-plugin/" + name)).value_or("");
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"@HOME@", box.home()}, {"@FOLDER@", folder}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), value);
    }
    return text;
  };
  std::string claude = box.home() + "/.claude";
  ASSERT_TRUE(platform::createDirectories(claude + "/plugins"));
  for (const char* name : {"installed_plugins.json", "known_marketplaces.json"}) {
    ASSERT_TRUE(platform::writeFileReplacing(claude + "/plugins/" + name, filled(name)));
  }
  ASSERT_TRUE(platform::writeFileReplacing(claude + "/settings.json", filled("settings.json")));
}

RunResult setupTool(const Sandbox& box, std::vector<std::string> args) {
  args.insert(args.begin(), programPath("voxbell-hook-setup"));
  return run(args, "", box.options());
}

TEST(Setup, InstallIsIdempotentAndUninstallUndoesIt) {
  Sandbox box;
  std::string settings = box.home() + "/.claude/settings.json";
  RunResult dry = setupTool(box, {"install", "--dry-run", "--exec-form"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_NE(dry.out.find("would write " + settings), std::string::npos) << dry.out;
  EXPECT_FALSE(platform::pathExists(settings));

  RunResult first = setupTool(box, {"install", "--exec-form"});
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  auto written = platform::readFile(settings);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("\"command\": \"" + programPath("voxbell-hook") + "\""),
            std::string::npos);
  EXPECT_NE(written->find("\"timeout\": 1860"), std::string::npos);

  RunResult second = setupTool(box, {"install", "--exec-form"});
  EXPECT_NE(second.out.find("already up to date, nothing changed"), std::string::npos);
  EXPECT_EQ(platform::readFile(settings), written);

  RunResult status = setupTool(box, {"status"});
  EXPECT_EQ(status.exitStatus, 0) << status.out;
  EXPECT_NE(status.out.find("Stop -> " + programPath("voxbell-hook") + " (runs: voxbell-hook "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("all is well"), std::string::npos);

  // Nothing of ours is left behind, no backup either.
  RunResult removed = setupTool(box, {"uninstall"});
  EXPECT_EQ(removed.exitStatus, 0);
  EXPECT_EQ(platform::readFile(settings), "{}\n");
  EXPECT_FALSE(platform::pathExists(settings + ".voxbell-backup"));
}

TEST(Setup, InvalidSettingsAreLeftUntouched) {
  Sandbox box;
  std::string settings = box.home() + "/.claude/settings.json";
  ASSERT_TRUE(platform::createDirectories(box.home() + "/.claude"));
  ASSERT_TRUE(platform::writeFileReplacing(settings, "{\n  \"a\": 1,\n}\n"));
  RunResult r = setupTool(box, {"install"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("is not valid JSON (line 3, column 1"), std::string::npos) << r.err;
  EXPECT_EQ(platform::readFile(settings), "{\n  \"a\": 1,\n}\n");
  EXPECT_EQ(setupTool(box, {"install", "--scope", "galaxy"}).exitStatus, 2);
}

TEST(Setup, DisableFlagsAreTheOnesTheHookHonours) {
  Sandbox box;
  std::string sid = uniqueSessionId("setup");
  std::string dir = box.home() + "/some project";
  ASSERT_TRUE(platform::createDirectories(dir));
  std::filesystem::create_directory_symlink(dir, box.home() + "/link");
  std::string event = R"({"hook_event_name":"Stop","session_id":")" + sid + R"(","cwd":")" + dir +
                      R"(","last_assistant_message":"done"})";

  ASSERT_EQ(setupTool(box, {"disable-session", sid}).exitStatus, 0);
  EXPECT_EQ(messages(box.hook(event).err).back(), "Exiting: voxbell disabled for session=" + sid);
  RunResult listed = setupTool(box, {"status"});
  EXPECT_NE(listed.out.find("sessions switched off: \n  " + sid + "\n"), std::string::npos)
      << listed.out;
  ASSERT_EQ(setupTool(box, {"enable-session", sid}).exitStatus, 0);

  // Given through a link and with a trailing slash, the folder is the one Claude Code reports.
  RunResult off = setupTool(box, {"disable", box.home() + "/link/"});
  ASSERT_EQ(off.exitStatus, 0) << off.err;
  EXPECT_EQ(messages(box.hook(event).err).back(), "Exiting: voxbell disabled for cwd=" + dir);
  listed = setupTool(box, {"status"});
  EXPECT_NE(listed.out.find("folders switched off: \n  " + dir + "\n"), std::string::npos)
      << listed.out;
  ASSERT_EQ(setupTool(box, {"enable", dir}).exitStatus, 0);

  // Enabled again: the hook goes on to prompt (nobody answers here).
  RunResult on = box.hook(event, fastSleep());
  EXPECT_TRUE(linesWith(on.err, "Exiting: voxbell disabled").empty()) << on.err;
  EXPECT_EQ(setupTool(box, {"disable-session", "a/b"}).exitStatus, 2);
  RunResult missing = setupTool(box, {"disable", box.home() + "/nowhere"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("is not a directory"), std::string::npos) << missing.err;
  std::filesystem::remove(std::string("/tmp/voxbell-agent/disabled-") + sid);
}

// On a shared machine /tmp/voxbell-agent may be another user's: the switches and status go where
// this user's hooks look, their own directory beside it, never into the other's.
TEST(Setup, OnASharedMachineTheSwitchesAreWhereTheHookLooks) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare to give the directory away";
  Sandbox box;
  std::string sid = uniqueSessionId("setup-shared");
  std::string own = std::string(kScratch) + "-" + std::to_string(::geteuid());
  ASSERT_TRUE(platform::writeFileReplacing(
      box.root + "/event.json", R"({"hook_event_name":"Stop","session_id":")" + sid +
                                    R"(","cwd":"/srv","last_assistant_message":"done"})"));
  std::string setup = programPath("voxbell-hook-setup");
  std::string b = box.root;
  std::string body = "mkdir -p " + b + "/other " + kScratch + " " + own + "; chown 12345 " + b +
                     "/other; chmod 700 " + b + "/other; mount --bind " + b + "/other " + kScratch +
                     "; mount -t tmpfs -o mode=700 tmpfs " + own + "; " + setup +
                     " disable-session " + sid + " > " + b + "/off.txt; " +
                     programPath("voxbell-hook") + " < " + b + "/event.json 2> " + b +
                     "/hook.txt; " + setup + " status > " + b + "/status.txt || true; ls -A " +
                     kScratch + " > " + b + "/other-after";
  RunResult r = run({namespaceScript(box, "shared", body)}, "", box.options());
  std::filesystem::remove(own);  // the mount point, empty again
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto text = [&b](const char* name) { return platform::readFile(b + "/" + name).value_or(""); };
  EXPECT_NE(text("off.txt").find(own + "/disabled-" + sid), std::string::npos) << text("off.txt");
  EXPECT_EQ(messages(text("hook.txt")).back(), "Exiting: voxbell disabled for session=" + sid);
  EXPECT_NE(
      text("status.txt").find(std::string("scratch directory ") + kScratch + ": another user's"),
      std::string::npos)
      << text("status.txt");
  EXPECT_NE(text("status.txt").find("scratch directory " + own + ": safe (private to you)"),
            std::string::npos);
  EXPECT_NE(text("status.txt").find("sessions switched off: \n  " + sid + "\n"), std::string::npos);
  EXPECT_EQ(text("other-after"), "");
}

TEST(Setup, CommandLineAsItsUsersExpect) {
  Sandbox box;
  std::string notExecutable = box.root + "/plain-file";
  ASSERT_TRUE(platform::writeFileReplacing(notExecutable, "x"));
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  } cases[] = {
      {{"voxbell-hook-setup", "--help"}, 0, "usage: voxbell-hook-setup", ""},
      {{"voxbell-hook-setup", "install", "-h"}, 0, "usage: voxbell-hook-setup", ""},
      {{"voxbell-hook-setup", "--version"}, 0, "voxbell-hook-setup 0.1.0\n", ""},
      {{"voxbell-standin", "--version"}, 0, "voxbell-standin 0.1.0\n", ""},
      {{"voxbell-standin", "--help"}, 0, "usage: voxbell-standin", ""},
      {{"voxbell-hook", "--version"},
       0,
       "voxbell-hook 0.1.0 (hook of coding agents for the Voxbell voice app): Claude Code, Codex, "
       "Qwen Code",
       ""},
      // Help without waiting on standard input, per command with an example.
      {{"voxbell-hook", "--help"}, 0, "usage: voxbell-hook [--agent", ""},
      {{"voxbell-hook", "-h"}, 0, "voxbell-hook-setup install", ""},
      {{"voxbell-hook-setup", "install", "--help"},
       0,
       "example:\n  voxbell-hook-setup install",
       ""},
      {{"voxbell-hook-setup", "status", "-h"}, 0, "  --json ", ""},
      {{"voxbell-standin", "-h"}, 0, "example: voxbell-standin --interactive", ""},
      // A near miss named.
      {{"voxbell-hook-setup", "instal"}, 2, "", "unknown command instal (did you mean install?)"},
      {{"voxbell-hook-setup", "stauts"}, 2, "", "(did you mean status?)"},
      {{"voxbell-hook-setup", "install", "--agent", "qwn"}, 2, "", "(did you mean qwen?)"},
      {{"voxbell-hook-setup", "install", "--agent", "codx"}, 2, "", "(did you mean codex?)"},
      {{"voxbell-hook-setup", "install", "--dry-rn"}, 2, "", "(did you mean --dry-run?)"},
      {{"voxbell-hook-setup", "install", "--agent", "cursor"}, 2, "", "(use claude-code, codex"},
      {{"voxbell-hook-setup"}, 2, "", "usage: voxbell-hook-setup"},
      {{"voxbell-hook-setup", "install", "--force"}, 2, "", "install: unknown option --force"},
      {{"voxbell-hook-setup", "status", "--dry-run"}, 2, "", "status: unknown option --dry-run"},
      {{"voxbell-hook-setup", "install", "--scope"}, 2, "", "--scope needs a value"},
      {{"voxbell-hook-setup", "install", "--exec-form", "--shell-form"},
       2,
       "",
       "--exec-form and --shell-form contradict each other"},
      {{"voxbell-hook-setup", "install", "--hook", box.root + "/missing"}, 1, "", "no such file"},
      {{"voxbell-hook-setup", "install", "--hook", notExecutable},
       1,
       "",
       "is not an executable file"},
      {{"voxbell-standin", "--answer", "x", "--count", "two"},
       2,
       "",
       "--count needs a number, not 'two'"},
      {{"voxbell-standin", "--answer"}, 2, "", "--answer needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.argv;
    SCOPED_TRACE(argv.size() > 1 ? argv[0] + " " + argv[1] : argv[0]);
    argv[0] = programPath(argv[0]);
    RunResult r = run(argv, "", box.options());
    EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The settings were never touched by any of that.
  EXPECT_FALSE(platform::pathExists(box.home() + "/.claude/settings.json"));
}

TEST(Setup, AHookOfAnotherNameIsStillRecognised) {
  Sandbox box;
  std::string hook = box.root + "/bin/vb";
  ASSERT_TRUE(platform::createDirectories(box.root + "/bin"));
  std::filesystem::copy_file(programPath("voxbell-hook"), hook);
  std::string settings = box.home() + "/.claude/settings.json";
  RunResult first = setupTool(box, {"install", "--hook", hook, "--shell-form"});
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_NE(first.out.find("form: shell (asked for with --shell-form)"), std::string::npos);
  auto written = platform::readFile(settings);
  RunResult again = setupTool(box, {"install", "--hook", hook, "--shell-form"});
  EXPECT_NE(again.out.find("already up to date"), std::string::npos) << again.out;
  RunResult status = setupTool(box, {"status"});
  EXPECT_NE(status.out.find("Stop -> " + hook + " (runs: voxbell-hook "), std::string::npos)
      << status.out;
  ASSERT_EQ(setupTool(box, {"uninstall"}).exitStatus, 0);
  EXPECT_EQ(platform::readFile(settings), "{}\n");
}

TEST(Setup, StatusExplainsEveryMisconfiguration) {
  Sandbox box;
  std::string hook = programPath("voxbell-hook");
  auto entry = [&](const std::string& program, const std::string& extra) {
    return R"({"type":"command","command":")" + program + "\"" + extra + "}";
  };
  std::string wide = R"({"hooks":{"PostToolUse":[{"hooks":[)" + entry(hook, "") +
                     R"(]}],"Stop":[{"hooks":[)" + entry(hook, R"(,"timeout":600)") +
                     R"(]}],"PreToolUse":[{"matcher":"*","hooks":[)" +
                     entry(hook, R"(,"timeout":1860)") + R"(]}],"PermissionRequest":[{"hooks":[)" +
                     entry(box.root + "/gone/voxbell-hook", R"(,"timeout":1860)") + "]}]}}";
  // The same Stop registered again by a plugin.
  std::string plugin = box.root + "/plugin";
  ASSERT_TRUE(platform::createDirectories(plugin + "/hooks"));
  ASSERT_TRUE(platform::writeFileReplacing(
      plugin + "/hooks/hooks.json",
      R"({"hooks":{"Stop":[{"hooks":[)" +
          entry(R"(\"${CLAUDE_PLUGIN_ROOT}/bin/voxbell-hook\")", R"(,"timeout":1860)") + "]}]}}"));
  installPluginAsClaudeCodeDoes(box, plugin);
  ASSERT_TRUE(platform::writeFileReplacing(box.home() + "/.claude/settings.json", wide));
  RunResult r = run({programPath("voxbell-hook-setup"), "status"}, "", box.options());
  EXPECT_EQ(r.exitStatus, 1);
  std::string file = box.home() + "/.claude/settings.json: ";
  for (const std::string& expected : {
           file + "PostToolUse is registered, but the hook takes every event it does not know "
                  "for the end of a turn",
           file + "Stop has a time-out of 600 s, shorter than the 1800 s",
           file + "PreToolUse matches \"*\": a hook process starts for every tool call",
           file + "PermissionRequest runs " + box.root + "/gone/voxbell-hook, which does not exist",
           "Stop is registered 2 times (" + box.home() + "/.claude/settings.json, " + plugin +
               "/hooks/hooks.json)",
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
}

TEST(Setup, CodexHooksAreRegisteredKeptAndTrusted) {
  Sandbox box;
  RunOptions env = box.options();
  env.env["CODEX_HOME"] = box.root + "/codex";
  std::string hooks = box.root + "/codex/hooks.json";
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), programPath("voxbell-hook-setup"));
    return run(args, "", env);
  };
  // Somebody's own hook is kept.
  ASSERT_TRUE(platform::createDirectories(box.root + "/codex"));
  std::string theirs =
      R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]}})";
  ASSERT_TRUE(platform::writeFileReplacing(hooks, theirs));
  RunResult installed = tool({"install", "--agent", "codex", "--permission-wait", "90"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  EXPECT_NE(installed.out.find("Codex runs only hooks you trust"), std::string::npos);
  json written = json::parse(platform::readFile(hooks).value_or("{}"));
  EXPECT_EQ(written["hooks"]["Stop"][0]["hooks"][0]["command"], "notify-send done");
  std::string command = programPath("voxbell-hook") + " --agent codex --permission-wait 90";
  EXPECT_EQ(written["hooks"]["Stop"][1]["hooks"][0]["command"], command);
  EXPECT_EQ(written["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"], 150);
  EXPECT_EQ(written["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"], command);
  EXPECT_NE(tool({"install", "--agent", "codex", "--permission-wait", "90"})
                .out.find("already up to date"),
            std::string::npos);

  // Not trusted yet: status says what to do; trusted in config.toml: all is well.
  RunResult untrusted = tool({"status"});
  EXPECT_EQ(untrusted.exitStatus, 1);
  EXPECT_NE(untrusted.out.find("Stop -> " + programPath("voxbell-hook") + " (runs: "),
            std::string::npos)
      << untrusted.out;
  EXPECT_NE(untrusted.out.find("Codex runs no hook you have not trusted"), std::string::npos);
  ASSERT_TRUE(platform::writeFileReplacing(
      box.root + "/codex/config.toml",
      "[hooks.state.\"" + hooks + ":Stop:1:0\"]\ntrusted_hash = \"sha256:0\"\n"));
  RunResult trusted = tool({"status"});
  EXPECT_EQ(trusted.exitStatus, 0) << trusted.out;
  EXPECT_NE(trusted.out.find("Codex (codex exec): left alone"), std::string::npos) << trusted.out;

  ASSERT_EQ(tool({"uninstall", "--agent", "codex"}).exitStatus, 0);
  EXPECT_EQ(json::parse(platform::readFile(hooks).value_or("{}")), json::parse(theirs));
  EXPECT_EQ(tool({"install", "--agent", "codex", "--shell-form"}).exitStatus, 2);
  // What an agent's row does not have is refused, with nothing written.
  RunResult scope = tool({"install", "--agent", "codex", "--scope", "project"});
  EXPECT_EQ(scope.exitStatus, 2);
  EXPECT_NE(scope.err.find("unknown scope 'project' for Codex (use user)"), std::string::npos)
      << scope.err;
  RunResult wait = tool({"install", "--permission-wait", "90"});
  EXPECT_EQ(wait.exitStatus, 2);
  EXPECT_NE(wait.err.find("--permission-wait does not apply: Claude Code"), std::string::npos)
      << wait.err;
  EXPECT_FALSE(platform::pathExists(box.home() + "/.claude/settings.json"));
}

// Qwen Code's user settings: every other setting kept, time-outs in the seconds Qwen Code reads
// (below 1000: a larger number it reads as milliseconds), status covering them.
TEST(Setup, QwenSettingsAreRegisteredAndKept) {
  Sandbox box;
  RunOptions env = box.options();
  env.env["QWEN_HOME"] = box.root + "/qwen";
  std::string settings = box.root + "/qwen/settings.json";
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), programPath("voxbell-hook-setup"));
    return run(args, "", env);
  };
  ASSERT_TRUE(platform::createDirectories(box.root + "/qwen"));
  std::string theirs =
      R"({"security":{"auth":{"selectedType":"openai"}},"model":{"name":"qwen3-coder-plus"},)"
      R"("hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify-send done"}]}]}})";
  ASSERT_TRUE(platform::writeFileReplacing(settings, theirs));
  RunResult installed = tool({"install", "--agent", "qwen"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  EXPECT_NE(installed.out.find("form: shell (Qwen Code runs hooks through a shell)"),
            std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("they take effect in new sessions"), std::string::npos);
  json written = json::parse(platform::readFile(settings).value_or("{}"));
  EXPECT_EQ(written["model"]["name"], "qwen3-coder-plus");
  EXPECT_EQ(written["hooks"]["Stop"][0]["hooks"][0]["command"], "notify-send done");
  std::string command = programPath("voxbell-hook") + " --agent qwen-code --permission-wait 120";
  auto group = [&command](std::optional<int> timeout) {
    json hook{{"type", "command"}, {"command", command}};
    if (timeout) hook["timeout"] = *timeout;
    return json{{"hooks", json::array({hook})}};
  };
  EXPECT_EQ(written["hooks"]["Stop"][1], group(360));
  EXPECT_EQ(written["hooks"]["PermissionRequest"], json::array({group(180)}));
  EXPECT_EQ(written["hooks"]["UserPromptSubmit"], json::array({group(std::nullopt)}));
  EXPECT_EQ(written["hooks"]["SessionEnd"], json::array({group(std::nullopt)}));
  EXPECT_NE(tool({"install", "--agent", "qwen"}).out.find("already up to date"), std::string::npos);
  RunResult status = tool({"status"});
  EXPECT_EQ(status.exitStatus, 0) << status.out;
  EXPECT_NE(status.out.find("Qwen Code settings (" + settings + "): \n  Stop -> "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("Qwen Code (qwen -p): left alone"), std::string::npos);

  // A wait of 1000 s or more is written in milliseconds, as Qwen Code reads it.
  ASSERT_EQ(tool({"install", "--agent", "qwen", "--permission-wait", "990"}).exitStatus, 0);
  written = json::parse(platform::readFile(settings).value_or("{}"));
  EXPECT_EQ(written["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"], 1050000);
  EXPECT_EQ(tool({"status"}).exitStatus, 0);
  // Claude Code's time-out copied over reads as 1.86 s there.
  written["hooks"]["Stop"][1]["hooks"][0]["timeout"] = 1860;
  ASSERT_TRUE(platform::writeFileReplacing(settings, written.dump()));
  RunResult copied = tool({"status"});
  EXPECT_EQ(copied.exitStatus, 1);
  EXPECT_NE(copied.out.find(settings + ": Stop has a time-out of 1.86 s (the agent reads a value "
                                       "of 1000 or more as milliseconds)"),
            std::string::npos)
      << copied.out;

  ASSERT_EQ(tool({"uninstall", "--agent", "qwen-code"}).exitStatus, 0);
  EXPECT_EQ(json::parse(platform::readFile(settings).value_or("{}")), json::parse(theirs));
}

// Status reads each registration's own arguments, whatever the form or quoting they were
// written in: the agent it runs the hook as and the wait it was given.
TEST(Setup, StatusReadsTheRegistrationsArguments) {
  Sandbox box;
  RunOptions env = box.options();
  env.env["CODEX_HOME"] = box.root + "/codex";
  std::string dir = box.root + "/my tools";
  ASSERT_TRUE(platform::createDirectories(dir));
  std::filesystem::copy_file(programPath("voxbell-hook"), dir + "/voxbell-hook");
  auto entry = [&](const std::string& args, int timeout) {
    return R"({"type":"command","command":"')" + dir + "/voxbell-hook' " + args +
           R"(","timeout":)" + std::to_string(timeout) + "}";
  };
  std::string hooks = R"({"hooks":{"Stop":[{"hooks":[)" + entry("", 1860) +
                      R"(]}],"PermissionRequest":[{"hooks":[)" +
                      entry("--agent codex --permission-wait 300", 150) +
                      R"(]}],"UserPromptSubmit":[{"hooks":[)" +
                      entry("--agent 'codex' --unattended ask", 60) + "]}]}}";
  ASSERT_TRUE(platform::createDirectories(box.root + "/codex"));
  ASSERT_TRUE(platform::writeFileReplacing(box.root + "/codex/hooks.json", hooks));
  RunResult r = run({programPath("voxbell-hook-setup"), "status"}, "", env);
  EXPECT_EQ(r.exitStatus, 1);
  std::string file = box.root + "/codex/hooks.json: ";
  for (const std::string& expected : {
           file + "PermissionRequest has a time-out of 150 s, shorter than the 300 s",
           file + "Stop runs the hook as Claude Code's, which would read Codex's events wrongly. "
                  "Install again (voxbell-hook-setup install --agent codex).",
           std::string("Codex (codex exec): asked by voice (--unattended ask)"),
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find(file + "UserPromptSubmit runs the hook as"), std::string::npos) << r.out;
}

TEST(Setup, ScriptedRunsAreAskedOnlyWhenTheUserSaysSo) {
  Sandbox box;
  RunOptions env = box.options();
  env.env["CODEX_HOME"] = box.root + "/codex";
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), programPath("voxbell-hook-setup"));
    return run(args, "", env);
  };
  std::string settings = box.home() + "/.claude/settings.json";
  ASSERT_EQ(tool({"install", "--exec-form", "--unattended", "ask"}).exitStatus, 0);
  json written = json::parse(platform::readFile(settings).value_or("{}"));
  EXPECT_EQ(written["env"]["VOXBELL_UNATTENDED"], "ask");
  ASSERT_EQ(tool({"install", "--agent", "codex", "--unattended", "ask"}).exitStatus, 0);
  ASSERT_EQ(tool({"install", "--agent", "codex"}).exitStatus, 0);  // the choice stays
  RunResult status = tool({"status"});
  EXPECT_NE(status.out.find("scripted runs: Claude Code (claude -p, the SDKs): asked by voice "
                            "(VOXBELL_UNATTENDED=ask in " +
                            settings +
                            "); Codex (codex exec): asked by "
                            "voice (--unattended ask)"),
            std::string::npos)
      << status.out;
  ASSERT_EQ(tool({"install", "--exec-form", "--unattended", "skip"}).exitStatus, 0);
  EXPECT_FALSE(json::parse(platform::readFile(settings).value_or("{}")).contains("env"));
  ASSERT_EQ(tool({"uninstall"}).exitStatus, 0);
  EXPECT_EQ(platform::readFile(settings), "{}\n");
}

TEST(Setup, StatusShowsTheUsersLogNotItsOwn) {
  Sandbox box;
  ASSERT_EQ(setupTool(box, {"install", "--exec-form"}).exitStatus, 0);
  auto before = platform::readFile("/tmp/voxbell-agent/debug.log").value_or("");
  RunResult status = setupTool(box, {"status"});
  auto after = platform::readFile("/tmp/voxbell-agent/debug.log").value_or("");
  EXPECT_NE(status.out.find("last lines of /tmp/voxbell-agent/debug.log:"), std::string::npos);
  // Checking the four registrations ran the hook without writing a line of its own, which would
  // push the user's lines out of what status shows (other tests may log meanwhile).
  std::string added = after.size() > before.size() ? after.substr(before.size()) : "";
  EXPECT_TRUE(linesWith(added, "session=status").empty()) << added;
}

}  // namespace
}  // namespace voxbell::e2e

namespace voxbell::e2e {
namespace {

using nlohmann::json;

json readJson(const std::string& path) {
  auto text = platform::readFile(path);
  EXPECT_TRUE(text.has_value()) << path;
  return json::parse(text.value_or("null"), nullptr, false);
}

// The plugin folder holds the manifests Claude Code reads and hooks that run the bundled hook.
// A copy of a built program in a folder of its own, outside any build tree.
std::string copied(const std::string& program, const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::string to = folder + "/" + program;
  std::filesystem::copy_file(programPath(program), to,
                             std::filesystem::copy_options::overwrite_existing);
  return to;
}

TEST(Setup, InstallNamesTheHookThatLastsAndWarnsOnStandardError) {
  Sandbox box;
  // Registered from the build tree: warned, with the lasting way, and the warning is not output.
  RunResult fromBuild = setupTool(box, {"install", "--exec-form"});
  ASSERT_EQ(fromBuild.exitStatus, 0) << fromBuild.err;
  EXPECT_NE(fromBuild.err.find("lies in the build tree"), std::string::npos) << fromBuild.err;
  EXPECT_NE(fromBuild.err.find("cmake --install "), std::string::npos) << fromBuild.err;
  EXPECT_EQ(fromBuild.out.find("warning"), std::string::npos) << fromBuild.out;
  // Installed where it lasts: no warning.
  std::string lasting = copied("voxbell-hook", box.root + "/local/bin");
  RunResult fromPrefix = setupTool(box, {"install", "--exec-form", "--hook", lasting});
  ASSERT_EQ(fromPrefix.exitStatus, 0) << fromPrefix.err;
  EXPECT_EQ(fromPrefix.err, "");
  // A shared project file naming a path of this machine: a warning, on standard error.
  RunResult project =
      run({"/bin/sh", "-c",
           "cd \"$1\" && exec \"$2\" install --scope project --exec-form --hook \"$3\"", "sh",
           box.home(), programPath("voxbell-hook-setup"), lasting},
          "", box.options());
  EXPECT_NE(project.err.find("warning: the settings name " + lasting), std::string::npos)
      << project.out << project.err;
}

TEST(Setup, ProgramsAreFoundOnThePath) {
  Sandbox box;
  std::string bin = box.root + "/path";
  std::string hook = copied("voxbell-hook", bin);
  std::string claude = bin + "/claude";
  ASSERT_TRUE(platform::writeFileReplacing(claude, "#!/bin/sh\necho '2.1.200 (Claude Code)'\n"));
  std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
  // The setup tool alone, without a hook beside it.
  std::string alone = copied("voxbell-hook-setup", box.root + "/alone");
  RunOptions env = box.options();
  env.env["PATH"] = bin + ":/usr/bin:/bin";
  RunResult found = run({alone, "install", "--dry-run"}, "", env);
  ASSERT_EQ(found.exitStatus, 0) << found.err;
  EXPECT_NE(found.out.find("form: exec, without a shell (Claude Code 2.1.200 (Claude Code) (" +
                           claude + ") runs hooks without a shell)"),
            std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find("\"command\": \"" + hook + "\""), std::string::npos) << found.out;
  // No hook anywhere: the mistake says how to name one.
  env.env["PATH"] = "/usr/bin:/bin";
  RunResult none = run({alone, "install", "--dry-run", "--shell-form"}, "", env);
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_NE(
      none.err.find("no voxbell-hook beside this program or on the PATH: name it with --hook"),
      std::string::npos)
      << none.err;
}

TEST(Setup, InstallAndUninstallChangeOnlyWhatTheyOwn) {
  Sandbox box;
  RunOptions env = box.options();
  env.env["CODEX_HOME"] = box.root + "/codex";
  env.env["QWEN_HOME"] = box.root + "/qwen";
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), programPath("voxbell-hook-setup"));
    return run(args, "", env);
  };
  // Nothing installed: uninstall writes nothing, creates no folder.
  for (const char* agent : {"claude-code", "codex", "qwen-code"}) {
    SCOPED_TRACE(agent);
    RunResult r = tool({"uninstall", "--agent", agent});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("voxbell-hook is not registered there, nothing changed"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(platform::pathExists(box.home() + "/.claude"));
  EXPECT_FALSE(platform::pathExists(box.root + "/codex"));
  EXPECT_FALSE(platform::pathExists(box.root + "/qwen"));

  // Programs that are not the hook are refused: their registrations would be nobody's.
  std::string wrapper = box.root + "/wrapper.sh";
  ASSERT_TRUE(platform::writeFileReplacing(wrapper, "#!/bin/sh\nexec voxbell-hook \"$@\"\n"));
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  for (const std::string& other : {std::string("/bin/true"), wrapper}) {
    RunResult r = tool({"install", "--hook", other});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("is not voxbell-hook"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(platform::pathExists(box.home() + "/.claude/settings.json"));

  // A user's entry install cannot read is named and kept.
  std::string settings = box.home() + "/.claude/settings.json";
  ASSERT_TRUE(platform::createDirectories(box.home() + "/.claude"));
  std::string theirs = R"({"hooks":{"Stop":"notify-send done"}})";
  ASSERT_TRUE(platform::writeFileReplacing(settings, theirs));
  RunResult malformed = tool({"install", "--exec-form"});
  EXPECT_EQ(malformed.exitStatus, 1);
  EXPECT_NE(malformed.err.find("\"hooks\".Stop (string)"), std::string::npos) << malformed.err;
  EXPECT_EQ(platform::readFile(settings), theirs);

  // A settings file that is a link (a dotfile manager's) stays a link; its target is written.
  std::string dotfiles = box.root + "/dotfiles/settings.json";
  ASSERT_TRUE(platform::createDirectories(box.root + "/dotfiles"));
  ASSERT_TRUE(platform::writeFileReplacing(dotfiles, R"({"model":"opus"})"));
  ASSERT_TRUE(platform::removeFile(settings));
  std::filesystem::create_symlink(dotfiles, settings);
  ASSERT_EQ(tool({"install", "--exec-form"}).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(settings));
  EXPECT_NE(platform::readFile(dotfiles).value_or("").find("voxbell-hook"), std::string::npos);
  ASSERT_EQ(tool({"uninstall"}).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(settings));
  EXPECT_EQ(platform::readFile(dotfiles), "{\n  \"model\": \"opus\"\n}\n");
  EXPECT_FALSE(platform::pathExists(settings + ".voxbell-backup"));
}

TEST(Setup, InstallWarnsWhenThePluginRegistersTheSameEvents) {
  Sandbox box;
  std::string plugin = box.root + "/plugin";
  ASSERT_TRUE(platform::createDirectories(plugin + "/hooks"));
  RunResult hooks = setupTool(box, {"plugin-hooks"});
  ASSERT_TRUE(platform::writeFileReplacing(plugin + "/hooks/hooks.json", hooks.out));
  installPluginAsClaudeCodeDoes(box, plugin);
  RunResult r = setupTool(box, {"install", "--exec-form"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the plugin voxbell@voxbell registers the hook for the same "
                       "events"),
            std::string::npos)
      << r.err;
}

TEST(Setup, StatusReadsEachFileOnceAsItsAgentDoes) {
  Sandbox box;
  ASSERT_EQ(setupTool(box, {"install", "--exec-form"}).exitStatus, 0);
  // Run from the home folder, the user settings are the project settings too: one install.
  RunResult fromHome = run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" status", "sh", box.home(),
                            programPath("voxbell-hook-setup")},
                           "", box.options());
  EXPECT_EQ(fromHome.exitStatus, 0) << fromHome.out;
  EXPECT_EQ(fromHome.out.find("registered 2 times"), std::string::npos) << fromHome.out;
  EXPECT_NE(fromHome.out.find("the same file as the Claude Code user settings"), std::string::npos)
      << fromHome.out;

  // Qwen Code's settings with comments, which Qwen Code reads: status reads them too; install
  // keeps them by refusing to rewrite the file, and --dry-run shows what it would write.
  RunOptions env = box.options();
  env.env["QWEN_HOME"] = box.root + "/qwen";
  std::string settings = box.root + "/qwen/settings.json";
  ASSERT_TRUE(platform::createDirectories(box.root + "/qwen"));
  std::string commented =
      "{\n  // my model\n  \"model\": {\"name\": \"qwen3-coder-plus\"} /* kept */\n}\n";
  ASSERT_TRUE(platform::writeFileReplacing(settings, commented));
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), programPath("voxbell-hook-setup"));
    return run(args, "", env);
  };
  RunResult status = tool({"status"});
  EXPECT_EQ(status.out.find("not valid JSON"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Qwen Code settings (" + settings + "): voxbell-hook not registered"),
            std::string::npos)
      << status.out;
  RunResult install = tool({"install", "--agent", "qwen"});
  EXPECT_EQ(install.exitStatus, 1);
  EXPECT_NE(install.err.find("holds comments"), std::string::npos) << install.err;
  EXPECT_EQ(platform::readFile(settings), commented);
  RunResult dry = tool({"install", "--agent", "qwen", "--dry-run"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_NE(dry.out.find("\"qwen3-coder-plus\""), std::string::npos) << dry.out;

  // The report for programs: one JSON object.
  RunResult forPrograms = tool({"status", "--json"});
  auto report = json::parse(forPrograms.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << forPrograms.out;
  EXPECT_EQ(report["ok"], forPrograms.exitStatus == 0);
  EXPECT_TRUE(report["problems"].is_array());
  ASSERT_FALSE(report["registrations"].empty()) << forPrograms.out;
  EXPECT_EQ(report["registrations"][0]["agent"], "claude-code");
  EXPECT_EQ(report["registrations"][0]["program"], programPath("voxbell-hook"));
  EXPECT_TRUE(report["appRunning"].is_boolean());
}

TEST(Plugin, PackageHasValidManifestsAndWorkingHooks) {
  Sandbox box;
  std::string out = box.root + "/plugin";
  RunResult packaged =
      run({std::string(VOXBELL_SOURCE_DIR) + "/scripts/package-plugin", out, VOXBELL_BIN_DIR}, "");
  ASSERT_EQ(packaged.exitStatus, 0) << packaged.err;

  json manifest = readJson(out + "/.claude-plugin/plugin.json");
  ASSERT_TRUE(manifest.is_object());
  std::string name = manifest.value("name", "");
  EXPECT_TRUE(!name.empty() &&
              name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos);
  std::string version = manifest.value("version", "");
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_TRUE(manifest["author"].is_object() && manifest["author"]["name"].is_string());

  json market = readJson(out + "/.claude-plugin/marketplace.json");
  ASSERT_TRUE(market.is_object());
  EXPECT_TRUE(market["name"].is_string() && market["owner"]["name"].is_string());
  ASSERT_EQ(market["plugins"].size(), 1u);
  EXPECT_EQ(market["plugins"][0]["name"], name);
  EXPECT_EQ(market["plugins"][0]["source"], "./");

  json hooks = readJson(out + "/hooks/hooks.json");
  ASSERT_TRUE(hooks["hooks"].is_object());
  std::vector<std::string> events;
  for (const auto& [event, groups] : hooks["hooks"].items()) {
    events.push_back(event);
    for (const auto& group : groups) {
      for (const auto& hook : group["hooks"]) {
        EXPECT_EQ(hook["type"], "command");
        // Run the command as Claude Code would: variable set, through a shell.
        RunOptions o = box.options();
        o.env["CLAUDE_PLUGIN_ROOT"] = out;
        RunResult r = run({"/bin/sh", "-c", hook["command"].get<std::string>()},
                          R"({"hook_event_name":"Notification","session_id":"plugin-check"})", o);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(linesWith(r.err, "Notification type: nil, skipping").empty()) << r.err;
      }
    }
  }
  // Read back with sorted keys.
  EXPECT_EQ(events, (std::vector<std::string>{"PermissionRequest", "PreToolUse", "Stop",
                                              "UserPromptSubmit"}));

  // Packaged again over its own earlier plugin: fine. Over a folder of the user's: refused.
  RunResult again =
      run({std::string(VOXBELL_SOURCE_DIR) + "/scripts/package-plugin", out, VOXBELL_BIN_DIR}, "");
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  std::string mine = box.root + "/my-work";
  ASSERT_TRUE(platform::createDirectories(mine));
  ASSERT_TRUE(platform::writeFileReplacing(mine + "/notes.txt", "keep me"));
  RunResult refused =
      run({std::string(VOXBELL_SOURCE_DIR) + "/scripts/package-plugin", mine, VOXBELL_BIN_DIR}, "");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("refusing to replace it"), std::string::npos) << refused.err;
  EXPECT_EQ(platform::readFile(mine + "/notes.txt"), "keep me");
}

// The plugin lives in the user's data folder, packaging again updates it there, and `status`
// reports every way it can stop reaching the app.
TEST(Plugin, LivesInTheDataFolderAndStatusSeesItBreak) {
  Sandbox box;
  std::string folder = box.root + "/data/voxbell-hook/claude-plugin";
  std::string script = std::string(VOXBELL_SOURCE_DIR) + "/scripts/package-plugin";
  RunResult packaged = run({script, "", VOXBELL_BIN_DIR}, "", box.options());
  ASSERT_EQ(packaged.exitStatus, 0) << packaged.err;
  EXPECT_NE(packaged.out.find("claude plugin marketplace add " + folder + "\n"), std::string::npos)
      << packaged.out;
  installPluginAsClaudeCodeDoes(box, folder);
  auto status = [&] {
    return run({programPath("voxbell-hook-setup"), "status"}, "", box.options());
  };
  RunResult well = status();
  EXPECT_NE(well.out.find("Claude Code plugin voxbell@voxbell (user scope): read from " + folder +
                          ", enabled\n"),
            std::string::npos)
      << well.out;
  EXPECT_EQ(linesWith(well.out, "voxbell@voxbell").size(), 1u) << well.out;
  EXPECT_EQ(linesWith(well.out, "  - ").size(), 0u) << well.out;

  // Packaged again: the same folder, updated in place, still well.
  ASSERT_EQ(run({script, "", VOXBELL_BIN_DIR}, "", box.options()).exitStatus, 0);
  EXPECT_EQ(linesWith(status().out, "  - ").size(), 0u);

  std::string elsewhere = box.root + "/build/plugin/voxbell";
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::string expected;
  } cases[] = {
      {"a hook of another version",
       [&] {
         ASSERT_TRUE(platform::writeFileReplacing(folder + "/bin/voxbell-hook",
                                                  "#!/bin/sh\necho voxbell-hook 0.0.9\n"));
       },
       "runs voxbell-hook 0.0.9, this setup tool is " + std::string(kVersion) +
           ": package it again (./scripts/package-plugin updates it in place)"},
      {"switched off",
       [&] {
         std::string settings = box.home() + "/.claude/settings.json";
         std::string text = platform::readFile(settings).value_or("");
         text.replace(text.find("\"voxbell@voxbell\": true"), 25, "\"voxbell@voxbell\": false");
         ASSERT_TRUE(platform::writeFileReplacing(settings, text));
       },
       "is not enabled: claude plugin enable voxbell@voxbell."},
      {"its folder removed",
       [&] {
         std::error_code ec;
         std::filesystem::remove_all(folder, ec);
       },
       "(read from " + folder +
           ") is gone: Claude Code cannot load it and nothing reaches the "
           "app. Package it again: ./scripts/package-plugin."},
      {"installed from a build folder since cleaned",
       [&] { installPluginAsClaudeCodeDoes(box, elsewhere); },
       "(read from " + elsewhere +
           ") is gone: Claude Code cannot load it and nothing reaches the "
           "app. Package it again (./scripts/package-plugin keeps it in " +
           folder + ") and point Claude Code there: claude plugin marketplace add " + folder + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run({script, "", VOXBELL_BIN_DIR}, "", box.options()).exitStatus, 0);
    installPluginAsClaudeCodeDoes(box, folder);
    c.breakIt();
    RunResult broken = status();
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_NE(broken.out.find(c.expected), std::string::npos) << broken.out;
  }
}

}  // namespace
}  // namespace voxbell::e2e
