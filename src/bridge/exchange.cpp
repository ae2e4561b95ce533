#include "bridge/exchange.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "bridge/delivery.h"
#include "context/session_title.h"
#include "hook/log.h"
#include "hook/output.h"
#include "hook/text.h"
#include "platform/files.h"

namespace voxbell::bridge {

using hook::log;

volatile std::sig_atomic_t sigintCaught = 0;

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onTerminationSignal(int sig) { sigintCaught = sig; }

struct PreviousActions {
  struct sigaction actions[std::size(kTerminationSignals)];
};

// Installs the flag-setting handler; the actions it replaces go to `previous` when given.
void installHandlers(PreviousActions* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal must cut the sleep short
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], &action, previous ? &previous->actions[i] : nullptr);
  }
}

void restoreActions(const PreviousActions& previous) {
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigaction(kTerminationSignals[i], &previous.actions[i], nullptr);
  }
}

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

// Sleeps `ns` nanoseconds unless a termination signal comes first. The signals stay blocked
// while the flag is tested and are let in only inside ppoll, so none can slip in between the test
// and the sleep.
void interruptibleSleepNs(long long ns) {
  sigset_t blocked = terminationSet();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  struct timespec timeout {
    static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)
  };
  struct timespec deadline {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout.tv_sec;
  deadline.tv_nsec += timeout.tv_nsec;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  sigset_t waitMask = previous;
  for (int sig : kTerminationSignals) sigdelset(&waitMask, sig);
  while (sigintCaught == 0) {
    if (::ppoll(nullptr, 0, &timeout, &waitMask) == 0 || errno != EINTR) break;
    // Woken by some other signal: sleep what is left of the interval.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long remainingNs = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                            (deadline.tv_nsec - now.tv_nsec);
    if (remainingNs <= 0) break;
    timeout = {static_cast<time_t>(remainingNs / 1000000000LL),
               static_cast<long>(remainingNs % 1000000000LL)};
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void interruptibleSleep(int seconds) { interruptibleSleepNs(seconds * 1000000000LL); }

}  // namespace

void catchTerminationSignals() { installHandlers(); }

std::string signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGINT";
  }
}

