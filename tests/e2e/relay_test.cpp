// Two machines on this one: the far machine is a private mount namespace with its own /tmp (so
// its own scratch directory) and its own home (so its own inbox), where the real hook runs; the
// near machine is the test's sandbox with the stand-in app. voxbell-relay joins them through a
// real command: nsenter, or ssh to an OpenSSH server started inside the namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "harness.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the hook's environment must not carry from whatever session runs the tests.
const std::vector<std::string> kForeignEnv = {"CLAUDE_CODE_ENTRYPOINT",
                                              "CLAUDE_CODE_SESSION_ATTENDED", "VOXBELL_UNATTENDED"};

// The far machine: a process holding the namespace, whose /tmp and /root are folders of the test.
class FarMachine {
 public:
  FarMachine() {
    std::string tmpl = (fs::temp_directory_path() / "voxbell-far-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
    fs::create_directories(root_ + "/tmp/bin");
    fs::create_directories(root_ + "/home");
    // Copied in: the build may itself live under /tmp, which the namespace hides.
    for (const char* program : {"voxbell-hook", "voxbell-relay"}) {
      fs::copy_file(programPath(program), root_ + "/tmp/bin/" + program);
    }
    // /root first: once /tmp is covered, a folder of the test under /tmp is out of reach.
    std::string script = "mount --bind '" + root_ + "/home' /root && mount --bind '" + root_ +
                         "/tmp' /tmp && echo ready && exec sleep 100000";
    holder_ = start(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}, "");
    char c = 0;
    std::string said;
    while (said.find("ready\n") == std::string::npos && ::read(holder_.outFd, &c, 1) == 1)
      said += c;
    ready_ = said.find("ready\n") != std::string::npos;
  }
  ~FarMachine() {
    if (sshd_.pid > 0) ::kill(sshd_.pid, SIGTERM), std::ignore = finish(sshd_);
    if (holder_.pid > 0) ::kill(holder_.pid, SIGKILL), std::ignore = finish(holder_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FarMachine(const FarMachine&) = delete;
  FarMachine& operator=(const FarMachine&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // A path of the far machine's /tmp, as this machine sees it.
  [[nodiscard]] std::string here(const std::string& farTmpPath) const { return root_ + farTmpPath; }
  // A command that runs the rest of its words on the far machine, as its user would: its home,
  // no graphical session, the app's default scheme.
  [[nodiscard]] std::vector<std::string> enter() const {
    return {"/usr/bin/nsenter",
            "-t",
            std::to_string(holder_.pid),
            "-m",
            "--",
            "/usr/bin/env",
            "-u",
            "XDG_DATA_HOME",
            "-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "-u",
            "VOXBELL_SCHEME",
            "HOME=/root"};
  }
  [[nodiscard]] Running startHook(const json& event) const {
    std::vector<std::string> argv = enter();
    argv.push_back("/tmp/bin/voxbell-hook");
    RunOptions o;
    o.unsetEnv = kForeignEnv;
    return start(argv, event.dump() + "\n", o);
  }
  // Runs a shell command on the far machine, as root there.
  [[nodiscard]] RunResult shell(const std::string& command) const {
    return run({"/usr/bin/nsenter", "-t", std::to_string(holder_.pid), "-m", "--", "/bin/sh", "-c",
                command},
               "");
  }
  // The far machine's inbox, as this machine sees it.
  [[nodiscard]] std::string inbox() const {
    return root_ + "/home/.local/share/voxbell/agent/inbox";
  }

  // Starts an OpenSSH server inside the namespace on a free local port, with a host key and a
  // user key made here; returns false when it does not come up.
  bool startSshd();
  // The ssh command that logs into it (the relay appends the far program).
  [[nodiscard]] std::vector<std::string> ssh() const {
    return {"/usr/bin/ssh",
            "-F",
            "/dev/null",
            "-i",
            root_ + "/tmp/ssh/id",
            "-p",
            std::to_string(port_),
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "root@127.0.0.1"};
  }

 private:
  std::string root_;
  Running holder_;
  Running sshd_;
  int port_ = 0;
  bool ready_ = false;
};

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool FarMachine::startSshd() {
  std::string dir = root_ + "/tmp/ssh";
  fs::create_directories(dir);
  for (const char* key : {"host_key", "id"}) {
    if (run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}, "")
            .exitStatus != 0) {
      return false;
    }
  }
  fs::copy_file(dir + "/id.pub", dir + "/authorized_keys");
  port_ = freePort();
  std::ofstream(dir + "/sshd_config") << "Port " << port_
                                      << "\nListenAddress 127.0.0.1\n"
                                         "HostKey /tmp/ssh/host_key\n"
                                         "AuthorizedKeysFile /tmp/ssh/authorized_keys\n"
                                         "PidFile none\nStrictModes no\nUsePAM no\n"
                                         "PermitRootLogin prohibit-password\n"
                                         "PasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPrintMotd no\n";
  const std::string server =
      "mkdir -p /run/sshd && exec /usr/sbin/sshd -D -e -f /tmp/ssh/sshd_config 2>/tmp/ssh/log";
  std::vector<std::string> argv = {
      "/usr/bin/nsenter", "-t", std::to_string(holder_.pid), "-m", "--", "/bin/sh", "-c", server};
  sshd_ = start(argv, "");
  return waitFor([this] { return listening(port_); }, 10000);
}

// The relay of a test: its log in a file (a pipe nobody reads could fill and hold it up).
struct NearRelay {
  Running running;
  std::string log;
  std::string name;

