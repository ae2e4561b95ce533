#include <algorithm>

#include "hook/log.h"
#include "hook/scratch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ready_wait.h"
#include "platform/scratch_dir.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "relay/link.h"
#include "relay/near.h"
#include "relay/serve.h"
#include "relay/state.h"

namespace voxbell::relay {

namespace {

constexpr long long kSecondNs = 1'000'000'000;
// How often the response files of the prompts shown are looked at besides what the system
// reports (a file written in place on macOS), and the folder tidied; rarely while none is shown.
constexpr long long kNearTickNs = kSecondNs;
constexpr long long kIdleTickNs = 30 * kSecondNs;
constexpr int kLongestPause = 60;                // seconds between attempts at most
constexpr long long kSteadyNs = 30 * kSecondNs;  // a link up this long starts the back-off anew
// Attempts that never heard the far side before the relay gives up with its advice: a link that
// never once came up is a wrong command or a missing far program, not a network that dropped.
constexpr int kTriesNeverConnected = 5;
// How long a command that closed its output may take to exit by itself: its status tells why.
constexpr long kExitPatienceMs = 2000;

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

class NearRelay {
 public:
  NearRelay(NearOptions o, const std::string& dir)
      : identity_(ownIdentity(hook::scratchDirPath(), o.name)),
        o_(std::move(o)),
        who_("relay " + o_.name),
        near_(o_.name, dir,
              [this](std::string line) {
                if (link_ != nullptr) link_->send(std::move(line));
              }),
        wait_(dir) {}

  int run();

 private:
  enum class End { ended, broken, signalled, refused };

  void say(const std::string& m) const { hook::log(who_ + ": " + m); }
  void record(bool connected) {
    state_.connected = connected;
    state_.since = platform::utcTimestamp();
    if (!writeRelayState(state_)) say("cannot write its state file under " + relayStateDirectory());
  }
  void takeLine(std::string_view line);
  End converse(platform::PipedChild& child);
  bool pause(int seconds);
  bool hopeless(int exit);
  void lookAtAnswers(const platform::ReadyEvents& events, long long& nextTick, long long& settle);