namespace {

long long nowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Reads the response file; nullopt while it is missing, unreadable, not UTF-8 or still being
// written. An app may write its answer in several pieces: a file changed less than
// kResponseSettleMs ago is looked at again after the rest of that time, and is taken only when
// it has not changed meanwhile (nor while it was read).
std::optional<std::string> readAnswer(const std::string& path, const ExchangeWorld& world) {
  if (path.empty()) return std::nullopt;
  constexpr long long kSettleNs = kResponseSettleMs * 1000000LL;
  constexpr int kMaxLooks = 20;  // a file that keeps changing is left to the next poll
  for (int look = 0; look < kMaxLooks && sigintCaught == 0; ++look) {
    auto before = platform::fileStamp(path);
    if (!before) return std::nullopt;
    long long age = nowNs() - before->modifiedNs;
    if (age < kSettleNs) {
      // A time in the future (a clock set back) waits the whole settling time once.
      long long wait = age >= 0 ? kSettleNs - age : kSettleNs;
      world.settle(static_cast<long>((wait + 999999) / 1000000));
      if (platform::fileStamp(path) != before) continue;
    }
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    if (platform::fileStamp(path) != before) continue;
    if (!text::isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

void removeIfNamed(const std::string& path) {
  if (!path.empty()) platform::removeFile(path);
}

}  // namespace

ExchangeWorld realExchangeWorld() {
  pid_t parent = ::getppid();
  return ExchangeWorld{
      hook::kLogDir,
      interruptibleSleep,
      [parent] { return ::getppid() != parent; },
      [](const std::string& sid, const std::string& cwd) {
        return context::getSessionTitle(sid, cwd);
      },
      [](int status) { hook::exitProcess(status); },
      [](long milliseconds) { interruptibleSleepNs(milliseconds * 1000000LL); },
  };
}

std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request) {
  return sendToVoxbellAndWait(request, realExchangeWorld());
}

std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& r,
                                                const ExchangeWorld& world) {
  // Nobody else may see or answer a prompt: without a private scratch directory there is none.
  if (!hook::scratchDirIsSafe(world.scratchDir)) {
    world.exit(0);
    return std::nullopt;
  }
  std::string pid = std::to_string(::getpid());
  std::string fileKey = r.fileKey.value_or(pid);
  std::string requestId = r.sessionId + "-" + fileKey;
  std::string messageName = requestId + "-message.txt";
  std::string responseName = requestId + "-response.txt";
  // The app is told these paths even when a name is unusable; such files are never touched.
  std::string messagePath = world.scratchDir + "/" + messageName;
  std::string responsePath = world.scratchDir + "/" + responseName;
  std::string messageFile = hook::scratchPath(messageName, world.scratchDir);
  std::string responseFile = hook::scratchPath(responseName, world.scratchDir);

  // A signal, or the parent gone: the prompt is withdrawn and the process ends.
  auto endInterrupted = [&](const std::string& what) -> std::optional<std::string> {
    log(what + " \xE2\x80\x94 dismissing session=" + r.sessionId + " and exiting");
    dismissAgent(r.sessionId);
    world.exit(0);
    return std::nullopt;
  };
  // Cancelled while the prompt was being prepared: it is never put up.
  if (sigintCaught != 0) return endInterrupted(signalName(sigintCaught) + " received");
  if (!messageFile.empty()) std::ignore = platform::writeFileAtomic(messageFile, r.fullMessage);
  removeIfNamed(responseFile);

  AgentInboxPayload payload;
  payload.kind = AgentInboxPayload::Kind::update;
  payload.sessionId = r.sessionId;
  payload.requestId = requestId;
  payload.agent = "claude-code";
  payload.status = r.status;
  payload.summary = r.summary;
  payload.messageFile = messagePath;
  payload.responseFile = responsePath;
  payload.cwd = r.cwd;
  payload.project = r.projectName;
  payload.branch = r.gitBranch;
  payload.title = world.title(r.sessionId, r.cwd).value_or("");
  payload.hookPid = static_cast<int32_t>(::getpid());

  log("Notification sent: status=" + r.status + " session=" + r.sessionId +
      " requestId=" + requestId + " summary=" + r.summary);
  // Caught from the moment the prompt is announced (at the latest), so that no signal can leave
  // it behind. A signal that came earlier in the run is still set and ends the wait at once.
  PreviousActions previous;
  installHandlers(&previous);
  deliverAgentPayload(payload);

  int slept = 0;
  std::optional<std::string> answer;
  std::string interruption;
  while (true) {
    if (slept >= kPollTimeLimit) break;
    if (sigintCaught != 0) {
      interruption = signalName(sigintCaught) + " received";
      break;
    }
    if (world.parentGone()) {
      interruption = "Parent process gone";
      break;
    }
    if ((answer = readAnswer(responseFile, world))) break;
    int interval = slept < kFastPollPhase ? 1 : 10;
    world.sleep(interval);
    if (sigintCaught != 0) continue;  // acted on at once, at the top of the loop
    slept += interval;
  }

  if (!interruption.empty()) return endInterrupted(interruption);
  if (answer) {
    log("Poll got response (" + std::to_string(text::characterCount(*answer)) +
        " chars) for session=" + r.sessionId + " requestId=" + requestId);
    if (!r.fileKey) {
      removeIfNamed(responseFile);
      removeIfNamed(messageFile);
    }
    restoreActions(previous);
    return answer;
  }
  log("Poll timeout after " + std::to_string(slept) + "s for session=" + r.sessionId +
      " requestId=" + requestId);
  dismissAgent(r.sessionId);
  if (!r.fileKey) removeIfNamed(messageFile);
  restoreActions(previous);
  return std::nullopt;
}

}  // namespace voxbell::bridge