  [[nodiscard]] std::string text() const { return readText(log); }
  [[nodiscard]] bool says(const std::string& what, size_t times = 1) const {
    return linesWith(text(), what).size() >= times;
  }
  // Stops it as a user does (Ctrl-C), and returns how it ended.
  RunResult stop() {
    ::kill(running.pid, SIGINT);
    RunResult r = finish(running);
    r.err = text();
    return r;
  }
};

NearRelay startRelay(const Sandbox& box, const std::string& name,
                     const std::vector<std::string>& command,
                     const std::string& serveWith = "/tmp/bin/voxbell-relay") {
  NearRelay relay{{}, box.root + "/relay-" + name + ".log", name};
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", relay.log, programPath("voxbell-relay"),
      "--name",  name};
  if (!serveWith.empty()) argv.insert(argv.end(), {"--serve-with", serveWith});
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  relay.running = start(argv, "", box.options());
  return relay;
}

// The recorded event as the far machine's agent sends it: its home as the working directory.
json farEvent(const std::string& fixture, const std::string& sid) {
  json event = fixtureEvent(fixture);
  event["session_id"] = sid;
  event["cwd"] = "/root";
  event.erase("transcript_path");
  return event;
}

std::string relayName(const std::string& label) {
  return "far-" + label + "-" + std::to_string(::getpid());
}

bool needsRoot(std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root for a private mount namespace (unshare, nsenter)";
    return true;
  }
  if (!canUnshareMounts()) {
    *why = "unshare of a mount namespace is not permitted here";
    return true;
  }
  return false;
}

// A far machine in its namespace and a sandbox here, for the tests that need both; skipped where
// no namespace can be made.
class RelayLinked : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (needsRoot(&why)) GTEST_SKIP() << why;
    far_ = std::make_unique<FarMachine>();
    ASSERT_TRUE(far_->ready());
  }
  // A relay through nsenter, once it is connected (its log says what went wrong otherwise).
  NearRelay connected(const std::string& label) {
    NearRelay relay = startRelay(box_, relayName(label), far_->enter());
    std::ignore = waitFor([&] { return relay.says("connected (far side"); });
    return relay;
  }
  std::unique_ptr<FarMachine> far_;
  Sandbox box_;
};

// One prompt on the far machine, answered by the stand-in app here: what the far hook printed,
// and what the app was shown.
struct Answered {
  RunResult hook;
  RunResult app;
};

Answered answerFromHere(const Sandbox& box, const FarMachine& far, const json& event,
                        const std::string& answer) {
  Running hook = far.startHook(event);
  Running app = box.startStandin({"--answer", answer, "--count", "1", "--timeout", "20"});
  Answered a;
  a.app = finish(app);
  a.hook = finish(hook);
  return a;
}

