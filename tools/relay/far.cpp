#include "relay/far.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/delivery.h"
#include "bridge/inbox_reader.h"
#include "bridge/payload.h"
#include "bridge/prompt_files.h"
#include "hook/limits.h"
#include "hook/log.h"
#include "hook/scratch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "relay/link.h"
#include "text/text.h"

namespace voxbell::relay {

namespace {

using bridge::recordField;
using nlohmann::json;

constexpr const char* kWho = "relay serve";

void say(const std::string& message) { hook::log(std::string(kWho) + ": " + message); }

// An update record as a hook writes it, checked (bridge::parseUpdateRecord: ids usable as file
// names, the message and response files exactly where the hook puts them, the waiting hook's
// process id), with a session id and key that a line may carry.
struct Update {
  PromptLine prompt;
  std::string requestId;
  int hookPid = 0;
};

std::optional<Update> checkedUpdate(const std::string& text, const std::string& scratchDir,
                                    std::string* why) {
  auto record = bridge::parseUpdateRecord(text, scratchDir, why);
  if (!record) return std::nullopt;
  Update u;
  PromptLine& p = u.prompt;
  p.session = record->sessionId.value_or("");
  u.requestId = record->requestId.value_or("");
  p.key = u.requestId.substr(p.session.size() + 1);
  if (!validId(p.session) || !validId(p.key)) {
    *why = "unusable session or request id";
    return std::nullopt;
  }
  u.hookPid = record->hookPid.value_or(0);
  p.agent = record->agent.value_or("");
  p.status = record->status.value_or("");
  p.summary = record->summary.value_or("");
  p.cwd = record->cwd.value_or("");
  p.project = record->project.value_or("");
  p.branch = record->branch.value_or("");
  p.title = record->title.value_or("");
  return u;
}

std::string ids(const std::string& session, const std::string& key) {
  return "session=" + session + " requestId=" + session + "-" + key;
}

}  // namespace

FarPlaces farPlaces() {
  std::string scratch = hook::scratchDirPath();
  return {bridge::inboxDirectory(), scratch, scratch + "/relay-serve"};
}

FarSide::FarSide(FarPlaces places, std::function<void(std::string)> send)
    : places_(std::move(places)), send_(std::move(send)) {}

void FarSide::start() {
  restore();
  readInbox();
  send_(syncedLine());
}

void FarSide::readInbox() {
  std::vector<std::string> unreadable;
  auto records = bridge::unseenInboxRecords(places_.inbox, seen_, &unreadable);
  auto consume = [this](const std::string& name) {
    if (platform::removeFile(platform::joinPath(places_.inbox, name))) seen_.erase(name);
  };
  for (const auto& name : unreadable) {
    say("inbox record " + name + " refused (not JSON), removed");
    consume(name);
  }
  for (const auto& record : records) {
    // Taken before it is removed: should this process end in between, the next one takes it
    // again rather than never.
    takeRecord(record.text, "");
    consume(record.name);
  }
}

void FarSide::takeRecord(const std::string& text, const std::string& token) {
  json body = json::parse(text, nullptr, false);
  std::string kind = recordField(body, "kind");
  if (kind == "update") return takeUpdate(text, token);
  std::string session = recordField(body, "sessionId");
  if (kind != "dismiss" || !validId(session)) {
    say("inbox record refused (neither an update nor a dismissal of a usable session): " +
        text.substr(0, 120));
    return;
  }
  std::vector<std::string> gone;
  for (const auto& [t, h] : held_) {
    if (h.session == session) gone.push_back(t);
  }
  for (const auto& t : gone) held_.erase(t);
  if (!gone.empty()) save();
  say("withdrawn here: session=" + session);
  send_(withdrawLine(session));
}

void FarSide::takeUpdate(const std::string& text, const std::string& token) {
  std::string why;
  auto update = checkedUpdate(text, places_.scratchDir, &why);
  if (!update) {
    say("inbox record refused (" + why + "): " + text.substr(0, 120));
    return;
  }
  PromptLine& p = update->prompt;
  std::string path = hook::scratchPath(
      bridge::promptFileName(update->requestId, bridge::PromptFile::message), places_.scratchDir);
  auto message =
      path.empty() ? std::nullopt : platform::readFile(path, nullptr, hook::kMaxAnswerBytes);
  if (!message || !text::isValidUtf8(*message)) {
    say("prompt not relayed (its message file is missing, unreadable or too large): " +
        ids(p.session, p.key));
    return;
  }
  p.message = std::move(*message);
  // A prompt shown again replaces its earlier showing: an answer to that one is refused.
  for (auto it = held_.begin(); it != held_.end();) {
    it = it->second.session == p.session && it->second.key == p.key ? held_.erase(it) : ++it;
  }
  p.token = token.empty() ? platform::randomUuid() : token;
  auto line = promptLine(p);
  if (!line) {
    say("prompt not relayed (larger than a line may be): " + ids(p.session, p.key));
    save();
    return;
  }
  held_[p.token] = Held{p.session, p.key, p.token, text, update->hookPid, {}, false};
  save();
  say("prompt relayed: status=" + p.status + " " + ids(p.session, p.key) + " summary=" + p.summary);
  send_(std::move(*line));
}

void FarSide::take(const Message& m) {
  if (m.type == Message::Type::answer) return takeAnswer(m);
  say("line refused (a far side takes no \"" +
      std::string(m.type == Message::Type::hello ? "hello" : "prompt or withdrawal") +
      "\" here), skipped");
}

void FarSide::takeAnswer(const Message& m) {
  auto it = held_.find(m.token);
  if (it == held_.end() || it->second.session != m.session || it->second.key != m.key) {
    // Withdrawn, answered, or shown again meanwhile: never given to another prompt.
    logLimited("answer dropped", std::string(kWho) +
                                     ": answer dropped (the prompt is no longer held here): " +
                                     ids(m.session, m.key));
    send_(withdrawLine(m.session, m.key, m.token));
    return;
  }
  it->second.answer = m.answer;
  deliver(it->second);
}

// Writes the answer where its hook waits for it. One that cannot be written yet (a full /tmp)
// is kept and written again at each tick for as long as its hook waits: the user answered, and
// the hook is never left to wait out its limit for want of a file.
bool FarSide::deliver(Held& h) {
  std::string path = hook::scratchPath(
      bridge::promptFileName(h.session + "-" + h.key, bridge::PromptFile::response),
      places_.scratchDir);
  std::string error = "the scratch directory is unsafe";
  if (path.empty() || !platform::writeFileAtomic(path, h.answer, &error)) {
    if (!h.undelivered) {
      say("answer not delivered yet (" + error +
          "), kept until it can be: " + ids(h.session, h.key));
    }
    h.undelivered = true;
    return false;
  }
  say("answer delivered (" + std::to_string(text::characterCount(h.answer)) +
      " chars): " + ids(h.session, h.key));
  send_(answeredLine(h.session, h.key, h.token));
  drop(std::string(h.token));
  return true;
}

void FarSide::deliverKept() {
  std::vector<std::string> kept;
  for (const auto& [token, h] : held_) {
    if (h.undelivered) kept.push_back(token);
  }
  for (const auto& token : kept) {
    if (auto it = held_.find(token); it != held_.end()) std::ignore = deliver(it->second);
  }
}

void FarSide::drop(const std::string& token) {
  if (held_.erase(token) > 0) save();
}

void FarSide::dropEndedHooks() {
  std::vector<Held> ended;
  for (const auto& [token, h] : held_) {
    if (!platform::processAlive(h.hookPid)) ended.push_back(h);
  }
  for (const auto& h : ended) {
    say("hook " + std::to_string(h.hookPid) + " has ended: " + ids(h.session, h.key));
    send_(withdrawLine(h.session, h.key, h.token));
    held_.erase(h.token);
  }
  if (!ended.empty()) save();
}

void FarSide::save() const {
  if (restoring_) return;
  json prompts = json::array();
  for (const auto& [token, h] : held_) prompts.push_back({{"token", token}, {"record", h.record}});
  std::string path = places_.ownDir + "/prompts.json";
  std::string error;
  std::string text =
      json{{"prompts", prompts}}.dump(-1, ' ', false, json::error_handler_t::replace);
  // Its folder made anew when /tmp was tidied meanwhile.
  bool kept = platform::writeFileAtomic(path, text, &error) ||
              (hook::recheckScratchDir(places_.scratchDir) &&
               platform::ensurePrivateDirectory(places_.ownDir) &&
               platform::writeFileAtomic(path, text, &error));
  if (!kept) say("cannot keep the prompts held: " + error);
}

void FarSide::restore() {
  auto text = platform::readFile(places_.ownDir + "/prompts.json");
  if (!text) return;
  json saved = json::parse(*text, nullptr, false);
  if (!saved.is_object() || !saved.contains("prompts") || !saved["prompts"].is_array()) return;
  restoring_ = true;
  for (const auto& entry : saved["prompts"]) {
    std::string token = recordField(entry, "token");
    std::string record = recordField(entry, "record");
    std::string why;
    auto update = checkedUpdate(record, places_.scratchDir, &why);
    if (!validToken(token) || !update) continue;
    if (!platform::processAlive(update->hookPid)) {
      say("not shown again (its hook has ended): " +
          ids(update->prompt.session, update->prompt.key));
      continue;
    }
    takeUpdate(record, token);
  }
  restoring_ = false;
  save();
}

namespace {

struct Server {
  int pid = 0;
  Identity near;  // unknown for a server of an earlier version
};

// The server recorded in `ownDir/pid`: JSON, or the bare process id an earlier version wrote.
Server recordedServer(const FarPlaces& places) {
  Server s;
  auto text = platform::readFile(places.ownDir + "/pid", nullptr, 4096);
  if (!text) return s;
  json o = json::parse(*text, nullptr, false);
  if (o.is_number_integer()) o = json{{"pid", o}};
  if (!o.is_object()) return s;
  auto pid = o.find("pid");
  if (pid != o.end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
      pid->get<long long>() <= 0x7FFFFFFF) {
    s.pid = pid->get<int>();
  }
  if (auto near = o.find("near"); near != o.end()) {
    s.near.machine = recordField(*near, "machine");
    s.near.stable = recordField(*near, "stable");
    s.near.user = recordField(*near, "user");
    s.near.relay = recordField(*near, "relay");
    s.near.host = recordField(*near, "host");
  }
  return s;
}

}  // namespace

bool claimServing(const FarPlaces& places, const Identity& near, std::string* first) {
  Server earlier = recordedServer(places);
  if (earlier.pid > 0 && earlier.pid != platform::processId() &&
      platform::processAlive(earlier.pid) &&
      platform::processName(earlier.pid) == "voxbell-relay") {
    if (!earlier.near.stable.empty() && !earlier.near.sameRelayAs(near)) {
      *first = "the relay " + oneLine(earlier.near.described()) + ", served by process " +
               std::to_string(earlier.pid);
      return false;
    }
    say("taking over from the server still running as process " + std::to_string(earlier.pid));
    platform::askToEnd(earlier.pid);
    for (int waited = 0; waited < 300 && platform::processAlive(earlier.pid); ++waited) {
      platform::sleepUnlessSignalled(10'000'000);
    }
  }
  json o{{"pid", platform::processId()},
         {"near",
          {{"machine", near.machine},
           {"stable", near.stable},
           {"user", near.user},
           {"relay", near.relay},
           {"host", near.host}}}};
  first->clear();
  return platform::writeFileAtomic(places.ownDir + "/pid",
                                   o.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool stillServing(const FarPlaces& places) {
  Server s = recordedServer(places);
  return s.pid == 0 || s.pid == platform::processId();
}

}  // namespace voxbell::relay
