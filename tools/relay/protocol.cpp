#include "relay/protocol.h"

#include <nlohmann/json.hpp>

#include "text/text.h"
#include "version.h"

namespace voxbell::relay {

using nlohmann::ordered_json;

bool validId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes || !text::isValidUtf8(id)) return false;
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool validToken(std::string_view token) {
  if (token.empty() || token.size() > 64) return false;
  for (char c : token) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::optional<std::string> lineOf(const ordered_json& object) {
  try {
    std::string line = object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (line.size() > kMaxLineBytes) return std::nullopt;
    return line + "\n";
  } catch (...) {
    return std::nullopt;
  }
}

// A required member: a string that passes `valid`. Sets `why` otherwise.
bool takeString(const nlohmann::json& object, const char* key, std::string& to, std::string* why,
                bool (*valid)(std::string_view) = nullptr, bool required = true) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (!required) return true;
    if (why) *why = std::string("no \"") + key + "\"";
    return false;
  }
  if (!it->is_string() || (valid != nullptr && !valid(it->get_ref<const std::string&>()))) {
    if (why) *why = std::string("a \"") + key + "\" that is not a usable value";
    return false;
  }
  to = it->get<std::string>();
  return true;
}

bool takeIdentity(const nlohmann::json& o, Message& m, std::string* why) {
  return takeString(o, "session", m.session, why, validId) &&
         takeString(o, "key", m.key, why, validId) &&
         takeString(o, "token", m.token, why, validToken);
}

bool takePrompt(const nlohmann::json& o, PromptLine& p, std::string* why) {
  if (!takeString(o, "session", p.session, why, validId) ||
      !takeString(o, "key", p.key, why, validId) ||
      !takeString(o, "token", p.token, why, validToken) ||
      !takeString(o, "message", p.message, why)) {
    return false;
  }
  if (p.message.size() > hook::kMaxAnswerBytes) {
    if (why) *why = "a message larger than " + std::to_string(hook::kMaxAnswerBytes) + " bytes";
    return false;
  }
  for (auto [key, to] : {std::pair{"agent", &p.agent},
                         {"status", &p.status},
                         {"summary", &p.summary},
                         {"cwd", &p.cwd},
                         {"project", &p.project},
                         {"branch", &p.branch},
                         {"title", &p.title}}) {
    if (!takeString(o, key, *to, why, nullptr, false)) return false;
  }
  return true;
}

bool takeWithdraw(const nlohmann::json& o, Message& m, std::string* why) {
  if (!takeString(o, "session", m.session, why, validId)) return false;
  if (!o.contains("token")) return true;
  return takeIdentity(o, m, why);
}

bool takeHello(const nlohmann::json& o, Message& m, std::string* why) {
  auto version = o.find("version");
  if (version == o.end() || !version->is_number_integer()) {
    if (why) *why = "a hello without a version";
    return false;
  }
  m.version = version->get<int>();
  auto small = [](std::string_view s) { return s.size() <= kMaxIdBytes; };
  Identity& id = m.identity;
  return takeString(o, "side", m.side, why) &&
         takeString(o, "program", m.program, why, nullptr, false) &&
         takeString(o, "machine", id.machine, why, small, false) &&
         takeString(o, "stable", id.stable, why, small, false) &&
         takeString(o, "user", id.user, why, small, false) &&
         takeString(o, "scratch", id.scratch, why, small, false) &&
         takeString(o, "relay", id.relay, why, small, false) &&
         takeString(o, "host", id.host, why, small, false);
}

}  // namespace