// Each kind of prompt, answered here as if the app were on the far machine.
void expectEveryKindAnswered(const Sandbox& box, const FarMachine& far, const std::string& name) {
  std::string sid = uniqueSessionId("relay");
  Answered stop = answerFromHere(box, far, farEvent("stop.json", sid), "Please also add tests.");
  EXPECT_EQ(stop.hook.out, R"({"decision":"block","reason":"Please also add tests."})")
      << stop.hook.err << stop.app.out;
  EXPECT_NE(stop.app.out.find(R"("project":"root on )" + name + "\""), std::string::npos)
      << stop.app.out;
  // The far machine has no app: its hook wakes none, and says so once.
  EXPECT_EQ(linesWith(stop.hook.err, "No Voxbell app on this machine (no graphical session").size(),
            1u)
      << stop.hook.err;

  // Bypass, the one grant the hook itself keeps for Claude Code (it hands over the rest).
  json request = farEvent("permission-request-bash-make.json", sid);
  Answered bypass = answerFromHere(box, far, request, "bypass");
  EXPECT_NE(bypass.hook.out.find(R"("behavior":"allow")"), std::string::npos) << bypass.hook.err;
  EXPECT_NE(bypass.hook.out.find(R"("mode":"bypassPermissions")"), std::string::npos)
      << bypass.hook.out;
  // Remembered on the far machine, where the session runs: a later request passes unasked.
  json later = farEvent("permission-request-bash-make.json", sid);
  Running again = far.startHook(later);
  RunResult passed = finish(again);
  EXPECT_NE(passed.out.find(R"("behavior":"allow")"), std::string::npos) << passed.err;

  Answered question = answerFromHere(box, far, farEvent("pre-tool-use-ask-user-question.json", sid),
                                     R"({"answers":[["Red","Blue"],["Small"]]})");
  EXPECT_NE(question.hook.out.find(R"("answers":{"Which colors should the widget\/button use?":)"
                                   R"("Red, Blue","Which size should it be?":"Small"})"),
            std::string::npos)
      << question.hook.out << question.hook.err;

  Answered plan = answerFromHere(box, far, farEvent("permission-request-exit-plan-mode.json", sid),
                                 R"({"answers":[["allow"]]})");
  EXPECT_NE(plan.hook.out.find(R"("behavior":"allow")"), std::string::npos) << plan.hook.err;
}

TEST(Relay, EveryKindOfPromptThroughNsenter) {
  std::string why;
  if (needsRoot(&why)) GTEST_SKIP() << why;
  FarMachine far;
  ASSERT_TRUE(far.ready());
  Sandbox box;
  std::string name = relayName("nsenter");
  NearRelay relay = startRelay(box, name, far.enter());
  ASSERT_TRUE(waitFor([&] { return relay.says("connected (far side: voxbell-relay"); }))
      << relay.text();
  expectEveryKindAnswered(box, far, name);

  // status lists the relay, connected.
  RunOptions o = box.options();
  RunResult status = run({programPath("voxbell-hook-setup"), "status"}, "", o);
  EXPECT_NE(status.out.find("  " + name + " ("), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("): connected since "), std::string::npos) << status.out;

  RunResult ended = relay.stop();
  EXPECT_EQ(ended.exitStatus, 0) << ended.err;
  EXPECT_TRUE(linesWith(ended.err, "stopped (SIGINT)").size() == 1) << ended.err;
  RunResult after = run({programPath("voxbell-hook-setup"), "status"}, "", o);
  EXPECT_NE(after.out.find("relays (voxbell-relay): none"), std::string::npos) << after.out;
}

