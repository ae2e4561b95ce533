#include "context/codex_rollout.h"

#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "context/lines.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// How often a first record not yet written is looked for.
constexpr long long kFirstRecordLookNs = 20 * 1000000LL;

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

namespace {

// The bytes of an open file from its start, read in blocks as a parser asks for them: a first line
// of any length is read once, in constant memory.
class FileBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  FileBytes() = default;  // the end
  explicit FileBytes(const platform::File* file) : source_(std::make_shared<Source>(file)) {
    source_->fill();
  }
  reference operator*() const { return source_->block[source_->at]; }
  FileBytes& operator++() {
    if (++source_->at == source_->block.size()) source_->fill();
    return *this;
  }
  bool operator==(const FileBytes& other) const { return atEnd() == other.atEnd(); }
  bool operator!=(const FileBytes& other) const { return !(*this == other); }

 private:
  struct Source {
    explicit Source(const platform::File* f) : file(f) {}
    const platform::File* file;
    std::string block;
    size_t at = 0;
    unsigned long long offset = 0;
    void fill() {
      auto next = file->readAt(offset, size_t{64} * 1024);
      block = next.value_or("");
      offset += block.size();
      at = 0;
    }
  };
  [[nodiscard]] bool atEnd() const { return !source_ || source_->at >= source_->block.size(); }
  std::shared_ptr<Source> source_;
};

// Reads the first record's "type" and its payload's "originator" and "source", passing over
// everything else (the base instructions may be megabytes long).
struct SessionMetaReader : nlohmann::json_sax<json> {
  int depth = 0;
  std::string lastKey;
  bool inPayload = false;
  std::string type, originator, source;
  bool complete = false;
  bool malformed = false;          // not JSON before the end of what is written
  unsigned long long written = 0;  // the file's size when it was read

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth == 1 && lastKey == "type") type = value;
    if (depth == 2 && inPayload && lastKey == "originator") originator = value;
    if (depth == 2 && inPayload && lastKey == "source") source = value;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth == 1) inPayload = lastKey == "payload";
    ++depth;
    return true;
  }
  bool key(string_t& name) override {
    lastKey = name;
    return true;
  }
  bool end_object() override {
    if (--depth == 1) inPayload = false;
    if (depth == 0) complete = true;
    return depth > 0;  // the first record is all that is read
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    malformed = position <= written;
    return false;
  }
};

// nullopt while the first record is not whole (not written yet, or still being written).
std::optional<bool> scriptedByFirstRecord(const platform::File& file) {
  SessionMetaReader reader;
  reader.written = file.size();
  json::sax_parse(FileBytes(&file), FileBytes(), &reader, json::input_format_t::json, false);
  if (reader.malformed) return false;
  if (!reader.complete) return std::nullopt;
  if (reader.type != "session_meta") return false;
  return reader.originator == "codex_exec" || reader.source == "exec";
}

}  // namespace

std::optional<bool> codexSessionIsScripted(const std::string& path, long waitMs) {
  platform::File file = platform::File::openForReading(path);
  if (!file.isOpen()) return std::nullopt;
  long long deadline = platform::monotonicNs() + waitMs * 1000000LL;
  for (;;) {
    if (auto scripted = scriptedByFirstRecord(file)) return scripted;
    if (platform::monotonicNs() >= deadline || platform::caughtTerminationSignal() != 0) {
      return std::nullopt;
    }
    platform::sleepUnlessSignalled(kFirstRecordLookNs);
  }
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
