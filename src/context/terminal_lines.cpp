#include "context/terminal_lines.h"

#include <algorithm>

#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// Longer lines are tool output: their result ids are picked out of the text, never parsed.
constexpr size_t kParsedLineLimit = size_t{1} << 20;
// Read backwards in blocks that start small (a turn's end is usually a few lines) and double.
constexpr size_t kFirstBackwardBlock = size_t{64} * 1024;
constexpr size_t kBackwardBlock = size_t{1} << 20;

const json* presentMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

const json* messageContent(const json& doc) {
  const json* message = presentMember(doc, "message");
  return message && message->is_object() ? presentMember(*message, "content") : nullptr;
}

bool mentions(std::string_view line, std::string_view word) {
  return text::findSubstring(line, word) != std::string_view::npos;
}

std::string typeOf(const json& doc) {
  const json* type = presentMember(doc, "type");
  return type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
}

// The "tool_use_id" values written in a line, found in its text.
std::vector<std::string> resultIdsInText(std::string_view line) {
  std::vector<std::string> ids;
  static constexpr std::string_view kKey = "\"tool_use_id\":\"";
  for (size_t at = line.find(kKey); at != std::string_view::npos;
       at = line.find(kKey, at + kKey.size())) {
    size_t start = at + kKey.size();
    size_t stop = line.find('"', start);
    if (stop == std::string_view::npos) break;
    ids.emplace_back(line.substr(start, stop - start));
  }
  return ids;
}

