#include "bridge/exchange.h"

#include <unistd.h>

#include "bridge/delivery.h"
#include "hook/log.h"
#include "hook/output.h"
#include "platform/clock.h"
#include "platform/files.h"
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
      [](const Prompt& p) -> std::optional<std::string> {
        if (p.sessionTitle == nullptr) return std::nullopt;
        return p.sessionTitle(p.sessionId, p.cwd);
      },
      [](int status) { hook::exitProcess(status); },
  };
}

PromptFiles promptFiles(const Prompt& p, const ExchangeWorld& world) {
  const std::string& dir = world.wait.scratchDir;
  std::string fileKey = p.fileKey.value_or(std::to_string(::getpid()));
  PromptFiles files;
  files.requestId = p.sessionId + "-" + fileKey;
  // The app is told these paths even when a name is unusable; such files are never touched.
  files.messagePath = dir + "/" + files.requestId + "-message.txt";
  files.responsePath = dir + "/" + files.requestId + "-response.txt";
  files.messageFile = hook::scratchPath(files.requestId + "-message.txt", dir);
  files.responseFile = hook::scratchPath(files.requestId + "-response.txt", dir);
  return files;
}

AgentInboxPayload updateRecord(const Prompt& p, const PromptFiles& files,
                               const std::string& title) {
  AgentInboxPayload record;
  record.kind = AgentInboxPayload::Kind::update;
  record.sessionId = p.sessionId;
  record.requestId = files.requestId;
  record.agent = p.agent;
  record.status = p.status;
  record.summary = p.summary;
  record.messageFile = files.messagePath;
  record.responseFile = files.responsePath;
  record.cwd = p.cwd;
  record.project = p.project;
  record.branch = p.branch;
  record.title = title;
  record.hookPid = static_cast<int32_t>(::getpid());
  return record;
}

void withdrawPrompt(const std::string& sessionId) {
  dismissAgent(sessionId);
  std::ignore = recordMarker(withdrawalMarkerName(sessionId), platform::nowNs());
}

namespace {

// What the wait's outcome leaves: the answer (its files removed unless the prompt has a key);
// after a time-out or a refused answer nothing, the prompt withdrawn; after a cancel or a
// settlement elsewhere the end of the process.
std::optional<std::string> settle(const WaitOutcome& outcome, const Prompt& p,
                                  const PromptFiles& files, const ExchangeWorld& world) {
  const std::string ids = "session=" + p.sessionId + " requestId=" + files.requestId;
  switch (outcome.kind) {
    case WaitOutcome::Kind::answered:
      log("Poll got response (" + std::to_string(text::characterCount(outcome.answer)) +
          " chars) for " + ids);
      if (!p.fileKey) {
        removeIfNamed(files.responseFile);
        removeIfNamed(files.messageFile);
      }
      return outcome.answer;
    case WaitOutcome::Kind::timedOut:
      log("Poll timeout after " + std::to_string(outcome.slept) + "s for " + ids);
      withdrawPrompt(p.sessionId);
      if (!p.fileKey) removeIfNamed(files.messageFile);
      return std::nullopt;
    case WaitOutcome::Kind::refused:
      log(outcome.why + " for " + ids + " \xE2\x80\x94 withdrawing the prompt");
      withdrawPrompt(p.sessionId);
      removeIfNamed(files.responseFile);
      if (!p.fileKey) removeIfNamed(files.messageFile);
      return std::nullopt;
    case WaitOutcome::Kind::cancelled:
    case WaitOutcome::Kind::settled:
      log(outcome.why + " \xE2\x80\x94 dismissing session=" + p.sessionId + " and exiting");
      if (outcome.announced) withdrawPrompt(p.sessionId);
      // A cancelled run leaves its files as they are; a prompt settled elsewhere is gone.
      if (outcome.kind == WaitOutcome::Kind::settled && !p.fileKey) {
        removeIfNamed(files.messageFile);
      }
      world.exit(0);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sendToVoxbellAndWait(const Prompt& prompt) {
  return sendToVoxbellAndWait(prompt, realExchangeWorld());
}

std::optional<std::string> sendToVoxbellAndWait(const Prompt& p, const ExchangeWorld& world) {
  // Nobody else may see or answer a prompt: without a private scratch directory there is none.
  if (!hook::scratchDirIsSafe(world.wait.scratchDir)) {
    world.exit(0);
    return std::nullopt;
  }
  PromptFiles files = promptFiles(p, world);
  std::optional<AgentInboxPayload> record;
  auto announce = [&] {
    if (!files.messageFile.empty()) {
      std::ignore = platform::writeFileAtomic(files.messageFile, p.message);
    }
    removeIfNamed(files.responseFile);
    record = updateRecord(p, files, world.title(p).value_or(""));
    log("Notification sent: status=" + p.status + " session=" + p.sessionId +
        " requestId=" + files.requestId + " summary=" + p.summary);
    deliverAgentPayload(*record);
  };
  // Another prompt of the session was withdrawn, and with it this one: put it up again, as it
  // was (an answer already written stays).
  auto showAgain = [&] {
    log("Showing the prompt again (another prompt of the session was withdrawn): session=" +
        p.sessionId + " requestId=" + files.requestId);
    deliverAgentPayload(*record);
  };
  PromptWait wait({p.sessionId, files.responseFile, p.startedNs, p.kind, p.transcript, p.timeLimit},
                  world.wait);
  return settle(wait.run(announce, showAgain), p, files, world);
}

}  // namespace voxbell::bridge
