#include "context/terminal_lines.h"

#include "context/lines.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

const json* presentMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> toolCallIdOfLine(std::string_view line, const std::string& toolName,
                                            const json& input) {
  bool toolUse = text::findSubstring(line, "tool_use") != std::string_view::npos;
  bool callStarted = text::findSubstring(line, "call-started") != std::string_view::npos;
  if (!toolUse && !callStarted) return std::nullopt;
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  if (doc.value("type", json()) == "call-started") {
    auto id = doc.find("toolUseId");
    if (doc.value("name", json()) != toolName || id == doc.end() || !id->is_string() ||
        doc.value("input", json()) != input) {
      return std::nullopt;
    }
    return id->get<std::string>();
  }
  if (doc.value("type", json()) != "assistant") return std::nullopt;
  const json* message = presentMember(doc, "message");
  const json* content =
      message && message->is_object() ? presentMember(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (auto block = content->rbegin(); block != content->rend(); ++block) {
    if (!block->is_object() || block->value("type", json()) != "tool_use" ||
        block->value("name", json()) != toolName) {
      continue;
    }
    auto id = block->find("id");
    auto given = block->find("input");
    if (id != block->end() && id->is_string() && given != block->end() && *given == input) {
      return id->get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<std::string> toolUseIdBefore(const std::string& path, uint64_t end,
                                           const std::string& toolName, const json& input) {
  uint64_t start = end > kToolUseLookback ? end - kToolUseLookback : 0;
  std::optional<std::string> id;
  visitPiecesBackwards(
      end - start,
      [&path, start](uint64_t o, size_t n) { return platform::readFileRange(path, start + o, n); },
      [&](std::string_view piece) {
        return (id = toolCallIdOfLine(piece, toolName, input)).has_value();
      });
  return id;
}

bool isToolResultLine(std::string_view line, std::string_view toolUseId) {
  if (toolUseId.empty() || text::findSubstring(line, toolUseId) == std::string_view::npos) {
    return false;
  }
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || doc.value("type", json()) != "user") return false;
  const json* message = presentMember(doc, "message");
  const json* content =
      message && message->is_object() ? presentMember(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return false;
  for (const auto& block : *content) {
    if (block.is_object() && block.value("type", json()) == "tool_result" &&
        block.value("tool_use_id", json()) == toolUseId) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> queuedPromptOfLine(std::string_view line) {
  if (text::findSubstring(line, "queue-operation") == std::string_view::npos) return std::nullopt;
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || doc.value("type", json()) != "queue-operation" ||
      doc.value("operation", json()) != "enqueue") {
    return std::nullopt;
  }
  json content = doc.value("content", json());
  return content.is_string() ? content.get<std::string>() : std::string();
}

bool isTaskNotification(std::string_view prompt) {
  return prompt.substr(0, 19) == "<task-notification>";
}

}  // namespace voxbell::context
