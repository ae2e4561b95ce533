#include "bridge/exchange.h"

#include <memory>
#include <tuple>

#include "bridge/delivery.h"
#include "bridge/prompt_files.h"
#include "bridge/tidy.h"
#include "hook/log.h"
#include "hook/output.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::bridge {

using hook::log;

namespace {

void removeIfNamed(const platform::Directory* dir, const std::string& name) {
  if (dir != nullptr && !name.empty()) dir->removeFile(name);
}

// Once the prompt is up (the user hears it meanwhile), the files of hooks that have ended go.
void tidyScratch(const platform::Directory& dir, const Prompt& p, const PromptFiles& files) {
  TidyScope scope{p.replaces.empty() ? std::string() : p.sessionId + "-" + p.replaces,
                  files.messageName, files.responseName};
  Tidied tidied = tidyScratchDirectory(dir, platform::nowNs(), scope);
  if (tidied.removed == 0) return;
  log("Removed " + std::to_string(tidied.removed) +
      " files of ended prompts from the scratch directory" +
      (tidied.more ? "; the next prompt goes on" : ""));
}

}  // namespace

namespace {

// The watcher of this run's end: this program again, in a session of its own. Should it be
// killed (the OOM killer, a kill of every hook process), another one is started as soon as the
// wait sees it end, so that a run killed later still has its prompt withdrawn. The one that ended
// is reaped only once its successor runs: whoever sees it gone knows the prompt is watched again.
PromptGuard startWatcher(const Prompt& p, const std::string& requestId) {
  std::vector<std::string> args{std::string(kWatchPromptArgument), p.sessionId, requestId};
  auto watcher = std::make_shared<platform::ExitWatcher>(platform::ExitWatcher::start(args));
  if (!watcher->started()) {
    log("No watcher for this run's end: the prompt stays up should the run be killed");
    return {};
  }
  log("Watching this run's end: pid=" + std::to_string(watcher->pid()));
  return {[watcher] { watcher->release(); },
          [watcher, args] {
            if (watcher->ended()) {
              int gone = watcher->pid();
              *watcher = platform::ExitWatcher::start(args);
              std::ignore = platform::childEnded(gone);
              log("The watcher of this run's end (pid=" + std::to_string(gone) + ") ended: " +
                  (watcher->started() ? "watching again, pid=" + std::to_string(watcher->pid())
                                      : std::string("none could be started again")));
            }
            return watcher->started() ? watcher->pid() : 0;
          }};
}

}  // namespace

std::string_view statusName(AppStatus status) {
  switch (status) {
    case AppStatus::completed:
      return "completed";
    case AppStatus::question:
      return "question";
    case AppStatus::permission:
      return "permission";
  }
  return "completed";
}

ExchangeWorld realExchangeWorld() {
  return ExchangeWorld{
      realWaitWorld(),
      [](const Prompt& p) -> std::optional<std::string> {
        if (p.sessionTitle == nullptr) return std::nullopt;
        return p.sessionTitle(p.sessionId, p.cwd);
      },
      [](int status) { hook::exitProcess(status); },
      deliverAgentPayload,
      startWatcher,
  };
}

void withdrawIfAbandoned(const std::string& sessionId, const std::string& requestId) {
  if (platform::starterSettled()) return;
  log("The hook of requestId=" + requestId +
      " ended without settling its prompt \xE2\x80\x94 dismissing session=" + sessionId);
  withdrawPrompt(sessionId);
}

PromptFiles promptFiles(const Prompt& p, const ExchangeWorld& world) {
  const std::string& dir = world.wait.scratchDir;
  std::string fileKey = p.fileKey.value_or(std::to_string(platform::processId()));
  PromptFiles files;
  files.requestId = p.sessionId + "-" + fileKey;
  // The app is told these paths even when a name is unusable; such files are never touched.
  files.messagePath = promptFilePath(dir, files.requestId, PromptFile::message);
  files.responsePath = promptFilePath(dir, files.requestId, PromptFile::response);
  for (auto [name, file] : {std::pair{&files.messageName, PromptFile::message},
                            std::pair{&files.responseName, PromptFile::response}}) {
    std::string candidate = promptFileName(files.requestId, file);
    if (platform::isEntryName(candidate)) *name = std::move(candidate);
  }
  return files;
}

AgentInboxPayload updateRecord(const Prompt& p, const PromptFiles& files,
                               const std::string& title) {
  PromptLabels labels{.agent = p.agent,
                      .status = std::string(statusName(p.status)),
                      .summary = p.summary,
                      .cwd = p.cwd,
                      .project = p.project,
                      .branch = p.branch,
                      .title = title};
  return updatePayload(p.sessionId, files.requestId, files.messagePath, files.responsePath, labels,
                       static_cast<int32_t>(platform::processId()));
}

void withdrawPrompt(const std::string& sessionId, const std::string& scratchDir) {
  // The dismissal's own name is the mark: fresh every time, and what the session's other prompts
  // wait for the app to take before they go up again.
  std::string record = deliverWithdrawal(sessionId);
  std::ignore = hook::recordMarker(hook::withdrawalMarkerName(sessionId), record, scratchDir);
}