TEST(Relay, EveryKindOfPromptThroughSsh) {
  std::string why;
  if (needsRoot(&why)) GTEST_SKIP() << why;
  if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "needs OpenSSH's server (openssh-server)";
  FarMachine far;
  ASSERT_TRUE(far.ready());
  ASSERT_TRUE(far.startSshd()) << readText(far.here("/tmp/ssh/log"));
  Sandbox box;
  std::string name = relayName("ssh");
  NearRelay relay = startRelay(box, name, far.ssh());
  ASSERT_TRUE(waitFor([&] { return relay.says("connected (far side: voxbell-relay"); }))
      << relay.text() << readText(far.here("/tmp/ssh/log"));
  expectEveryKindAnswered(box, far, name);
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// The session id the app sees for far session `sid`: the relay's name keeps it apart from every
// local one and from another far machine's.
std::string shownAs(const NearRelay& relay, const std::string& sid) {
  return "relay:" + relay.name + ":" + sid;
}

// The child the relay runs (the far side itself: nsenter and env replace themselves with it).
int childOf(int pid) {
  std::string children =
      readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return std::atoi(children.c_str());
}

// The link is cut while two prompts wait; while it is down one of them ends on the far machine.
// When the relay has made the link again, the other is shown again and its answer delivered; the
// one that ended is withdrawn here.
TEST(Relay, ALinkCutWhileAPromptWaitsIsMadeAgain) {
  std::string why;
  if (needsRoot(&why)) GTEST_SKIP() << why;
  FarMachine far;
  ASSERT_TRUE(far.ready());
  Sandbox box;
  NearRelay relay = startRelay(box, relayName("cut"), far.enter());
  ASSERT_TRUE(waitFor([&] { return relay.says("connected (far side"); })) << relay.text();
  std::string waiting = uniqueSessionId("relay-cut"), ending = uniqueSessionId("relay-end");
  Running hook = far.startHook(farEvent("stop.json", waiting));
  Running doomed = far.startHook(farEvent("permission-request-bash-make.json", ending));
  std::string waitingHere = shownAs(relay, waiting), endingHere = shownAs(relay, ending);
  ASSERT_TRUE(waitFor([&] {
    return promptsOf(box, waitingHere) == 1 && promptsOf(box, endingHere) == 1;
  })) << relay.text();

  int farSide = childOf(relay.running.pid);
  ASSERT_GT(farSide, 0);
  ::kill(farSide, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return relay.says("the link has ended"); })) << relay.text();
  ::kill(doomed.pid, SIGKILL);
  std::ignore = finish(doomed);

  ASSERT_TRUE(waitFor([&] { return relay.says("connected (far side", 2); })) << relay.text();
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, waitingHere) == 2; })) << relay.text();
  EXPECT_TRUE(waitFor([&] { return hasRecord(box, dismissRecord(endingHere)); })) << relay.text();
  EXPECT_EQ(linesWith(relay.text(), "shown again: session=" + waiting).size(), 1u) << relay.text();
  // Killed there, its prompt is withdrawn there by its watcher: the relay passes that on once the
  // link is back (it would have found the prompt gone otherwise).
  EXPECT_EQ(linesWith(relay.text(), "withdrawn on " + relay.name + ": session=" + ending).size() +
                linesWith(relay.text(), "while the link was down: session=" + ending).size(),
            1u)
      << relay.text();

  Running app = box.startStandin({"--answer", "Carry on.", "--count", "1", "--timeout", "20"});
  RunResult r = finish(hook);
  std::ignore = finish(app);
  EXPECT_EQ(r.out, R"({"decision":"block","reason":"Carry on."})") << r.err << relay.text();
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// The far machine's /tmp is full when the user answers: the answer is kept there and written as
// soon as there is room, and the far hook gets it.
TEST_F(RelayLinked, AnAnswerTheFarSideCannotWriteYetIsKept) {
  const FarMachine& far = *far_;
  const Sandbox& box = box_;
  ASSERT_EQ(far.shell("mkdir -p /tmp/voxbell-agent && "
                      "mount -t tmpfs -o size=1m,mode=0700 tmpfs /tmp/voxbell-agent")
                .exitStatus,
            0);
  NearRelay relay = connected("full");
  ASSERT_TRUE(relay.says("connected (far side")) << relay.text();
  std::string sid = uniqueSessionId("relay-full");
  Running hook = far.startHook(farEvent("stop.json", sid));
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, sid)) == 1; })) << relay.text();
  std::ignore = far.shell("dd if=/dev/zero of=/tmp/voxbell-agent/filler bs=4k 2>/dev/null");

  Running app = box.startStandin({"--answer", "Go on.", "--count", "1", "--timeout", "20"});
  std::ignore = finish(app);
  EXPECT_TRUE(waitFor([&] { return relay.says("answer not delivered yet (", 1); })) << relay.text();
  std::ignore = far.shell("rm -f /tmp/voxbell-agent/filler");
  bool ended = false;
  RunResult r = finishWithin(hook, 20000, &ended);
  EXPECT_TRUE(ended) << "the far hook still waits: " << relay.text();
  EXPECT_EQ(r.out, R"({"decision":"block","reason":"Go on."})") << r.err << relay.text();
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// What a far side sends that is not the protocol: refused line by line, each with one log line,
// and the link goes on. The fake far side is a shell script; no namespace is needed.
TEST(Relay, TheNearSideRefusesMalformedAndOversizedLines) {
  Sandbox box;
  std::string lines = box.root + "/far-lines";
  std::string sid = uniqueSessionId("relay-lines");
  {
    std::ofstream out(lines, std::ios::binary);
    out << R"({"type":"hello","version":1,"side":"far","program":"a script"})"
        << "\n"
        << "Welcome to the far machine!\n"
        << R"({"type":"teleport"})"
        << "\n"
        << R"({"type":"prompt","session":"../../etc","key":"1","token":"t1","message":"m"})"
        << "\n"
        << R"({"type":"prompt","session":")" << sid << R"(","key":"2","token":"t/2","message":"m"})"
        << "\n"
        << std::string((size_t{8} << 20) + 10, 'x') << "\n"
        << R"({"type":"prompt","session":")" << sid
        << R"(","key":"3","token":"A1","status":"completed","summary":"Task complete",)"
        << R"("project":"demo","message":"Done."})"
        << "\n";
  }
  std::string name = relayName("lines");
  NearRelay relay =
      startRelay(box, name, {"/bin/sh", "-c", "cat \"$0\"; exec sleep 60", lines}, "");
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, sid)) == 1; })) << relay.text();
  std::string log = relay.text();
  for (const char* refused : {"line refused (not a JSON object), skipped: Welcome to the far",
                              "line refused (an unknown type \"teleport\"), skipped",
                              "line refused (a \"session\" that is not a usable value), skipped",
                              "line refused (a \"token\" that is not a usable value), skipped",
                              "line refused (8388618 bytes, more than a line may be), skipped"}) {
    EXPECT_EQ(linesWith(log, refused).size(), 1u) << refused << "\n" << log;
  }
  std::string record = box.inboxRecords().front();
  EXPECT_NE(record.find(R"("project":"demo on )" + name + "\""), std::string::npos) << record;
  EXPECT_NE(record.find(R"("requestId":")" + shownAs(relay, sid) + "-3\""), std::string::npos)
      << record;
  EXPECT_NE(record.find(R"(\/tmp\/voxbell-agent\/relay-)" + name + R"(\/A1-message.txt")"),
            std::string::npos)
      << record;
  // Stopped, it withdraws what it showed.
  EXPECT_EQ(relay.stop().exitStatus, 0);
  EXPECT_TRUE(hasRecord(box, dismissRecord(shownAs(relay, sid))));
  EXPECT_FALSE(fs::exists(std::string(kScratch) + "/relay-" + name + "/A1-message.txt"));
}

