#include "relay/near.h"

#include <algorithm>
#include <set>

#include "bridge/delivery.h"
#include "bridge/payload.h"
#include "bridge/prompt_files.h"
#include "hook/limits.h"
#include "hook/log.h"
#include "hook/scratch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "platform/system.h"
#include "relay/link.h"
#include "text/text.h"

namespace voxbell::relay {

namespace {

std::string ids(const PromptLine& p) {
  std::string session = oneLine(p.session);
  return "session=" + session + " requestId=" + session + "-" + oneLine(p.key);
}

}  // namespace

NearSide::NearSide(std::string name, std::string dir, std::function<void(std::string)> send)
    : name_(std::move(name)), dir_(std::move(dir)), send_(std::move(send)) {}

void NearSide::say(const std::string& message) const {
  hook::log("relay " + name_ + ": " + message);
}

std::string NearSide::appSession(const std::string& session) const {
  return "relay:" + name_ + ":" + session;
}

void NearSide::refill() {
  long long now = platform::monotonicNs();
  if (refilled_ != 0) {
    records_ = std::min<double>(
        kRecordBurst, records_ + static_cast<double>(now - refilled_) * kRecordsPerSecond / 1e9);
  }
  refilled_ = now;
}

bool NearSide::spendRecord() {
  refill();
  if (records_ < 1) return false;
  records_ -= 1;
  return true;
}

void NearSide::showPending() {
  for (auto& [token, h] : held_) {
    if (h.pending && !h.answered) show(h);
  }
}

std::string NearSide::onMachine(const std::string& project, const std::string& name) {
  return project.empty() ? "on " + name : project + " on " + name;
}

void NearSide::linkUp() {
  connected_ = true;
  for (auto& [token, h] : held_) h.confirmed = false;
}

void NearSide::linkDown() { connected_ = false; }

void NearSide::take(const Message& m) {
  switch (m.type) {
    case Message::Type::prompt:
      return takePrompt(m.prompt);
    case Message::Type::withdraw:
      return takeWithdraw(m);
    case Message::Type::synced:
      return takeSynced();
    case Message::Type::answered:
      return takeAnswered(m);
    default:
      logLimited("relay " + name_ + " hello or answer",
                 "relay " + name_ +
                     ": line refused (a near side takes no hello or answer here), "
                     "skipped");
  }
}

// The far side gave its hook an answer: this one, or one typed or given there. A prompt not
// answered here is still up in the app and is withdrawn, so that the user's answer to it is not
// dropped unseen.
void NearSide::takeAnswered(const Message& m) {
  auto it = held_.find(m.token);
  if (it == held_.end()) return;
  bool shown = !it->second.answered;
  say(shown ? "answered on " + name_ + ", withdrawn here: " + ids(it->second.prompt)
            : "answer is with its hook: " + ids(it->second.prompt));
  std::string session = it->second.prompt.session;
  forget(m.token);
  if (shown) withdrawSession(session);
}

void NearSide::show(Held& h) {
  if (!spendRecord()) {
    if (!h.pending) {
      logLimited("relay " + name_ + " records", "relay " + name_ + ": more than " +
                                                    std::to_string(kRecordsPerSecond) +
                                                    " records a second; the rest wait");
    }
    h.pending = true;
    return;
  }
  h.pending = false;
  const PromptLine& p = h.prompt;
  bridge::PromptLabels labels{.agent = p.agent,
                              .status = p.status,
                              .summary = p.summary,
                              .cwd = p.cwd,
                              .project = onMachine(p.project, name_),
                              .branch = p.branch,
                              .title = p.title};
  std::string session = appSession(p.session);
  // The process that waits for the answer on this machine.
  bridge::deliverAgentPayload(bridge::updatePayload(session, session + "-" + p.key, h.messageFile,
                                                    h.responseFile, labels,
                                                    static_cast<int32_t>(platform::processId())));
}

namespace {

// The short texts of a far prompt, each on one line and bounded: they are shown next to the
// machine's name and logged here.
void labelled(PromptLine& p) {
  for (std::string* label : {&p.agent, &p.status, &p.summary, &p.project, &p.branch, &p.title}) {
    *label = oneLine(*label);
  }
  p.cwd = oneLine(p.cwd, 4 * kMaxLabelChars);
}

}  // namespace

void NearSide::takePrompt(PromptLine p) {
  if (auto it = held_.find(p.token); it != held_.end()) {
    Held& h = it->second;
    if (h.confirmed) return;  // said twice on one link: shown once
    h.confirmed = true;
    if (h.answered) {
      say("sending the answer again: " + ids(h.prompt));
      sendAnswer(h);
    } else {
      say("shown again: " + ids(h.prompt));
      show(h);
    }
    return;
  }
  labelled(p);
  // A prompt shown again on the far side replaces its earlier showing here.
  std::vector<std::string> replaced;
  for (const auto& [token, h] : held_) {
    if (h.prompt.session == p.session && h.prompt.key == p.key) replaced.push_back(token);
  }
  for (const auto& token : replaced) forget(token);
  refill();
  if (held_.size() >= kMaxFarPrompts || records_ < 1) {
    logLimited("relay " + name_ + " bounds",
               "relay " + name_ + ": prompt not shown (" + std::to_string(held_.size()) +
                   " of this machine are up, at most " + std::to_string(kMaxFarPrompts) +
                   ", or more than " + std::to_string(kRecordsPerSecond) +
                   " records a second); its hook waits at its terminal: " + ids(p));
    return;
  }
  Held h;
  h.messageFile = bridge::promptFilePath(dir_, p.token, bridge::PromptFile::message);
  h.responseFile = bridge::promptFilePath(dir_, p.token, bridge::PromptFile::response);
  std::string error = "the scratch directory is not safe";
  // Checked anew: the relay runs for days, and /tmp may be tidied meanwhile.
  if (!hook::recheckScratchDir() || !platform::ensurePrivateDirectory(dir_) ||
      !platform::writeFileAtomic(h.messageFile, p.message, &error)) {
    say("prompt not shown (" + error + "): " + ids(p));
    return;
  }
  platform::removeFile(h.responseFile);
  say("prompt from " + name_ + ": status=" + p.status + " " + ids(p) + " summary=" + p.summary);
  p.message = std::string();
  h.prompt = std::move(p);
  Held& kept = held_[h.prompt.token] = std::move(h);
  show(kept);
}

void NearSide::forget(const std::string& token) {
  auto it = held_.find(token);
  if (it == held_.end()) return;
  platform::removeFile(it->second.messageFile);
  platform::removeFile(it->second.responseFile);
  held_.erase(it);
}

// Withdraws what the app shows for the session, and shows its other prompts again, as a hook
// does when another prompt of its session is withdrawn.
void NearSide::withdrawSession(const std::string& session) {
  bridge::deliverWithdrawal(appSession(session));
  for (auto& [token, h] : held_) {
    if (h.prompt.session == session && !h.answered) show(h);
  }
}

// Only what this relay holds is withdrawn: a far machine cannot reach any other prompt.
void NearSide::takeWithdraw(const Message& m) {
  if (m.token.empty()) {
    std::vector<std::string> tokens;
    bool shown = false;
    for (const auto& [token, h] : held_) {
      if (h.prompt.session != m.session) continue;
      tokens.push_back(token);
      shown = shown || !h.answered;
    }
    if (tokens.empty()) return;
    for (const auto& token : tokens) forget(token);
    say("withdrawn on " + name_ + ": session=" + oneLine(m.session));
    if (shown) bridge::deliverWithdrawal(appSession(m.session));
    return;
  }
  auto it = held_.find(m.token);
  if (it == held_.end() || it->second.prompt.session != m.session) return;
  bool shown = !it->second.answered;
  say("withdrawn on " + name_ + ": " + ids(it->second.prompt));
  forget(m.token);
  if (shown) withdrawSession(m.session);
}

void NearSide::takeSynced() {
  std::set<std::string> sessions;
  std::vector<std::string> gone;
  for (const auto& [token, h] : held_) {
    if (h.confirmed) continue;
    gone.push_back(token);
    if (!h.answered) sessions.insert(h.prompt.session);
    say("gone on " + name_ + " while the link was down: " + ids(h.prompt));
  }
  for (const auto& token : gone) forget(token);
  for (const auto& session : sessions) withdrawSession(session);
}

void NearSide::sendAnswer(const Held& h) {
  if (!connected_ || !h.confirmed) return;
  auto line = answerLine(h.prompt.session, h.prompt.key, h.prompt.token, h.answer);
  if (line) send_(std::move(*line));
}

// The answer, taken as a hook takes it from its own response file; one that can never be taken,
// or that no line may carry, is dropped and the prompt shown again.
bool NearSide::takeAnswer(Held& h, bool whole, long long& lookAgain) {
  const std::string& path = h.responseFile;
  bridge::ResponseFileAccess file{
      [&path] { return platform::fileStamp(path); },
      [&path](platform::FileProblem* problem) {
        return platform::readFile(path, problem, hook::kMaxAnswerBytes);
      },
  };
  long long now = platform::monotonicNs();
  bridge::ResponseLook look = bridge::lookAtResponse(file, whole, h.settling, now);
  using Kind = bridge::ResponseLook::Kind;
  if (look.kind == Kind::notYet) {
    long long in = look.lookAgainAt - now;
    if (look.lookAgainAt >= 0) lookAgain = lookAgain < 0 ? in : std::min(lookAgain, in);
    return false;
  }
  std::optional<std::string> line;
  if (look.kind == Kind::taken) {
    line = answerLine(h.prompt.session, h.prompt.key, h.prompt.token, look.text);
  }
  if (!line) {
    std::string why =
        look.kind == Kind::refused ? look.text : "Answer larger than a line may carry refused";
    say(why + "; the prompt is shown again: " + ids(h.prompt));
    platform::removeFile(h.responseFile);
    show(h);
    return false;
  }
  h.answered = true;
  h.answer = std::move(look.text);
  platform::removeFile(h.responseFile);
  say("answer (" + std::to_string(text::characterCount(h.answer)) + " chars" +
      (connected_ && h.confirmed ? "" : ", sent once the link is back") + "): " + ids(h.prompt));
  if (connected_ && h.confirmed) send_(std::move(*line));
  return true;
}

long long NearSide::checkAnswers(const std::vector<std::string>& whole) {
  showPending();
  long long lookAgain = -1;
  for (auto& [token, h] : held_) {
    if (h.answered) continue;
    std::string name = bridge::promptFileName(token, bridge::PromptFile::response);
    bool told = std::find(whole.begin(), whole.end(), name) != whole.end();
    std::ignore = takeAnswer(h, told, lookAgain);
  }
  return lookAgain;
}

void NearSide::removeStrays() {
  for (const auto& name : platform::listDirectory(dir_).value_or(std::vector<std::string>{})) {
    auto file = bridge::parsePromptFileName(name);
    if (!file || held_.count(std::string(file->id)) > 0) continue;
    if (file->file == bridge::PromptFile::response) {
      say("answer to a prompt no longer held dropped: " + name);
    }
    platform::removeFile(dir_ + "/" + name);
  }
}

void NearSide::withdrawAll() {
  std::set<std::string> sessions;
  for (const auto& [token, h] : held_) {
    if (!h.answered) sessions.insert(h.prompt.session);
  }
  for (const auto& session : sessions) bridge::deliverWithdrawal(appSession(session));
  while (!held_.empty()) forget(held_.begin()->first);
}

}  // namespace voxbell::relay