std::optional<Message> parseLine(std::string_view line, std::string* why) {
  nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
  if (o.is_discarded() || !o.is_object()) {
    if (why) *why = "not a JSON object";
    return std::nullopt;
  }
  Message m;
  std::string type;
  if (!takeString(o, "type", type, why)) return std::nullopt;
  bool ok = false;
  if (type == "hello") {
    m.type = Message::Type::hello;
    ok = takeHello(o, m, why);
  } else if (type == "prompt") {
    m.type = Message::Type::prompt;
    ok = takePrompt(o, m.prompt, why);
  } else if (type == "withdraw") {
    m.type = Message::Type::withdraw;
    ok = takeWithdraw(o, m, why);
  } else if (type == "synced") {
    m.type = Message::Type::synced;
    ok = true;
  } else if (type == "answer") {
    m.type = Message::Type::answer;
    ok = takeIdentity(o, m, why) && takeString(o, "answer", m.answer, why);
  } else if (type == "refused") {
    m.type = Message::Type::refused;
    ok = takeString(o, "reason", m.reason, why);
  } else if (type == "answered") {
    m.type = Message::Type::answered;
    ok = takeIdentity(o, m, why);
  } else if (why) {
    *why = "an unknown type \"" + type.substr(0, 40) + "\"";
  }
  if (!ok) return std::nullopt;
  return m;
}

std::string helloLine(const std::string& side, const Identity& id) {
  ordered_json o{{"type", "hello"},
                 {"version", kProtocolVersion},
                 {"side", side},
                 {"program", "voxbell-relay " + std::string(kVersion)}};
  for (auto [key, value] : {std::pair{"machine", &id.machine},
                            {"stable", &id.stable},
                            {"user", &id.user},
                            {"scratch", &id.scratch},
                            {"relay", &id.relay},
                            {"host", &id.host}}) {
    if (!value->empty()) o[key] = *value;
  }
  return lineOf(o).value_or("");
}

std::string refusedLine(const std::string& reason) {
  return lineOf(ordered_json{{"type", "refused"}, {"reason", reason}}).value_or("");
}

std::optional<std::string> promptLine(const PromptLine& p) {
  ordered_json o{{"type", "prompt"},     {"session", p.session}, {"key", p.key},
                 {"token", p.token},     {"agent", p.agent},     {"status", p.status},
                 {"summary", p.summary}, {"cwd", p.cwd},         {"project", p.project},
                 {"branch", p.branch},   {"title", p.title},     {"message", p.message}};
  return lineOf(o);
}

std::string withdrawLine(const std::string& session, const std::string& key,
                         const std::string& token) {
  ordered_json o{{"type", "withdraw"}, {"session", session}};
  if (!token.empty()) {
    o["key"] = key;
    o["token"] = token;
  }
  return lineOf(o).value_or("");
}

std::string syncedLine() { return lineOf(ordered_json{{"type", "synced"}}).value_or(""); }

std::optional<std::string> answerLine(const std::string& session, const std::string& key,
                                      const std::string& token, const std::string& answer) {
  ordered_json o{
      {"type", "answer"}, {"session", session}, {"key", key}, {"token", token}, {"answer", answer}};
  return lineOf(o);
}

std::string answeredLine(const std::string& session, const std::string& key,
                         const std::string& token) {
  ordered_json o{{"type", "answered"}, {"session", session}, {"key", key}, {"token", token}};
  return lineOf(o).value_or("");
}

namespace {

// Characters that change how the text around them is laid out, or show nothing: the
// bidirectional embeddings, overrides and isolates and their marks, and the zero-width ones.
bool invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x061C || c == 0xFEFF || c == 0x00AD;
}

bool breaksLine(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string oneLine(std::string_view text, size_t maxChars) {
  std::string out;
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = text::decodeAt(text, pos);
    if (invisible(c)) continue;
    if (chars == maxChars) return out + "\xE2\x80\xA6";
    ++chars;
    if (breaksLine(c)) {
      out += ' ';
    } else if (c == 0xFFFD && pos - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void LineReader::take(std::string_view bytes, const std::function<void(std::string_view)>& line,
                      const std::function<void(size_t)>& oversized) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (skipping_) {
      skipped_ += piece.size();
    } else if (partial_.size() + piece.size() > limit_) {
      // Too long: dropped as it comes, never held whole.
      skipping_ = true;
      skipped_ = partial_.size() + piece.size();
      partial_.clear();
      partial_.shrink_to_fit();
    } else {
      partial_.append(piece);
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (skipping_) {
      oversized(skipped_);
      skipping_ = false;
      skipped_ = 0;
    } else {
      std::string whole = std::move(partial_);
      partial_.clear();
      line(whole);
    }
  }
}

}  // namespace voxbell::relay