// A far side that cannot be started ends the relay with its advice, however the command closed
// its output, and so does a link that never once came up; neither is retried for ever.
TEST(Relay, AFarSideThatNeverStartsEndsTheRelayWithAdvice) {
  struct Case {
    const char* label;
    const char* script;
    const char* why;
  };
  const Case cases[] = {
      {"closed-127", "exec >&-; sleep 0.3; exit 127", "(exit status 127)"},
      {"closed-126", "exec >&- 2>&-; sleep 0.3; exit 126", "(exit status 126)"},
      {"never", "echo 'Permission denied (publickey).' >&2; exit 255",
       "(5 tries, never connected)"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    NearRelay relay = startRelay(box, relayName(c.label), {"/bin/sh", "-c", c.script}, "");
    bool ended = false;
    RunResult r = finishWithin(relay.running, 60000, &ended);
    EXPECT_TRUE(ended) << c.label << " is retried for ever: " << relay.text();
    EXPECT_EQ(r.exitStatus, 1) << c.label;
    EXPECT_EQ(linesWith(relay.text(), std::string("the far side could not be started ") + c.why +
                                          ": is voxbell-relay installed there")
                  .size(),
              1u)
        << c.label << "\n"
        << relay.text();
  }
}

// ssh to a machine where voxbell-relay is not on the PATH of a command: the shell there says
// "not found" (127), every time.
TEST_F(RelayLinked, SshToAMachineWithoutTheRelayEndsWithAdvice) {
  if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "needs OpenSSH's server (openssh-server)";
  ASSERT_TRUE(far_->startSshd()) << readText(far_->here("/tmp/ssh/log"));
  for (int run = 0; run < 5; ++run) {
    NearRelay relay = startRelay(box_, relayName("no-far-program"), far_->ssh(), "");
    bool ended = false;
    RunResult r = finishWithin(relay.running, 30000, &ended);
    EXPECT_TRUE(ended) << relay.text();
    EXPECT_EQ(r.exitStatus, 1) << relay.text();
    EXPECT_EQ(linesWith(relay.text(), "the far side could not be started (exit status 127)").size(),
              1u)
        << relay.text();
  }
}

// A relay whose far side is this very machine (the same boot, user and scratch directory: `ssh
// localhost`, a container sharing /tmp) refuses before the far side takes a record: the local
// prompt stays up, and nothing goes back and forth.
TEST(Relay, ARelayToItsOwnMachineRefuses) {
  Sandbox box;
  std::string local = uniqueSessionId("relay-self");
  Running hook = box.startHook(stopEvent(local, box).dump() + "\n");
  ASSERT_TRUE(waitFor([&] { return announced(box, local); }));
  NearRelay relay =
      startRelay(box, relayName("self"), {"/usr/bin/env"}, programPath("voxbell-relay"));
  bool ended = false;
  RunResult r = finishWithin(relay.running, 20000, &ended);
  EXPECT_TRUE(ended) << relay.text().substr(0, 4000);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(linesWith(relay.text(), "relay " + relay.name +
                                        ": the relay reaches its own machine (the same machine, "
                                        "user and scratch directory)")
                .size(),
            1u)
      << relay.text();
  EXPECT_TRUE(announced(box, local)) << "the local prompt was taken: " << relay.text();
  EXPECT_FALSE(hasRecord(box, dismissRecord(local)));
  EXPECT_EQ(::kill(hook.pid, 0), 0) << "the local hook no longer waits";
  ::kill(hook.pid, SIGTERM);
  std::ignore = finish(hook);
}

// On a shared far machine /tmp/voxbell-agent belongs to whoever made it first: this user's hooks
// there use a scratch directory of their own, and the relay's far side reads it.
TEST_F(RelayLinked, AFarScratchDirectoryOfAnotherUserIsLeftToThem) {
  ASSERT_EQ(
      far_->shell("mkdir -m 700 /tmp/voxbell-agent && chown 12345 /tmp/voxbell-agent").exitStatus,
      0);
  NearRelay relay = connected("shared");
  ASSERT_TRUE(relay.says("connected (far side")) << relay.text();
  std::string sid = uniqueSessionId("relay-shared");
  Answered a = answerFromHere(box_, *far_, farEvent("stop.json", sid), "Thanks.");
  EXPECT_EQ(a.hook.out, R"({"decision":"block","reason":"Thanks."})") << a.hook.err << relay.text();
  std::string own = "/tmp/voxbell-agent-" + std::to_string(::geteuid());
  EXPECT_TRUE(fs::is_directory(far_->here(own))) << a.hook.err;
  EXPECT_TRUE(fs::is_empty(far_->here("/tmp/voxbell-agent"))) << "written into the other's";
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// A second relay for a far machine that one already serves is refused, naming the first; the
// first keeps its link and its prompt is put up once.
TEST_F(RelayLinked, ASecondRelayForOneFarMachineIsRefused) {
  const FarMachine& far = *far_;
  const Sandbox& box = box_;
  NearRelay first = connected("first");
  ASSERT_TRUE(first.says("connected (far side")) << first.text();
  std::string sid = uniqueSessionId("relay-two");
  Running hook = far.startHook(farEvent("stop.json", sid));
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, shownAs(first, sid)) == 1; })) << first.text();

  NearRelay second = startRelay(box, relayName("second"), far.enter());
  bool ended = false;
  RunResult r = finishWithin(second.running, 20000, &ended);
  EXPECT_TRUE(ended) << second.text() << first.text();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(linesWith(second.text(),
                      "the far side refuses this relay: another relay serves this "
                      "machine: the relay \"" +
                          first.name + "\" of ")
                .size(),
            1u)
      << second.text();
  EXPECT_EQ(linesWith(first.text(), "connected (far side").size(), 1u) << first.text();
  EXPECT_EQ(promptsOf(box, shownAs(first, sid)), 1u);
  Running app = box.startStandin({"--answer", "Fine.", "--count", "1", "--timeout", "20"});
  RunResult answered = finish(hook);
  std::ignore = finish(app);
  EXPECT_EQ(answered.out, R"({"decision":"block","reason":"Fine."})") << first.text();
  EXPECT_EQ(first.stop().exitStatus, 0);
}