namespace {

// Nothing went up, so nothing can be answered: the agent asks in its own way at once, and the
// user learns why.
void notShown(const std::string& why, const std::string& ids, const platform::Directory* dir,
              const PromptFiles& files, const ExchangeWorld& world) {
  removeIfNamed(dir, files.messageName);
  hook::warn("Prompt not put up (" + why + ") for " + ids +
             " \xE2\x80\x94 deciding nothing and exiting");
  world.exit(0);
}

// What the wait's outcome leaves: the answer (its files removed unless the prompt has a key);
// after a time-out or a refused answer nothing, the prompt withdrawn; after a cancel or a
// settlement elsewhere the end of the process.
std::optional<std::string> settle(const WaitOutcome& outcome, const Prompt& p,
                                  const PromptFiles& files, const ExchangeWorld& world,
                                  const PromptGuard& guard) {
  // Once the prompt is withdrawn or answered here, its watcher has nothing to do.
  auto done = [&guard] {
    if (guard.settled) guard.settled();
  };
  const std::string ids = "session=" + p.sessionId + " requestId=" + files.requestId;
  const std::string& scratch = world.wait.scratchDir;
  const platform::Directory* dir = hook::scratchDirectory(scratch);
  switch (outcome.kind) {
    case WaitOutcome::Kind::answered:
      log("Poll got response (" + std::to_string(text::characterCount(outcome.answer)) +
          " chars) for " + ids);
      if (!p.fileKey) {
        removeIfNamed(dir, files.responseName);
        removeIfNamed(dir, files.messageName);
      }
      done();
      return outcome.answer;
    case WaitOutcome::Kind::timedOut:
      log("Poll timeout after " + std::to_string(outcome.slept) + "s for " + ids);
      withdrawPrompt(p.sessionId, scratch);
      done();
      if (!p.fileKey) removeIfNamed(dir, files.messageName);
      return std::nullopt;
    case WaitOutcome::Kind::refused:
      log(outcome.why + " for " + ids + " \xE2\x80\x94 withdrawing the prompt");
      withdrawPrompt(p.sessionId, scratch);
      done();
      removeIfNamed(dir, files.responseName);
      if (!p.fileKey) removeIfNamed(dir, files.messageName);
      return std::nullopt;
    case WaitOutcome::Kind::notShown:
      done();
      notShown(outcome.why, ids, dir, files, world);
      return std::nullopt;
    case WaitOutcome::Kind::cancelled:
    case WaitOutcome::Kind::settled:
      log(outcome.why + " \xE2\x80\x94 dismissing session=" + p.sessionId + " and exiting");
      if (outcome.announced) withdrawPrompt(p.sessionId, scratch);
      done();
      // A cancelled run leaves its files as they are; a prompt settled elsewhere is gone.
      if (outcome.kind == WaitOutcome::Kind::settled && !p.fileKey) {
        removeIfNamed(dir, files.messageName);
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
  const platform::Directory* dir = hook::scratchDirectory(world.wait.scratchDir);
  std::optional<AgentInboxPayload> record;
  PromptGuard guard;
  // Up only once the app has all it needs to show and answer it: the whole message file, then
  // the record. Otherwise nothing is left up and the reason is returned.
  auto announce = [&]() -> std::string {
    if (!p.replaces.empty() && p.fileKey) {
      replaceKeptFiles(*dir, p.sessionId, p.replaces, *p.fileKey);
    }
    std::string error = "its name is not a file name";
    if (files.messageName.empty() || !dir->writeFileAtomic(files.messageName, p.message, &error)) {
      return "the message file could not be written: " + error;
    }
    removeIfNamed(dir, files.responseName);
    record = updateRecord(p, files, world.title(p).value_or(""));
    // Before the record: a run killed from the moment it is written leaves nothing up.
    if (world.guard) guard = world.guard(p, files.requestId);
    if (world.deliver(*record).empty()) return "its inbox record could not be written";
    log("Notification sent: status=" + std::string(statusName(p.status)) +
        " session=" + p.sessionId + " requestId=" + files.requestId + " summary=" + p.summary);
    tidyScratch(*dir, p, files);
    return {};
  };
  // Another prompt of the session was withdrawn, and with it this one: put it up again, as it
  // was (an answer already written stays).
  auto showAgain = [&] {
    log("Showing the prompt again (another prompt of the session was withdrawn): session=" +
        p.sessionId + " requestId=" + files.requestId);
    world.deliver(*record);
  };
  PromptWait wait(
      {p.sessionId, files.responseName, p.seen, p.turnEnd, p.transcript, p.timeLimit, p.promptLog},
      world.wait);
  auto tend = [&guard] { return guard.tend ? guard.tend() : 0; };
  return settle(wait.run(announce, showAgain, tend), p, files, world, guard);
}

}  // namespace voxbell::bridge
