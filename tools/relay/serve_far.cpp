#include <algorithm>

#include "hook/log.h"
#include "hook/scratch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ready_wait.h"
#include "platform/scratch_dir.h"
#include "platform/signals.h"
#include "relay/far.h"
#include "relay/link.h"
#include "relay/serve.h"

namespace voxbell::relay {

namespace {

// How often the hooks of the prompts held are looked at (one that ended withdraws its prompt), and
// the inbox read besides what the system reports; rarely while nothing is held.
constexpr long long kFarTickNs = 2'000'000'000;
constexpr long long kIdleTickNs = 30'000'000'000;
constexpr const char* kWho = "relay serve";

void say(const std::string& message) { hook::log(std::string(kWho) + ": " + message); }

// Takes the near side's lines: its hello first, then answers. The far side starts (reads the
// inbox, shows what it holds) only once the near side has said who it is: a near side that is
// this very machine, or a second relay for a machine one already serves, is refused first.
struct NearLines {
  FarSide& far;
  Link& link;
  const FarPlaces& places;
  Identity own;
  bool hello = false;
  bool refused = false;  // it speaks another version, or is refused

  void refuse(const std::string& reason) {
    say("refused: " + reason);
    link.send(refusedLine(reason));
    refused = true;
  }

  void takeHello(const Message& m) {
    if (m.version != kProtocolVersion) {
      say("the near side speaks version " + std::to_string(m.version) +
          " of the relay protocol, this one " + std::to_string(kProtocolVersion) +
          ": install the same voxbell-relay on both machines");
      refused = true;
      return;
    }
    if (own.sameSideAs(m.identity)) {
      return refuse(
          "the relay reaches its own machine (the same machine, user and scratch directory "
          "as the app's): its prompts are in front of the user already; nothing is relayed");
    }
    std::string first;
    if (!claimServing(places, m.identity, &first)) {
      return refuse(first.empty() ? "its folder " + places.ownDir + " cannot be written"
                                  : "another relay serves this machine: " + first +
                                        "; stop that one first, or use it");
    }
    hello = true;
    say("connected (near side: " + oneLine(m.program) + ")");
    say("serving " + places.inbox);
    far.start();
  }

  void take(std::string_view line) {
    std::string why;
    auto m = parseLine(line, &why);
    if (!m) return logRefusedLine(kWho, line, why);
    if (m->type == Message::Type::hello) {
      if (!hello) takeHello(*m);
      return;
    }
    if (!hello) return logRefusedLine(kWho, line, "before the near side's hello");
    far.take(*m);
  }
};

enum class End { closed, broken, signalled, refused, replaced };

End serveLoop(Link& link, FarSide& far, const FarPlaces& places) {
  NearLines lines{far, link, places, ownIdentity(places.scratchDir)};
  platform::ReadyWait wait(places.inbox);
  long long nextTick = platform::monotonicNs() + kFarTickNs;
  for (;;) {
    auto fds = link.readiness();
    long long left = std::max(0LL, nextTick - platform::monotonicNs());
    auto events = wait.wait(fds, left);
    if (events.signalled) return End::signalled;
    bool open = !fds[0].readable || link.receive([&](std::string_view l) { lines.take(l); },
                                                 [](size_t bytes) {
                                                   say("line refused (" + std::to_string(bytes) +
                                                       " bytes, more than a line may be), skipped");
                                                 });
    if (lines.refused) {
      std::ignore = link.flush();
      return End::refused;
    }
    if (events.directoryChanged) far.readInbox();
    long long now = platform::monotonicNs();
    if (far.held() > 0) nextTick = std::min(nextTick, now + kFarTickNs);
    if (now >= nextTick) {
      bool quiet = far.held() == 0 && wait.watchesDirectory();
      nextTick = now + (quiet ? kIdleTickNs : kFarTickNs);
      if (lines.hello && !stillServing(places)) return End::replaced;
      far.deliverKept();
      far.dropEndedHooks();
      far.readInbox();  // what the system did not report
    }
    if (!link.flush()) return End::broken;
    if (!open) return End::closed;
  }
}

}  // namespace

int serveFar() {
  platform::catchTerminationSignals();
  platform::ignoreBrokenPipes();
  FarPlaces places = farPlaces();
  if (places.inbox.empty() || !platform::createDirectories(places.inbox, nullptr, 0700)) {
    say("the inbox folder is unknown or cannot be made (is HOME set?)");
    return 1;
  }
  if (!hook::scratchDirIsSafe(places.scratchDir) ||
      !platform::ensurePrivateDirectory(places.ownDir)) {
    say("the scratch directory " + places.scratchDir + " is not safe: nothing is relayed");
    return 1;
  }
  for (int fd : {platform::kStandardInput, platform::kStandardOutput}) platform::setNonBlocking(fd);
  Link link(platform::kStandardInput, platform::kStandardOutput);
  FarSide far(places, [&link](std::string line) { link.send(std::move(line)); });
  link.send(helloLine("far", ownIdentity(places.scratchDir)));
  End end = serveLoop(link, far, places);
  // What it holds stays in its folder: the next server shows it again.
  switch (end) {
    case End::closed:
      say("the link has closed; " + std::to_string(far.held()) +
          " prompt(s) kept for the next link");
      return 0;
    case End::broken:
      say("the link is broken (the near side reads nothing)");
      return 0;
    case End::signalled:
      say("stopped (" + platform::signalName(platform::caughtTerminationSignal()) + ")");
      return 0;
    case End::replaced:
      say("another server has taken over");
      return 0;
    case End::refused:
      return 1;
  }
  return 0;
}

}  // namespace voxbell::relay