TEST(Relay, AFarSideOfAnotherVersionIsRefused) {
  Sandbox box;
  NearRelay relay = startRelay(
      box, relayName("version"),
      {"/bin/sh", "-c", R"(echo '{"type":"hello","version":2,"side":"far"}'; exec sleep 60)"}, "");
  RunResult r = finish(relay.running);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(linesWith(relay.text(),
                      "the far side speaks version 2 of the relay protocol, this one "
                      "1: install the same voxbell-relay on both machines")
                .size(),
            1u)
      << relay.text();
}

// The far side takes only answers, and only for a prompt it holds; the rest is refused line by
// line and the link goes on.
TEST(Relay, TheFarSideRefusesWhatIsNotAnAnswerToAPromptItHolds) {
  std::string why;
  if (needsRoot(&why)) GTEST_SKIP() << why;
  FarMachine far;
  ASSERT_TRUE(far.ready());
  std::string input =
      std::string(R"({"type":"hello","version":1,"side":"near"})") + "\n" +
      "{\"type\":\"answer\"\n" + std::string((size_t{8} << 20) + 1, '{') + "\n" +
      R"({"type":"answer","session":"s","key":"1","token":"T9","answer":"yes"})" + "\n" +
      R"({"type":"prompt","session":"s","key":"1","token":"T9","message":""})" + "\n";
  std::vector<std::string> argv = far.enter();
  argv.insert(argv.end(), {"/tmp/bin/voxbell-relay", "--serve"});
  RunOptions o;
  o.unsetEnv = kForeignEnv;
  RunResult r = run(argv, input, o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The hello says who the far side is (its machine's boot, user, scratch directory).
  std::string hello = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(hello.rfind(R"({"type":"hello","version":1,"side":"far","program":"voxbell-relay )"
                        R"(0.1.0","machine":")",
                        0),
            0u)
      << hello;
  EXPECT_EQ(r.out.substr(hello.size()),
            R"({"type":"synced"})"
            "\n"
            R"({"type":"withdraw","session":"s","key":"1","token":"T9"})"
            "\n");
  for (const char* line : {"line refused (not a JSON object), skipped: {\"type\":\"answer\"",
                           "line refused (8388609 bytes, more than a line may be), skipped",
                           "answer dropped (the prompt is no longer held here): session=s "
                           "requestId=s-1",
                           "line refused (a far side takes no \"prompt or withdrawal\" here)"}) {
    EXPECT_EQ(linesWith(r.err, line).size(), 1u) << line << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(far.here("/tmp/voxbell-agent/s-1-response.txt")));
}

// A far side that is a script: `lines` are what it says, once, after which it stays connected.
// A far side that is a script: `lines` are what it says at once, `later` what it says three
// seconds later; it stays connected.
NearRelay startFakeFar(const Sandbox& box, const std::string& name,
                       const std::vector<std::string>& lines,
                       const std::vector<std::string>& later = {}) {
  std::string path = box.root + "/far-lines-" + name;
  {
    std::ofstream out(path, std::ios::binary);
    out << R"({"type":"hello","version":1,"side":"far","program":"a script"})"
        << "\n";
    for (const auto& line : lines) out << line << "\n";
    std::ofstream after(path + "-later", std::ios::binary);
    for (const auto& line : later) after << line << "\n";
  }
  return startRelay(box, name,
                    {"/bin/sh", "-c", "cat \"$0\"; sleep 3; cat \"$0-later\"; exec sleep 60", path},
                    "");
}

std::string line(const json& message) { return message.dump(); }

json farPrompt(const std::string& sid, const std::string& key, const std::string& token) {
  return {{"type", "prompt"},  {"session", sid},        {"key", key},
          {"token", token},    {"status", "completed"}, {"summary", "Task complete"},
          {"project", "demo"}, {"message", "Done."}};
}

// A far machine names a local session in a withdrawal and in a prompt of the same session and
// key as a local one: the local prompt stays up, untouched, and the far one is a prompt of its
// own for the app. A far "answered" for a prompt nobody answered here takes it down.
TEST(Relay, AFarMachineReachesOnlyItsOwnPrompts) {
  Sandbox box;
  std::string local = uniqueSessionId("relay-local");
  Running hook = box.startHook(stopEvent(local, box).dump() + "\n");
  ASSERT_TRUE(waitFor([&] { return announced(box, local); }));
  std::string localRecord = box.inboxRecords().front();
  std::string requestId = json::parse(localRecord)["requestId"].get<std::string>();
  std::string key = requestId.substr(local.size() + 1);

  std::string unanswered = uniqueSessionId("relay-answered-there");
  std::string name = relayName("apart");
  NearRelay relay = startFakeFar(
      box, name,
      {line({{"type", "withdraw"}, {"session", local}}), line(farPrompt(local, key, "T1")),
       line(farPrompt(unanswered, "7", "T2")),
       line({{"type", "answered"}, {"session", unanswered}, {"key", "7"}, {"token", "T2"}})});
  EXPECT_TRUE(waitFor([&] { return hasRecord(box, dismissRecord(shownAs(relay, unanswered))); }))
      << relay.text();
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, local)) == 1; })) << relay.text();

  EXPECT_FALSE(hasRecord(box, dismissRecord(local))) << relay.text();
  EXPECT_EQ(promptsOf(box, local), 1u);
  for (const auto& record : box.inboxRecords()) {
    if (record == localRecord || record.find("\"kind\":\"update\"") == std::string::npos) continue;
    json shown = json::parse(record);
    EXPECT_NE(shown["sessionId"], local) << record;
    EXPECT_NE(shown["requestId"], requestId) << record;
  }
  EXPECT_EQ(::kill(hook.pid, 0), 0) << "the local hook no longer waits";
  ::kill(hook.pid, SIGTERM);
  std::ignore = finish(hook);
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// A far machine that puts prompts up and takes them down as fast as it can makes the relay write
// at most a burst of records; once the budget has come back, its next prompt is shown.
TEST(Relay, AFarMachinesRecordsPerSecondAreBounded) {
  Sandbox box;
  std::string sid = uniqueSessionId("relay-rate");
  std::vector<std::string> lines;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 16; ++i) {
      std::string session = sid + "-" + std::to_string(round) + "-" + std::to_string(i);
      lines.push_back(line(farPrompt(session, "1", "R" + std::to_string(round * 16 + i))));
      lines.push_back(line({{"type", "withdraw"}, {"session", session}}));
    }
  }
  std::string name = relayName("rate");
  auto began = std::chrono::steady_clock::now();
  NearRelay relay = startFakeFar(box, name, lines, {line(farPrompt(sid + "-late", "1", "L1"))});
  EXPECT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, sid + "-late")) == 1; }))
      << relay.text();
  size_t updates = 0;
  for (const auto& record : box.inboxRecords()) {
    if (record.find("\"kind\":\"update\"") != std::string::npos) ++updates;
  }
  // The burst and the late prompt, and what the budget gave back meanwhile (ten a second): a slow
  // run (a sanitizer build) takes longer over the flood.
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count();
  EXPECT_LE(updates, 33u + 10u * static_cast<size_t>(seconds + 1));
  EXPECT_LT(updates, 64u);  // never the whole flood
  EXPECT_EQ(linesWith(relay.text(), "records a second); its hook waits at its terminal").size(), 1u)
      << relay.text();
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// What a far machine can make this one store, show and log is bounded, however it floods.
TEST(Relay, AFloodingFarMachineIsBounded) {
  Sandbox box;
  std::string sid = uniqueSessionId("relay-flood");
  std::vector<std::string> lines(2000, line(farPrompt(sid, "1", "T0")));
  std::string garbled = "demo";
  for (int i = 0; i < 40; ++i) garbled += "\n";
  garbled +=
      "\xE2\x80\xAE"
      "enilno";
  for (int i = 0; i < 40; ++i) {
    json p = farPrompt(sid + "-" + std::to_string(i), "1", "F" + std::to_string(i));
    p["project"] = garbled;
    lines.push_back(line(p));
  }
  for (int i = 0; i < (1 << 19); ++i) lines.emplace_back("x");
  json huge = farPrompt(sid + "-huge", "1", "H1");
  huge["message"] = std::string((size_t{1} << 20) + 1, 'm');
  lines.push_back(line(huge));
  lines.push_back(line({{"type", "withdraw"}, {"session", sid}, {"key", "1"}, {"token", "T0"}}));
  std::string name = relayName("flood");
  NearRelay relay = startFakeFar(box, name, lines);
  ASSERT_TRUE(waitFor([&] { return relay.says("withdrawn on " + name + ": session=" + sid); }))
      << relay.text().substr(0, 4000);

  EXPECT_EQ(promptsOf(box, shownAs(relay, sid)), 1u);  // 2,000 times the same prompt
  size_t shown = 0;
  for (const auto& record : box.inboxRecords()) {
    if (record.find("\"kind\":\"update\"") == std::string::npos) continue;
    ++shown;
    std::string project = json::parse(record)["project"].get<std::string>();
    EXPECT_EQ(project.find('\n'), std::string::npos) << project;
    EXPECT_EQ(project.find("\xE2\x80\xAE"), std::string::npos) << project;
    EXPECT_TRUE(project.size() > name.size() &&
                project.substr(project.size() - name.size()) == name)
        << project;
  }
  EXPECT_LE(shown, 16u);  // the prompts of one far machine up at once
  std::string log = relay.text();
  EXPECT_LT(log.size(), size_t{64} << 10) << "half a million junk lines logged";
  EXPECT_EQ(linesWith(log, "line refused (not a JSON object)").size(), 1u);
  EXPECT_EQ(linesWith(log, "line refused (a message larger than 1048576 bytes)").size(), 1u);
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

// The near side takes the app's answer by the rule a hook takes its own by: a response that is
// not UTF-8 is refused (its file removed, the prompt shown again), a byte-order mark is dropped.
TEST(Relay, TheNearSideTakesAnAnswerAsAHookDoes) {
  Sandbox box;
  std::string sid = uniqueSessionId("relay-answer");
  std::string name = relayName("answer");
  NearRelay relay = startFakeFar(box, name, {line(farPrompt(sid, "1", "A1"))});
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, sid)) == 1; })) << relay.text();
  std::string response = std::string(kScratch) + "/relay-" + name + "/A1-response.txt";
  auto answer = [&response](const std::string& bytes) {
    {
      std::ofstream out(response + ".tmp", std::ios::binary);
      out << bytes;
    }
    fs::rename(response + ".tmp", response);
  };
  answer("caf\xC3");
  EXPECT_TRUE(waitFor([&] {
    return relay.says(
        "Response that is not valid UTF-8 refused; the prompt is shown again: "
        "session=" +
        sid);
  })) << relay.text();
  EXPECT_TRUE(waitFor([&] { return promptsOf(box, shownAs(relay, sid)) == 2; })) << relay.text();
  EXPECT_FALSE(fs::exists(response));
  answer("\xEF\xBB\xBFyes");
  EXPECT_TRUE(waitFor([&] { return relay.says("answer (3 chars): session=" + sid); }))
      << relay.text();
  EXPECT_EQ(relay.stop().exitStatus, 0);
}

}  // namespace
}  // namespace voxbell::e2e
