#include "context/reply.h"

#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "hook/input.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// A key that is present and not null must hold the expected type, or the line is undecodable.
bool optionalOfType(const json& obj, const char* key, json::value_t type) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() || it->type() == type;
}

const json* presentMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

bool decodesAsContentBlock(const json& block) {
  if (!block.is_object()) return false;
  if (!optionalOfType(block, "type", json::value_t::string) ||
      !optionalOfType(block, "text", json::value_t::string) ||
      !optionalOfType(block, "name", json::value_t::string) ||
      !optionalOfType(block, "input", json::value_t::object)) {
    return false;
  }
  if (const json* input = presentMember(block, "input")) {
    if (const json* questions = presentMember(*input, "questions")) {
      if (!questions->is_array()) return false;
      for (const auto& q : *questions) {
        if (!hook::decodeElicitationQuestion(q)) return false;
      }
    }
  }
  return true;
}

// The derived text of a "content" value: a string as it is; a list of well-formed blocks as its
// text blocks joined by line feeds; anything else as the empty string.
std::string contentText(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  for (const auto& block : content) {
    if (!decodesAsContentBlock(block)) return {};
  }
  std::string out;
  bool first = true;
  for (const auto& block : content) {
    const json* type = presentMember(block, "type");
    const json* text = presentMember(block, "text");
    if (type == nullptr || *type != "text" || text == nullptr) continue;
    if (!first) out += '\n';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

}  // namespace

std::optional<std::string> assistantTextOfLine(std::string_view line) {
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  if (!optionalOfType(doc, "type", json::value_t::string) ||
      !optionalOfType(doc, "message", json::value_t::object) ||
      !optionalOfType(doc, "slug", json::value_t::string)) {
    return std::nullopt;
  }
  const json* type = presentMember(doc, "type");
  if (type == nullptr || *type != "assistant") return std::nullopt;
  const json* message = presentMember(doc, "message");
  if (message == nullptr) return std::nullopt;
  const json* content = presentMember(*message, "content");
  if (content == nullptr) return std::nullopt;
  std::string text = contentText(*content);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> assistantTextOfPiece(std::string_view piece) {
  if (text::findSubstring(piece, "assistant") == std::string_view::npos &&
      text::findSubstring(piece, "\\u") == std::string_view::npos) {
    return std::nullopt;
  }
  return assistantTextOfLine(piece);
}

std::optional<std::string> lastAssistantMessageIn(std::string_view text) {
  std::optional<std::string> reply;
  visitPiecesBackwards(
      text.size(), [text](uint64_t o, size_t n) { return readRangeOf(text, o, n); },
      [&reply](std::string_view piece) {
        return (reply = assistantTextOfPiece(piece)).has_value();
      });
  return reply;
}

namespace {

// True for a "user" entry that opens a turn: a prompt, not the result of a tool call.
bool isPromptPiece(std::string_view piece) {
  if (text::findSubstring(piece, "\"user\"") == std::string_view::npos) return false;
  json doc = json::parse(piece, nullptr, false);
  if (!doc.is_object() || doc.value("type", json()) != "user") return false;
  const json* message = presentMember(doc, "message");
  const json* content =
      message && message->is_object() ? presentMember(*message, "content") : nullptr;
  if (content == nullptr) return false;
  if (!content->is_array()) return content->is_string();
  for (const auto& block : *content) {
    if (block.is_object() && block.value("type", json()) == "tool_result") return false;
  }
  return true;
}

std::optional<std::string> lastAssistantMessageOf(const std::string& path, bool thisTurn) {
  // The whole text must be valid UTF-8 (a last line cut while it is written is not yet part of
  // it); then only its end is read, backwards.
  platform::File file = platform::File::openForReading(path);
  if (!file.isOpen()) return std::nullopt;
  uint64_t end = textEnd(file);
  if (!forEachUtf8Piece(file, 0, end, [](std::string_view, size_t, uint64_t) {})) {
    return std::nullopt;
  }
  std::optional<std::string> reply;
  visitPiecesBackwards(
      end, [&file](uint64_t o, size_t n) { return file.readAt(o, n); },
      [&reply, thisTurn](std::string_view piece) {
        return (reply = assistantTextOfPiece(piece)).has_value() ||
               (thisTurn && isPromptPiece(piece));
      });
  return reply;
}

}  // namespace

std::optional<std::string> extractLastAssistantMessage(const std::string& path) {
  return lastAssistantMessageOf(path, false);
}

std::optional<std::string> lastAssistantMessageOfTurn(const std::string& path) {
  return lastAssistantMessageOf(path, true);
}

}  // namespace voxbell::context
