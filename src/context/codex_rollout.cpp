#include "context/codex_rollout.h"

#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// The longest first line read: the session's metadata holds its base instructions.
constexpr size_t kFirstLineLimit = size_t{4} << 20;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isString(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Visits the rollout's lines that mention `word` from the end, parsed, until `visit` returns
// true.
bool visitLinesBackwards(const std::string& path, std::string_view word,
                         const std::function<bool(const json& line)>& visit) {
  auto size = platform::regularFileSize(path);
  if (!size) return false;
  return visitPiecesBackwards(
      *size, [&path](uint64_t o, size_t n) { return platform::readFileRange(path, o, n); },
      [&](std::string_view piece) {
        if (text::findSubstring(piece, word) == std::string_view::npos) return false;
        json line = json::parse(piece, nullptr, false);
        return line.is_object() && visit(line);
      });
}

}  // namespace

std::optional<bool> codexSessionIsScripted(const std::string& path) {
  platform::File file = platform::File::openForReading(path);
  if (!file.isOpen()) return std::nullopt;
  std::string first;
  for (unsigned long long at = 0; first.find('\n') == std::string::npos;) {
    auto block = file.readAt(at, size_t{64} * 1024);
    if (!block || block->empty() || first.size() > kFirstLineLimit) break;
    first += *block;
    at += block->size();
  }
  first = first.substr(0, first.find('\n'));
  json line = json::parse(first, nullptr, false);
  if (!isString(member(line, "type"), "session_meta")) return std::nullopt;
  const json* payload = member(line, "payload");
  if (payload == nullptr) return std::nullopt;
  return isString(member(*payload, "originator"), "codex_exec") ||
         isString(member(*payload, "source"), "exec");
}

namespace {

// The turn a line belongs to: its payload's "turn_id", or for a response item the one Codex keeps
// in its metadata; nullptr when it names none.
const json* turnOf(const json& payload) {
  if (const json* id = member(payload, "turn_id")) return id;
  const json* meta = member(payload, "internal_chat_message_metadata_passthrough");
  return meta == nullptr ? nullptr : member(*meta, "turn_id");
}

bool isTurnStart(const json& payload, const std::string& turnId) {
  return isString(member(payload, "type"), "task_started") &&
         isString(member(payload, "turn_id"), turnId);
}

// The "output_text" parts of an assistant message, joined by line feeds ("" for none).
std::string assistantText(const json& line) {
  const json* payload = member(line, "payload");
  if (!isString(member(line, "type"), "response_item") || payload == nullptr ||
      !isString(member(*payload, "type"), "message") ||
      !isString(member(*payload, "role"), "assistant")) {
    return {};
  }
  const json* content = member(*payload, "content");
  if (content == nullptr || !content->is_array()) return {};
  std::string text;
  bool first = true;
  for (const auto& part : *content) {
    const json* partText = member(part, "text");
    if (!isString(member(part, "type"), "output_text") || partText == nullptr ||
        !partText->is_string()) {
      continue;
    }
    if (!first) text += '\n';
    text += partText->get_ref<const std::string&>();
    first = false;
  }
  return text;
}

// The item of an "item_completed" event of the turn, or nullptr.
const json* completedItemOf(const json& line, const std::string& turnId) {
  const json* payload = member(line, "payload");
  if (payload == nullptr || !isString(member(line, "type"), "event_msg") ||
      !isString(member(*payload, "type"), "item_completed") ||
      !isString(member(*payload, "turn_id"), turnId)) {
    return nullptr;
  }
  return member(*payload, "item");
}

}  // namespace

std::optional<std::string> codexReplyOfTurn(const std::string& path, const std::string& turnId) {
  std::optional<std::string> reply;
  if (turnId.empty()) return reply;
  visitLinesBackwards(path, turnId, [&](const json& line) {
    const json* payload = member(line, "payload");
    if (payload == nullptr) return false;
    if (isTurnStart(*payload, turnId)) return true;
    if (!isString(turnOf(*payload), turnId)) return false;
    std::string text = assistantText(line);
    if (text.empty()) return false;
    reply = std::move(text);
    return true;
  });
  return reply;
}

std::optional<std::string> codexPlanOfTurn(const std::string& path, const std::string& turnId,
                                           bool continuedByHook) {
  std::optional<std::string> plan;
  if (turnId.empty()) return plan;
  bool hookPromptSeen = false;
  visitLinesBackwards(path, turnId, [&](const json& line) {
    const json* payload = member(line, "payload");
    if (payload == nullptr) return false;
    if (isTurnStart(*payload, turnId)) return true;
    const json* item = completedItemOf(line, turnId);
    if (item == nullptr) return false;
    // The turn went on at a Stop hook's word after its last plan: that plan was put already.
    if (isString(member(*item, "type"), "HookPrompt")) {
      hookPromptSeen = true;
      return true;
    }
    const json* planText = member(*item, "text");
    if (plan || !isString(member(*item, "type"), "Plan") || planText == nullptr ||
        !planText->is_string()) {
      return false;
    }
    plan = planText->get<std::string>();
    // A turn a hook continued must show that continuation before the plan, or the plan is the
    // one put before it (the rollout not yet written that far).
    return !continuedByHook;
  });
  if (continuedByHook && !hookPromptSeen) return std::nullopt;
  return plan;
}

}  // namespace voxbell::context
