#include "relay/near.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "bridge/delivery.h"
#include "hook/log.h"
#include "hook/scratch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "text/text.h"

namespace voxbell::relay {

namespace {

std::string ids(const PromptLine& p) {
  return "session=" + p.session + " requestId=" + p.session + "-" + p.key;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

NearSide::NearSide(std::string name, std::string dir, std::function<void(std::string)> send)
    : name_(std::move(name)), dir_(std::move(dir)), send_(std::move(send)) {}

void NearSide::say(const std::string& message) const {
  hook::log("relay " + name_ + ": " + message);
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
      if (auto it = held_.find(m.token); it != held_.end()) {
        say("answer is with its hook: " + ids(it->second.prompt));
        forget(m.token);
      }
      return;
    default:
      say("line refused (a near side takes no hello or answer here), skipped");
  }
}

void NearSide::show(const Held& h) {
  bridge::AgentInboxPayload r;
  const PromptLine& p = h.prompt;
  r.kind = bridge::AgentInboxPayload::Kind::update;
  r.sessionId = p.session;
  r.requestId = p.session + "-" + p.key;
  r.agent = p.agent;
  r.status = p.status;
  r.summary = p.summary;
  r.messageFile = h.messageFile;
  r.responseFile = h.responseFile;
  r.cwd = p.cwd;
  r.project = onMachine(p.project, name_);
  r.branch = p.branch;
  r.title = p.title;
  // The process that waits for the answer on this machine.
  r.hookPid = static_cast<int32_t>(::getpid());
  bridge::deliverAgentPayload(r);
}

void NearSide::takePrompt(PromptLine p) {
  if (auto it = held_.find(p.token); it != held_.end()) {
    Held& h = it->second;
    h.confirmed = true;
    if (h.answered) {
      say("sending the answer again: " + ids(p));
      sendAnswer(h);
    } else {
      say("shown again: " + ids(p));
      show(h);
    }
    return;
  }
  // A prompt shown again on the far side replaces its earlier showing here.
  std::vector<std::string> replaced;
  for (const auto& [token, h] : held_) {
    if (h.prompt.session == p.session && h.prompt.key == p.key) replaced.push_back(token);
  }
  for (const auto& token : replaced) forget(token);
  Held h;
  h.messageFile = dir_ + "/" + p.token + "-message.txt";
  h.responseFile = dir_ + "/" + p.token + "-response.txt";
  std::string error = "the scratch directory is not safe";
  // Checked anew: the relay runs for days, and /tmp may be tidied meanwhile.
  if (!hook::recheckScratchDir() || !platform::ensurePrivateDirectory(dir_) ||
      !platform::writeFileAtomic(h.messageFile, p.message, &error)) {
    say("prompt not shown (" + error + "): " + ids(p));
    return;
  }
  platform::removeFile(h.responseFile);
  say("prompt from " + name_ + ": status=" + p.status + " " + ids(p) + " summary=" + p.summary);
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
  bridge::dismissAgent(session);
  for (const auto& [token, h] : held_) {
    if (h.prompt.session == session && !h.answered) show(h);
  }
}

void NearSide::takeWithdraw(const Message& m) {
  if (m.token.empty()) {
    std::vector<std::string> tokens;
    for (const auto& [token, h] : held_) {
      if (h.prompt.session == m.session) tokens.push_back(token);
    }
    for (const auto& token : tokens) forget(token);
    say("withdrawn on " + name_ + ": session=" + m.session);
    bridge::dismissAgent(m.session);
    return;
  }
  auto it = held_.find(m.token);
  if (it == held_.end()) return;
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

bool NearSide::takeAnswer(Held& h, bool whole, long long& lookAgain) {
  auto stamp = platform::fileStamp(h.responseFile);
  if (!stamp) return false;
  long long age = platform::nowNs() - stamp->modifiedNs;
  if (!whole && age >= 0 && age < kSettleNs) {
    lookAgain = lookAgain < 0 ? kSettleNs - age : std::min(lookAgain, kSettleNs - age);
    return false;
  }
  platform::FileProblem problem = platform::FileProblem::none;
  auto bytes = platform::readFile(h.responseFile, &problem, kMaxAnswerBytes);
  std::optional<std::string> line;
  if (bytes && text::isValidUtf8(*bytes)) {
    line = answerLine(h.prompt.session, h.prompt.key, h.prompt.token, *bytes);
  }
  if (problem == platform::FileProblem::tooLarge || (bytes && text::isValidUtf8(*bytes) && !line)) {
    say("answer larger than a line may carry refused; the prompt is shown again: " + ids(h.prompt));
    platform::removeFile(h.responseFile);
    show(h);
    return false;
  }
  if (!line) return false;  // not whole UTF-8 yet: looked at again when it changes
  h.answered = true;
  h.answer = std::move(*bytes);
  platform::removeFile(h.responseFile);
  say("answer (" + std::to_string(text::characterCount(h.answer)) + " chars" +
      (connected_ && h.confirmed ? "" : ", sent once the link is back") + "): " + ids(h.prompt));
  if (connected_ && h.confirmed) send_(std::move(*line));
  return true;
}

long long NearSide::checkAnswers(const std::vector<std::string>& whole) {
  long long lookAgain = -1;
  for (auto& [token, h] : held_) {
    if (h.answered) continue;
    std::string name = token + "-response.txt";
    bool told = std::find(whole.begin(), whole.end(), name) != whole.end();
    std::ignore = takeAnswer(h, told, lookAgain);
  }
  return lookAgain;
}

void NearSide::removeStrays() {
  for (const auto& name : platform::listDirectory(dir_).value_or(std::vector<std::string>{})) {
    bool response = endsWith(name, "-response.txt");
    if (!response && !endsWith(name, "-message.txt")) continue;
    std::string token = name.substr(0, name.rfind('-'));
    if (held_.count(token) > 0) continue;
    if (response) say("answer to a prompt no longer held dropped: " + name);
    platform::removeFile(dir_ + "/" + name);
  }
}

void NearSide::withdrawAll() {
  std::set<std::string> sessions;
  for (const auto& [token, h] : held_) {
    if (!h.answered) sessions.insert(h.prompt.session);
  }
  for (const auto& session : sessions) bridge::dismissAgent(session);
  while (!held_.empty()) forget(held_.begin()->first);
}

}  // namespace voxbell::relay
