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

std::optional<std::string> codexLastReply(const std::string& path) {
  std::optional<std::string> reply;
  visitLinesBackwards(path, "assistant", [&reply](const json& line) {
    const json* payload = member(line, "payload");
    if (!isString(member(line, "type"), "response_item") || payload == nullptr ||
        !isString(member(*payload, "type"), "message") ||
        !isString(member(*payload, "role"), "assistant")) {
      return false;
    }
    const json* content = member(*payload, "content");
    if (content == nullptr || !content->is_array()) return false;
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
    if (text.empty()) return false;
    reply = std::move(text);
    return true;
  });
  return reply;
}

std::optional<std::string> codexPlanOfTurn(const std::string& path, const std::string& turnId) {
  std::optional<std::string> plan;
  visitLinesBackwards(path, turnId, [&](const json& line) {
    const json* payload = member(line, "payload");
    if (payload == nullptr) return false;
    // The turn's start: no plan after it.
    if (isString(member(*payload, "type"), "task_started") &&
        isString(member(*payload, "turn_id"), turnId)) {
      return true;
    }
    const json* item = member(*payload, "item");
    if (item == nullptr) return false;
    const json* planText = member(*item, "text");
    if (!isString(member(line, "type"), "event_msg") ||
        !isString(member(*payload, "type"), "item_completed") ||
        !isString(member(*payload, "turn_id"), turnId) ||
        !isString(member(*item, "type"), "Plan") || planText == nullptr || !planText->is_string()) {
      return false;
    }
    plan = planText->get<std::string>();
    return true;
  });
  return plan;
}

}  // namespace voxbell::context
