/*
 * Pulls single facts out of a JSON Lines transcript: the last reply, the plan slug, tool call ids,
 * tool results and queued prompts. The functions that take one line parse it without exceptions
 * and answer with nullopt or false when it is of another kind, in most cases after a cheap
 * substring test. The reply and tool call lookups run such a function over pieces from the end and
 * stop at the first answer. The slug lookup goes forward through the whole text instead, because
 * SlugScanner takes its matches from left to right and keeps the last.
 */
#include "context/transcript.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "platform/files.h"
#include "hook/input.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// A key that is present and not null must hold the expected type, or the line is undecodable.
bool optionalOfType(const json& obj, const char* key, json::value_t type) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() || it->type() == type;
}

// The pointer refers into obj and is valid only while obj lives unchanged. A value that is not an
// object has no members to find, so it also gives nullptr.
const json* presentMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The member types are checked whatever the block's own type is, so even a block that adds no text
// can make contentText give up the whole list.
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
  // All blocks are checked before any text is joined: a text block "a" followed by a bare number
  // gives "", not "a". assistantTextOfLine then returns nullopt, and a backwards search goes on to
  // an earlier entry.
  for (const auto& block : content) {
    if (!decodesAsContentBlock(block)) return {};
  }
  std::string out;
  bool first = true;
  for (const auto& block : content) {
    const json* type = presentMember(block, "type");
    const json* text = presentMember(block, "text");
    if (type == nullptr || *type != "text" || text == nullptr) continue;
    // The flag, not out.empty(), decides on the separator, so an empty text block followed by "a"
    // gives a line feed and then "a".
    if (!first) out += '\n';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// Needs pos inside text, and sets *length only when it returns true. Vertical tab is not in the
// ASCII set. Other characters are decoded and judged by Unicode category, so the no-break space
// U+00A0 counts, with a length of 2 bytes.
bool isPatternSpace(std::string_view text, size_t pos, size_t* length) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
    *length = 1;
    return true;
  }
  if (c < 0x80) return false;
  size_t next = pos;
  char32_t cp = text::decodeAt(text, next);
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  if (category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
      category == UTF8PROC_CATEGORY_ZP) {
    *length = next - pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> assistantTextOfLine(std::string_view line) {
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  // The slug is not used here, yet one of the wrong type still rejects the entry.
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

namespace {

// Finds the non-overlapping matches of "slug"\s*:\s*"([a-z0-9-]+)" from left to right in a text
// fed in pieces, keeping the last value. The match attempt's state carries across pieces, so no
// byte is looked at twice and nothing but the value is kept.
struct SlugScanner {
  // A match moves through these states in order, and a byte that does not fit sends it back to
  // search. Since state, spaceSeen and value outlive a call to feed, a match may be cut between
  // pieces at any point after its key.
  enum class State { search, beforeColon, afterColon, value };
  State state = State::search;
  bool spaceSeen = false;
  uint64_t resume = 0;  // earliest file offset where the next key may start
  std::string value;
  std::optional<std::string> last;

  void feed(std::string_view buffer, size_t fresh, uint64_t offset) {
    static constexpr std::string_view kKey = "\"slug\"";
    size_t pos = fresh;
    if (state == State::search) {
      // A key may straddle the previous piece.
      uint64_t earliest = offset + (fresh >= kKey.size() - 1 ? fresh - (kKey.size() - 1) : 0);
      // With offset 1000 and fresh 64 a straddling key can start at 1059 at the earliest. If the
      // last match ended at 1062, resume wins and pos becomes 62, so bytes of that match are not
      // used again.
      pos = static_cast<size_t>(std::max(resume, earliest) - offset);
    }
    while (pos < buffer.size()) {
      switch (state) {
        case State::search: {
          size_t at = text::findSubstring(buffer, kKey, pos);
          if (at == std::string_view::npos) {
            pos = buffer.size();
            break;
          }
          pos = at + kKey.size();
          state = State::beforeColon;
          spaceSeen = false;
          break;
        }
        case State::beforeColon:
        case State::afterColon: {
          size_t len = 0;
          if (isPatternSpace(buffer, pos, &len)) {
            pos += len;
            spaceSeen = true;
          } else if (state == State::beforeColon && buffer[pos] == ':') {
            ++pos;
            state = State::afterColon;
          } else if (state == State::afterColon && buffer[pos] == '"') {
            ++pos;
            value.clear();
            state = State::value;
          } else {
            // Nothing consumed so far holds a quote but the key's closing one, which starts a key
            // itself only when it is directly followed by slug".
            fail(state == State::beforeColon && !spaceSeen ? pos - 1 : pos, offset);
            // In "slug"slug":"a" the mismatch at byte 6 resumes at byte 5, where the closing quote
            // opens the key that does match.
            pos = static_cast<size_t>(resume - offset);
          }
          break;
        }
        case State::value: {
          char c = buffer[pos];
          if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            value += c;
            ++pos;
          } else if (c == '"' && !value.empty()) {
            ++pos;
            last = value;
            state = State::search;
            resume = offset + pos;
          } else {
            // The search resumes at the offending byte itself, as it may be a quote that opens a
            // key: "slug":""slug":"b" fails at byte 8 and matches from there with b. The value's
            // opening quote needs no second look, since a key starting there would already have
            // been accepted as the value slug.
            fail(pos, offset);
            pos = static_cast<size_t>(resume - offset);
          }
          break;
        }
      }
    }
  }

  void fail(size_t at, uint64_t offset) {
    state = State::search;
    resume = offset + at;
  }
};

// Only a line that spells "assistant" (literally, or through \u escapes) can be an assistant
// entry; the rest, megabytes of tool output among them, need not be parsed.
std::optional<std::string> replyOfPiece(std::string_view piece) {
  if (text::findSubstring(piece, "assistant") == std::string_view::npos &&
      text::findSubstring(piece, "\\u") == std::string_view::npos) {
    return std::nullopt;
  }
  return assistantTextOfLine(piece);
}


}  // namespace

std::optional<std::string> lastAssistantMessageIn(std::string_view text) {
  std::optional<std::string> reply;
  // Each call overwrites reply, so a walk that ends without a hit leaves it nullopt.
  visitPiecesBackwards(
      text.size(), [text](uint64_t o, size_t n) { return readRangeOf(text, o, n); },
      [&reply](std::string_view piece) { return (reply = replyOfPiece(piece)).has_value(); });
  return reply;
}

std::optional<std::string> extractLastAssistantMessage(const std::string& path) {
  // The whole file must be valid UTF-8; then only its end is read, backwards.
  if (!isUtf8File(path)) return std::nullopt;
  auto size = platform::regularFileSize(path);
  if (!size) return std::nullopt;
  std::optional<std::string> reply;
  visitPiecesBackwards(
      *size, [&path](uint64_t o, size_t n) { return platform::readFileRange(path, o, n); },
      [&reply](std::string_view piece) { return (reply = replyOfPiece(piece)).has_value(); });
  return reply;
}

std::optional<std::string> lastPlanSlugIn(std::string_view text) {
  SlugScanner scanner;
  scanner.feed(text, 0, 0);
  return scanner.last;
}

std::optional<std::string> extractPlanSlug(const std::string& path) {
  SlugScanner scanner;
  bool whole =
      forEachUtf8Piece(path, [&scanner](std::string_view buffer, size_t fresh, uint64_t offset) {
        scanner.feed(buffer, fresh, offset);
      });
  // A slug found before the reading or the UTF-8 check failed is discarded too.
  if (!whole) return std::nullopt;
  return scanner.last;
}

std::optional<std::string> toolCallIdOfLine(std::string_view line, const std::string& toolName,
                                            const json& input) {
  bool toolUse = text::findSubstring(line, "tool_use") != std::string_view::npos;
  bool callStarted = text::findSubstring(line, "call-started") != std::string_view::npos;
  if (!toolUse && !callStarted) return std::nullopt;
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  // The null default makes a missing member compare unequal to a string instead of throwing.
  // value() does throw on anything but an object, so the is_object test has to come first.
  if (doc.value("type", json()) == "call-started") {
    auto id = doc.find("toolUseId");
    // An entry without an input compares as null and so matches only a null input, whereas a
    // tool_use block below must have the member.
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
  // Going from the last block, two equal calls in one entry give the later id. Inputs are compared
  // as JSON values, so key order and spacing do not matter.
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
  // With end at 20 MiB the window starts at 4 MiB, and the reader below adds start back to offsets
  // counted from the window. A shorter file starts at 0, which keeps the unsigned subtraction from
  // wrapping. The window may open in the middle of a line, and a fragment that is not a JSON
  // object gives no id.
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
  // The id must occur in the raw line before it is parsed, which spares parsing large results of
  // other calls.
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
  // Missing, null and non-string content all become "", so the caller can tell an enqueue entry
  // without text from a line of another kind.
  json content = doc.value("content", json());
  return content.is_string() ? content.get<std::string>() : std::string();
}

bool isTaskNotification(std::string_view prompt) {
  // The tag is 19 characters long. A shorter prompt yields a shorter prefix and compares unequal,
  // and so does one with a space before the tag.
  return prompt.substr(0, 19) == "<task-notification>";
}

}  // namespace voxbell::context