// The "tool_result" blocks' ids of a "user" entry; nullopt when it holds none (a prompt).
std::optional<std::vector<std::string>> resultIdsOfUserEntry(const json& doc) {
  const json* content = messageContent(doc);
  if (content == nullptr || !content->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  bool any = false;
  for (const auto& block : *content) {
    if (!block.is_object() || block.value("type", json()) != "tool_result") continue;
    any = true;
    auto id = block.find("tool_use_id");
    if (id != block.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  if (!any) return std::nullopt;
  return ids;
}

// Visits the lines (between line feeds) of the file's bytes [start, end) from the last to the
// first until `visit` returns true. The first may be cut at `start`.
void visitLinesBackwards(const platform::File& file, uint64_t start, uint64_t end,
                         const std::function<bool(std::string_view line)>& visit) {
  std::string later;  // the end of a line whose start lies in a block not read yet
  size_t blockSize = kFirstBackwardBlock;
  for (uint64_t pos = end; pos > start;) {
    size_t length = static_cast<size_t>(std::min<uint64_t>(blockSize, pos - start));
    blockSize = std::min(blockSize * 2, kBackwardBlock);
    auto block = file.readAt(pos - length, length);
    if (!block || block->size() != length) return;
    pos -= length;
    for (size_t stop = block->size();;) {
      size_t nl = stop == 0 ? std::string::npos : block->rfind('\n', stop - 1);
      if (nl == std::string::npos) {
        later.insert(0, *block, 0, stop);
        break;
      }
      std::string line = block->substr(nl + 1, stop - nl - 1) + later;
      later.clear();
      if (!line.empty() && visit(line)) return;
      stop = nl;
    }
  }
  if (!later.empty()) visit(later);
}

}  // namespace

std::vector<std::string> toolCallIdsOfLine(std::string_view line, const std::string& toolName,
                                           const json& input) {
  std::vector<std::string> ids;
  if (!mentions(line, "tool_use")) return ids;
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || typeOf(doc) != "assistant") return ids;
  const json* content = messageContent(doc);
  if (content == nullptr || !content->is_array()) return ids;
  for (const auto& block : *content) {
    if (!block.is_object() || block.value("type", json()) != "tool_use" ||
        block.value("name", json()) != toolName) {
      continue;
    }
    auto id = block.find("id");
    auto given = block.find("input");
    if (id != block.end() && id->is_string() && given != block.end() && *given == input) {
      ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

std::vector<std::string> decidedCallIdsOfLine(std::string_view line) {
  bool result = mentions(line, "tool_result");
  bool started = mentions(line, "call-started");
  if (!result && !started) return {};
  if (line.size() > kParsedLineLimit)
    return result ? resultIdsInText(line) : std::vector<std::string>{};
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object()) return {};
  std::string type = typeOf(doc);
  if (type == "call-started") {
    auto id = doc.find("toolUseId");
    return id != doc.end() && id->is_string() ? std::vector<std::string>{id->get<std::string>()}
                                              : std::vector<std::string>{};
  }
  if (type != "user") return {};
  return resultIdsOfUserEntry(doc).value_or(std::vector<std::string>{});
}

std::optional<std::string> queuedPromptOfLine(std::string_view line) {
  if (!mentions(line, "queue-operation")) return std::nullopt;
  json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || typeOf(doc) != "queue-operation" ||
      doc.value("operation", json()) != "enqueue") {
    return std::nullopt;
  }
  json content = doc.value("content", json());
  return content.is_string() ? content.get<std::string>() : std::string();
}

bool isTaskNotification(std::string_view prompt) {
  return prompt.substr(0, 19) == "<task-notification>";
}

namespace {

// The backward reading of one turn: what each line adds, and whether the reading may stop.
struct TurnReader {
  const std::optional<RequestedCall>& call;
  TurnTail tail;
  size_t dequeued = 0;               // dequeues not yet matched with their enqueue
  std::vector<std::string> removed;  // prompts folded into the turn, not yet matched
  std::vector<std::string> decided;  // calls with a later result or start

  // Returns true where nothing earlier matters: at the turn's first line; without a call to look
  // for, already at the last tool result (a prompt queued before it was folded into the turn).
  bool take(std::string_view line) {
    if (mentions(line, "\"tool_result\"")) {
      if (!call) return true;
      for (auto& id : resultIdsInText(line)) decided.push_back(std::move(id));
      return false;
    }
    bool queue = mentions(line, "queue-operation");
    bool user = mentions(line, "\"user\"");
    bool callLine = call && mentions(line, "tool_use");
    bool started = mentions(line, "call-started");
    if ((!queue && !user && !callLine && !started) || line.size() > kParsedLineLimit) return false;
    json doc = json::parse(line, nullptr, false);
    if (!doc.is_object()) return false;
    std::string type = typeOf(doc);
    if (type == "queue-operation") {
      takeQueueOperation(doc);
      return false;
    }
    if (type == "user") return true;  // no tool result: the turn's prompt
    if (type == "call-started") {
      for (auto& id : decidedCallIdsOfLine(line)) decided.push_back(std::move(id));
    }
    if (type == "assistant" && call) {
      auto ids = toolCallIdsOfLine(line, call->tool, call->input);
      for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        if (std::find(decided.begin(), decided.end(), *id) == decided.end()) {
          tail.openCalls.insert(tail.openCalls.begin(), *id);
        }
      }
    }
    return false;
  }

  // Read backwards, a "dequeue" takes the enqueue before it, a "remove" the enqueue of its prompt.
  void takeQueueOperation(const json& doc) {
    json operation = doc.value("operation", json());
    json content = doc.value("content", json());
    std::string text = content.is_string() ? content.get<std::string>() : std::string();
    if (operation == "dequeue") ++dequeued;
    if (operation == "remove") removed.push_back(text);
    if (operation != "enqueue") return;
    if (auto match = std::find(removed.begin(), removed.end(), text); match != removed.end()) {
      removed.erase(match);
    } else if (dequeued > 0) {
      --dequeued;
    } else {
      tail.queued.insert(tail.queued.begin(), text);
    }
  }
};

}  // namespace

TurnTail readTurnTail(const std::string& path, uint64_t end,
                      const std::optional<RequestedCall>& call) {
  platform::File file = platform::File::openForReading(path);
  TurnReader reader{call, {}, 0, {}, {}};
  if (!file.isOpen()) return reader.tail;
  reader.tail.readable = true;
  end = std::min<uint64_t>(end, file.size());
  uint64_t start = end > kTurnLookback ? end - kTurnLookback : 0;
  visitLinesBackwards(file, start, end,
                      [&reader](std::string_view line) { return reader.take(line); });
  return reader.tail;
}

}  // namespace voxbell::context