  Identity identity_;
  NearOptions o_;
  std::string who_;
  NearSide near_;
  platform::ReadyWait wait_;
  Link* link_ = nullptr;
  bool hello_ = false;
  bool refused_ = false;
  bool everConnected_ = false;
  int failedTries_ = 0;
  RelayState state_;
};

void NearRelay::takeLine(std::string_view line) {
  std::string why;
  auto m = parseLine(line, &why);
  if (!m) return logRefusedLine(who_, line, why);
  if (m->type == Message::Type::refused) {
    say("the far side refuses this relay: " + oneLine(m->reason, 4 * kMaxLabelChars));
    refused_ = true;
    return;
  }
  if (m->type == Message::Type::hello) {
    if (identity_.sameSideAs(m->identity)) {
      say("the relay reaches its own machine (the same machine, user and scratch directory): "
          "its prompts are in front of you already; nothing is relayed");
      refused_ = true;
      return;
    }
    if (m->version != kProtocolVersion) {
      say("the far side speaks version " + std::to_string(m->version) +
          " of the relay protocol, this one " + std::to_string(kProtocolVersion) +
          ": install the same voxbell-relay on both machines");
      refused_ = true;
      return;
    }
    hello_ = true;
    say("connected (far side: " + oneLine(m->program) + ")");
    near_.linkUp();
    record(true);
    return;
  }
  if (!hello_) return logRefusedLine(who_, line, "before the far side's hello");
  near_.take(*m);
}

void NearRelay::lookAtAnswers(const platform::ReadyEvents& events, long long& nextTick,
                              long long& settle) {
  long long now = platform::monotonicNs();
  if (near_.held() > 0) nextTick = std::min(nextTick, now + kNearTickNs);
  bool tick = now >= nextTick;
  if (!events.directoryChanged && !tick && (settle < 0 || now < settle)) return;
  long long again = near_.checkAnswers(events.wholeEntries);
  settle = again < 0 ? -1 : now + again;
  if (tick) {
    bool quiet = near_.held() == 0 && wait_.watchesDirectory();
    nextTick = now + (quiet ? kIdleTickNs : kNearTickNs);
    near_.removeStrays();
  }
}

NearRelay::End NearRelay::converse(platform::PipedChild& child) {
  Link link(child.output, child.input);
  link_ = &link;
  hello_ = false;
  link.send(helloLine("near", identity_));
  long long nextTick = platform::monotonicNs() + kNearTickNs;
  long long settle = -1;
  End end = End::ended;
  for (;;) {
    auto fds = link.readiness();
    long long until = settle < 0 ? nextTick : std::min(nextTick, settle);
    auto events = wait_.wait(fds, std::max(0LL, until - platform::monotonicNs()));
    if (events.signalled) {
      end = End::signalled;
      break;
    }
    bool open = !fds[0].readable || link.receive([this](std::string_view l) { takeLine(l); },
                                                 [this](size_t bytes) {
                                                   say("line refused (" + std::to_string(bytes) +
                                                       " bytes, more than a line may be), skipped");
                                                 });
    lookAtAnswers(events, nextTick, settle);
    if (refused_) end = End::refused;
    if (!link.flush()) end = End::broken;
    if (!open || refused_ || link.broken()) break;
  }
  link_ = nullptr;
  near_.linkDown();
  return end;
}

// Waits `seconds` before the next attempt, still taking the app's answers (they go once the link
// is back). False when a termination signal came.
bool NearRelay::pause(int seconds) {
  long long end = platform::monotonicNs() + seconds * kSecondNs;
  long long nextTick = platform::monotonicNs() + kNearTickNs;
  long long settle = -1;
  while (platform::monotonicNs() < end) {
    std::vector<platform::Readiness> none;
    long long until = std::min(end, settle < 0 ? nextTick : std::min(nextTick, settle));
    auto events = wait_.wait(none, std::max(0LL, until - platform::monotonicNs()));
    if (events.signalled) return false;
    lookAtAnswers(events, nextTick, settle);
  }
  return true;
}

// True (with the advice) when trying again would not help: the shell's "cannot run" and "not
// found", or a link that never came up.
bool NearRelay::hopeless(int exit) {
  everConnected_ = everConnected_ || hello_;
  if (hello_) return false;
  bool notStarted = exit == 126 || exit == 127;
  if (!notStarted && (everConnected_ || ++failedTries_ < kTriesNeverConnected)) return false;
  say("the far side could not be started (" +
      (notStarted ? "exit status " + std::to_string(exit)
                  : std::to_string(failedTries_) + " tries, never connected") +
      "): is voxbell-relay installed there and on the PATH of a command run by it? "
      "Name it with --serve-with PATH");
  return true;
}

int NearRelay::run() {
  state_ = {o_.name, platform::processId(), joined(o_.command), false, ""};
  record(false);
  near_.removeStrays();  // what an earlier run of this relay left
  std::vector<std::string> argv = o_.command;
  argv.push_back(o_.serveWith.empty() ? "voxbell-relay" : o_.serveWith);
  argv.push_back("--serve");
  int pauseSeconds = 1;
  int status = 0;
  for (;;) {
    std::string error;
    say("connecting: " + joined(argv));
    auto child = platform::startPiped(argv, &error);
    if (!child) {
      say("cannot run the command (" + error + ")");
      status = 1;
      break;
    }
    long long started = platform::monotonicNs();
    End end = converse(*child);
    int exit = platform::endChild(*child, 2000, end == End::ended ? kExitPatienceMs : 0);
    record(false);
    if (end == End::signalled) break;
    if (end == End::refused) {
      status = 1;
      break;
    }
    if (hopeless(exit)) {
      status = 1;
      break;
    }
    if (hello_ && platform::monotonicNs() - started >= kSteadyNs) pauseSeconds = 1;
    say("the link has ended (the command's exit status: " + std::to_string(exit) +
        "); connecting again in " + std::to_string(pauseSeconds) + " s");
    if (!pause(pauseSeconds)) break;
    pauseSeconds = std::min(pauseSeconds * 2, kLongestPause);
  }
  if (int sig = platform::caughtTerminationSignal(); sig != 0) {
    say("stopped (" + platform::signalName(sig) + "): its prompts are withdrawn from the app");
  }
  near_.withdrawAll();
  removeRelayState(o_.name);
  return status;
}

}  // namespace

std::string defaultRelayName(const std::vector<std::string>& command) {
  std::string word;
  for (size_t i = 1; i < command.size(); ++i) {
    if (!command[i].empty() && command[i][0] != '-') word = command[i];
  }
  if (word.empty() && !command.empty()) word = command[0].substr(command[0].rfind('/') + 1);
  if (size_t at = word.rfind('@'); at != std::string::npos) word = word.substr(at + 1);
  std::string name;
  for (char c : word.substr(0, 64)) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '-';
    name += ok ? c : '-';
  }
  if (name.empty() || name[0] == '.') name = "far" + name.substr(0, 61);
  return name;
}

int relayNear(const NearOptions& o) {
  platform::catchTerminationSignals();
  platform::ignoreBrokenPipes();
  auto say = [&o](const std::string& m) { hook::log("relay " + o.name + ": " + m); };
  if (auto other = readRelayState(o.name); other && other->pid != platform::processId() &&
                                           platform::processAlive(other->pid) &&
                                           platform::processName(other->pid) == "voxbell-relay") {
    say("a relay of this name already runs (process " + std::to_string(other->pid) +
        "): give this one another --name");
    return 1;
  }
  std::string dir = hook::scratchDirPath() + "/relay-" + o.name;
  if (!hook::scratchDirIsSafe() || !platform::ensurePrivateDirectory(dir)) {
    say("the scratch directory " + hook::scratchDirPath() + " is not safe: nothing relayed");
    return 1;
  }
  int status = NearRelay(o, dir).run();
  platform::removeEmptyDirectory(dir);  // empty once its prompts are withdrawn
  return status;
}

}  // namespace voxbell::relay
