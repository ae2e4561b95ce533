#include "context/copilot_events.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

std::string copilotHome() {
  const char* home = std::getenv("COPILOT_HOME");
  return home != nullptr && *home == '/'
             ? std::string(home)
             : platform::joinPath(platform::homeDirectory(), ".copilot");
}

namespace {

constexpr long long kLookAgainNs = 50'000'000;

// The line's type, when `piece` may be of type `type` at all (most lines are parsed for nothing
// otherwise).
std::optional<json> lineOfType(std::string_view piece, std::string_view type) {
  std::string quoted = "\"" + std::string(type) + "\"";
  if (text::findSubstring(piece, quoted) == std::string_view::npos) return std::nullopt;
  json line = json::parse(piece, nullptr, false);
  auto t = line.is_object() ? line.find("type") : line.end();
  if (!line.is_object() || t == line.end() || !t->is_string() ||
      t->get_ref<const std::string&>() != type) {
    return std::nullopt;
  }
  return line;
}

const json* dataOf(const json& line) {
  auto data = line.find("data");
  return data != line.end() && data->is_object() ? &*data : nullptr;
}

// The text of an "assistant.message" line; "" for a message of tool calls only.
std::string messageText(const json& line) {
  const json* data = dataOf(line);
  if (data == nullptr) return {};
  auto content = data->find("content");
  if (content == data->end() || !content->is_string()) return {};
  return std::string(text::trimWhitespaceAndNewlines(content->get_ref<const std::string&>()));
}

// The hook's own "hook.start" line: its hook type and the event's timestamp.
bool isHookLine(std::string_view piece, std::string_view hookType, long long timestamp) {
  if (text::findSubstring(piece, std::to_string(timestamp)) == std::string_view::npos) {
    return false;
  }
  auto line = lineOfType(piece, "hook.start");
  const json* data = line ? dataOf(*line) : nullptr;
  if (data == nullptr || data->value("hookType", "") != hookType) return false;
  auto input = data->find("input");
  if (input == data->end() || !input->is_object()) return false;
  auto ts = input->find("timestamp");
  return ts != input->end() && ts->is_number_integer() && ts->get<long long>() == timestamp;
}

// What one backward read found: whether the stop's own line is there, and the turn's last words
// before it (or, without it, at the end).
struct TurnTail {
  bool anchored = false;
  std::optional<std::string> words;
};

// The hook's own line to read back to: its type and the event's timestamp.
struct HookLine {
  std::string_view type;
  long long timestamp;
};

// Reads back from the end: past the hook's own line when one is named, then to the turn's first
// "user.message" at most.
TurnTail readTurnTail(const std::string& path, std::optional<HookLine> own) {
  TurnTail tail;
  auto size = platform::regularFileSize(path);
  if (!size) return tail;
  std::optional<std::string> latest;  // the last words seen before the stop's own line
  visitPiecesBackwards(
      *size, [&path](uint64_t o, size_t n) { return platform::readFileRange(path, o, n); },
      [&](std::string_view piece) {
        if (own && !tail.anchored && isHookLine(piece, own->type, own->timestamp)) {
          tail.anchored = true;
          return false;
        }
        if (lineOfType(piece, "user.message")) return true;  // the turn's start
        auto message = lineOfType(piece, "assistant.message");
        std::string words = message ? messageText(*message) : std::string();
        if (words.empty()) return false;
        if (tail.anchored || !own) {
          tail.words = std::move(words);
          return true;
        }
        if (!latest) latest = std::move(words);
        return false;
      });
  if (own && !tail.anchored) tail.words = std::move(latest);
  return tail;
}

// The words before the hook's own line, waiting up to `waitMs` for it; without it, the turn's
// last words when `guess`, else none.
std::optional<std::string> wordsBefore(const std::string& eventsPath, HookLine own, long waitMs,
                                       bool guess) {
  long long deadline = platform::monotonicNs() + waitMs * 1'000'000LL;
  for (;;) {
    TurnTail tail = readTurnTail(eventsPath, own);
    if (tail.anchored) return tail.words;
    if (platform::monotonicNs() >= deadline || platform::caughtTerminationSignal() != 0) {
      return guess ? tail.words : std::nullopt;
    }
    platform::sleepUnlessSignalled(kLookAgainNs);
  }
}

}  // namespace

std::optional<std::string> copilotReplyOfStop(const std::string& eventsPath, long long timestamp,
                                              long waitMs) {
  return wordsBefore(eventsPath, {"agentStop", timestamp}, waitMs, true);
}

std::optional<std::string> copilotRequestWords(const std::string& eventsPath,
                                               std::string_view hookType, long long timestamp,
                                               long waitMs) {
  return wordsBefore(eventsPath, {hookType, timestamp}, waitMs, false);
}

std::optional<std::string> copilotTurnWords(const std::string& eventsPath) {
  return readTurnTail(eventsPath, std::nullopt).words;
}

bool isCopilotAbort(std::string_view line) { return lineOfType(line, "abort").has_value(); }

namespace {

// A YAML scalar as Copilot writes one on a line of its own: plain, 'single' ('' for a quote) or
// "double" (backslash escapes).
std::string yamlScalar(std::string_view value) {
  value = text::trimWhitespaceAndNewlines(value);
  if (value.size() < 2 || (value.front() != '\'' && value.front() != '"') ||
      value.back() != value.front()) {
    return std::string(value);
  }
  char quote = value.front();
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (quote == '\'' && c == '\'' && i + 2 < value.size() && value[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else if (quote == '"' && c == '\\' && i + 2 < value.size()) {
      char next = value[++i];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> copilotSessionFile(const std::string& home, const std::string& sessionId,
                                              std::string_view name) {
  if (!text::isPlainId(sessionId)) return std::nullopt;
  return platform::joinPath(home, "session-state/" + sessionId + "/" + std::string(name));
}

std::optional<std::string> copilotSessionTitle(const std::string& home,
                                               const std::string& sessionId) {
  auto path = copilotSessionFile(home, sessionId, "workspace.yaml");
  if (!path) return std::nullopt;
  auto text = platform::readFile(*path, nullptr, size_t{64} * 1024);
  if (!text) return std::nullopt;
  for (const auto& line : text::splitSkippingEmpty(*text, '\n')) {
    if (!line.starts_with("name:")) continue;
    std::string name = yamlScalar(std::string_view(line).substr(5));
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace voxbell::context
