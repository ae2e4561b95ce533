#include "bridge/exchange.h"

#include <unistd.h>

#include "bridge/delivery.h"
#include "context/session_title.h"
#include "hook/log.h"
#include "hook/output.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "text/text.h"

namespace voxbell::bridge {

using hook::log;

namespace {

void removeIfNamed(const std::string& path) {
  if (!path.empty()) platform::removeFile(path);
}

}  // namespace

ExchangeWorld realExchangeWorld() {
  return ExchangeWorld{
      realWaitWorld(),
      [](const std::string& sid, const std::string& cwd) {
        return context::getSessionTitle(sid, cwd);
      },
      [](int status) { hook::exitProcess(status); },
  };
}

PromptFiles promptFiles(const PromptRequest& r, const ExchangeWorld& world) {
  const std::string& dir = world.wait.scratchDir;
  std::string fileKey = r.fileKey.value_or(std::to_string(::getpid()));
  PromptFiles files;
  files.requestId = r.sessionId + "-" + fileKey;
  // The app is told these paths even when a name is unusable; such files are never touched.
  files.messagePath = dir + "/" + files.requestId + "-message.txt";
  files.responsePath = dir + "/" + files.requestId + "-response.txt";
  files.messageFile = hook::scratchPath(files.requestId + "-message.txt", dir);
  files.responseFile = hook::scratchPath(files.requestId + "-response.txt", dir);
  return files;
}

void announcePrompt(const PromptRequest& r, const PromptFiles& files, const ExchangeWorld& world) {
  if (!files.messageFile.empty()) {
    std::ignore = platform::writeFileAtomic(files.messageFile, r.fullMessage);
  }
  removeIfNamed(files.responseFile);

  AgentInboxPayload payload;
  payload.kind = AgentInboxPayload::Kind::update;
  payload.sessionId = r.sessionId;
  payload.requestId = files.requestId;
  payload.agent = "claude-code";
  payload.status = r.status;
  payload.summary = r.summary;
  payload.messageFile = files.messagePath;
  payload.responseFile = files.responsePath;
  payload.cwd = r.cwd;
  payload.project = r.projectName;
  payload.branch = r.gitBranch;
  payload.title = world.title(r.sessionId, r.cwd).value_or("");
  payload.hookPid = static_cast<int32_t>(::getpid());
  log("Notification sent: status=" + r.status + " session=" + r.sessionId +
      " requestId=" + files.requestId + " summary=" + r.summary);
  deliverAgentPayload(payload);
}

void withdrawPrompt(const std::string& sessionId) { dismissAgent(sessionId); }

std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request) {
  return sendToVoxbellAndWait(request, realExchangeWorld());
}

std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& r,
                                                const ExchangeWorld& world) {
  // Nobody else may see or answer a prompt: without a private scratch directory there is none.
  if (!hook::scratchDirIsSafe(world.wait.scratchDir)) {
    world.exit(0);
    return std::nullopt;
  }
  // Cancelled while the prompt was being prepared: it is never put up.
  if (int sig = platform::caughtTerminationSignal(); sig != 0) {
    log(platform::signalName(sig) + " received \xE2\x80\x94 dismissing session=" + r.sessionId +
        " and exiting");
    withdrawPrompt(r.sessionId);
    world.exit(0);
    return std::nullopt;
  }
  // Caught from the moment the prompt is announced, so that no signal can leave it behind.
  platform::TerminationSignals signals;
  PromptFiles files = promptFiles(r, world);
  WaitOutcome outcome =
      waitForAnswer(WaitTargets{r.sessionId, files.responseFile, r.startedNs, r.transcript},
                    world.wait, [&] { announcePrompt(r, files, world); });

  switch (outcome.kind) {
    case WaitOutcome::Kind::answered:
      log("Poll got response (" + std::to_string(text::characterCount(outcome.answer)) +
          " chars) for session=" + r.sessionId + " requestId=" + files.requestId);
      if (!r.fileKey) {
        removeIfNamed(files.responseFile);
        removeIfNamed(files.messageFile);
      }
      return outcome.answer;
    case WaitOutcome::Kind::timedOut:
      log("Poll timeout after " + std::to_string(outcome.slept) + "s for session=" + r.sessionId +
          " requestId=" + files.requestId);
      withdrawPrompt(r.sessionId);
      if (!r.fileKey) removeIfNamed(files.messageFile);
      return std::nullopt;
    case WaitOutcome::Kind::cancelled:
    case WaitOutcome::Kind::settled:
      log(outcome.why + " \xE2\x80\x94 dismissing session=" + r.sessionId + " and exiting");
      withdrawPrompt(r.sessionId);
      // A cancelled run leaves its files as they are; a prompt settled elsewhere is gone.
      if (outcome.kind == WaitOutcome::Kind::settled && !r.fileKey) {
        removeIfNamed(files.messageFile);
      }
      world.exit(0);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace voxbell::bridge
