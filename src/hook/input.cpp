/*
 * Turns the bytes of one hook event into a HookInput, and questions back into JSON for the app.
 * Top-level strings and flags are read leniently, so a bad one is merely absent, while nested
 * records are all or nothing: one mistyped known member discards the record that holds it.
 * decodeHookInput parses once and fills its record from that document, moving the tool input out
 * on the way. What remains of the document becomes HookInput::event, so that move has to come
 * last.
 */
#include "hook/input.h"

#include "hook/json_text.h"

namespace voxbell::hook {

using nlohmann::json;

namespace {

// Forgiving read of a top-level member: a missing, null or mistyped value is absent.
std::optional<std::string> lenientString(const json& obj, std::string_view key) {
  // An empty key means that the agent's row names no such member; without this test a member
  // literally named "" would match.
  if (key.empty()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

std::optional<bool> lenientBool(const json& obj, std::string_view key) {
  if (key.empty()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Strict read of a record member: a missing or null value is absent (true, nothing set); a value
// of another type fails the record (false).
template <typename T, typename Decode>
bool strictMember(const json& obj, const char* key, std::optional<T>& out, Decode decode) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // Callers need the returned bool because `out` is empty in both cases: with asString, "header":
  // 5 gives false here, while a missing "header" has already returned true above.
  out = decode(*it);
  return out.has_value();
}

std::optional<std::string> asString(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get_ref<const std::string&>();
}

std::optional<bool> asBool(const json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

template <typename T, typename Decode>
std::optional<std::vector<T>> asList(const json& v, Decode decode) {
  if (!v.is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto item = decode(element);
    // One refused element drops the whole list, so a caller is not handed a silently shortened
    // one. An empty array still gives a valid, empty list.
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

// The members of an object whose values are all strings, in `Members` (a map, or a list of
// pairs in key order); nullopt when `v` is not such an object.
template <typename Members>
std::optional<Members> asStringMembers(const json& v) {
  if (!v.is_object()) return std::nullopt;
  Members out;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string()) return std::nullopt;
    // Inserting at the end serves both containers: a map takes the position as a hint, a vector
    // appends. The key order of the vector comes from nlohmann::json, which keeps object members
    // sorted.
    out.insert(out.end(), {key, value.template get<std::string>()});
  }
  return out;
}

std::optional<ElicitationOption> asOption(const json& v) {
  if (!v.is_object()) return std::nullopt;
  ElicitationOption out;
  auto label = v.find("label");
  if (label == v.end() || !label->is_string()) return std::nullopt;
  out.label = label->get<std::string>();
  if (!strictMember(v, "description", out.description, asString)) return std::nullopt;
  return out;
}

std::optional<PermissionSuggestion> asSuggestion(const json& v) {
  if (!v.is_object()) return std::nullopt;
  PermissionSuggestion out;
  // The chain stops at the first unusable member, and whatever `out` holds by then is thrown away.
  bool ok = strictMember(v, "type", out.type, asString) &&
            strictMember(v, "rules", out.rules,
                         [](const json& r) {
                           // A single non-string value in a rule refuses the rule, with it the
                           // rule list, this suggestion and, in decodeHookInput, the event's whole
                           // list of suggestions.
                           return asList<PermissionRule>(r, asStringMembers<PermissionRule>);
                         }) &&
            strictMember(v, "behavior", out.behavior, asString) &&
            strictMember(v, "mode", out.mode, asString) &&
            strictMember(v, "tool", out.tool, asString);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ElicitationQuestion> decodeElicitationQuestion(const json& v) {
  if (!v.is_object()) return std::nullopt;
  ElicitationQuestion out;
  auto question = v.find("question");
  if (question == v.end() || !question->is_string()) return std::nullopt;
  out.question = question->get<std::string>();
  auto options = v.find("options");
  // The options must be an array but may be empty: {"question":"Go?","options":[]} decodes,
  // {"question":"Go?"} does not.
  if (options == v.end()) return std::nullopt;
  auto list = asList<ElicitationOption>(*options, asOption);
  if (!list) return std::nullopt;
  out.options = std::move(*list);
  if (!strictMember(v, "header", out.header, asString) ||
      !strictMember(v, "multiSelect", out.multiSelect, asBool)) {
    return std::nullopt;
  }
  return out;
}

std::optional<ToolInputData> decodeToolInput(const json& v) {
  if (!v.is_object()) return std::nullopt;
  ToolInputData d;
  auto questionList = [](const json& q) {
    return asList<ElicitationQuestion>(q, decodeElicitationQuestion);
  };
  auto optionList = [](const json& o) { return asList<ElicitationOption>(o, asOption); };
  // Members not named here are ignored whatever their type, but a mistyped one that is named costs
  // the rest: {"command":"ls","path":7} gives nullopt, not a record with the command.
  bool ok =
      strictMember(v, "questions", d.questions, questionList) &&
      strictMember(v, "question", d.question, asString) &&
      strictMember(v, "header", d.header, asString) &&
      strictMember(v, "options", d.options, optionList) &&
      strictMember(v, "multiSelect", d.multiSelect, asBool) &&
      strictMember(v, "command", d.command, asString) &&
      strictMember(v, "description", d.description, asString) &&
      strictMember(v, "directory", d.directory, asString) &&
      strictMember(v, "diff", d.diff, asString) &&
      strictMember(v, "file_path", d.filePath, asString) &&
      strictMember(v, "old_string", d.oldString, asString) &&
      strictMember(v, "new_string", d.newString, asString) &&
      strictMember(v, "content", d.content, asString) &&
      strictMember(v, "pattern", d.pattern, asString) &&
      strictMember(v, "path", d.path, asString) && strictMember(v, "url", d.url, asString) &&
      strictMember(v, "query", d.query, asString) &&
      strictMember(v, "answers", d.answers, asStringMembers<std::map<std::string, std::string>>);
  if (!ok) return std::nullopt;
  return d;
}

namespace {

// The tool's input, under its name or the other name the agent gives it at some events.
void takeToolInput(json& doc, const InputKeys& keys, HookInput& in) {
  // The first name that holds an object wins, even when decodeToolInput then refuses that object;
  // the second name is tried only when the first holds none.
  for (std::string_view key : {keys.toolInput, keys.toolInputElsewhere}) {
    if (key.empty()) continue;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) continue;
    // Has to precede the move below, which empties *it. The two results are independent: an input
    // with a mistyped member leaves toolInput absent but can still be echoed from rawToolInput.
    in.toolInput = decodeToolInput(*it);
    // Kept for echoing back only when it can be written (and copied) without deep recursion.
    if (isWithinWriteDepth(*it)) in.rawToolInput = std::move(*it);
    return;
  }
}

}  // namespace

std::optional<HookInput> decodeHookInput(std::string_view bytes, long long now,
                                         const InputKeys& keys) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next test catches both kinds of failure.
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  HookInput in;
  // A missing or mistyped id is replaced: with now = 1700 the session becomes "claude_1700".
  in.sessionId = lenientString(doc, keys.session).value_or("claude_" + std::to_string(now));
  in.transcriptPath = lenientString(doc, keys.transcript);
  in.cwd = lenientString(doc, keys.cwd).value_or("");
  in.stopHookActive = lenientBool(doc, keys.stopHookActive);
  in.hookEventName = lenientString(doc, keys.event);
  in.message = lenientString(doc, keys.message);
  in.notificationType = lenientString(doc, keys.notificationType);
  in.toolName = lenientString(doc, keys.tool).value_or("unknown");
  takeToolInput(doc, keys, in);
  // The key is tested for emptiness here because this lookup does not go through lenientString. A
  // list that cannot be decoded leaves the member absent and the event still decodes.
  if (auto it = keys.suggestions.empty() ? doc.end() : doc.find(keys.suggestions);
      it != doc.end()) {
    in.permissionSuggestions = asList<PermissionSuggestion>(*it, asSuggestion);
  }
  in.permissionMode = lenientString(doc, keys.permissionMode);
  in.lastAssistantMessage = lenientString(doc, keys.lastAssistantMessage);
  in.toolUseId = lenientString(doc, keys.toolUseId);
  in.agentId = lenientString(doc, keys.agentId);
  in.agentType = lenientString(doc, keys.agentType);
  in.prompt = lenientString(doc, keys.prompt);
  // Kept for the row's own members; a member nested too deeply to be copied safely is left out.
  for (auto it = doc.begin(); it != doc.end();) {
    // erase returns the iterator behind the removed member, which keeps the loop valid. A tool
    // input moved out by takeToolInput left a null in its place, so it is dropped here too: read
    // it from rawToolInput, not from `event`.
    it = it->is_null() || !isWithinWriteDepth(*it) ? doc.erase(it) : std::next(it);
  }
  in.event = std::move(doc);
  return in;
}

std::optional<std::string> eventString(const HookInput& input, std::string_view key) {
  // A default-built HookInput holds a null event, which reads as having no members.
  if (!input.event.is_object()) return std::nullopt;
  return lenientString(input.event, key);
}

std::optional<std::vector<ElicitationQuestion>> elicitationQuestions(const ToolInputData& input) {
  // The list takes precedence over the single question: an empty "questions" beside "question":
  // "Go?" still gives one question, with an empty option list if none came with it.
  if (input.questions && !input.questions->empty()) return input.questions;
  if (input.question && !input.question->empty()) {
    return std::vector<ElicitationQuestion>{
        {*input.question, input.header, input.options.value_or(std::vector<ElicitationOption>{}),
         input.multiSelect}};
  }
  return std::nullopt;
}

nlohmann::ordered_json encodeElicitationOption(const ElicitationOption& o) {
  // ordered_json writes members in the order they are assigned, where plain json would sort
  // "description" before "label"; moving these lines changes the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["label"] = o.label;
  if (o.description) out["description"] = *o.description;
  return out;
}

nlohmann::ordered_json encodeElicitationQuestion(const ElicitationQuestion& q) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["question"] = q.question;
  if (q.header) out["header"] = *q.header;
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  for (const auto& o : q.options) options.push_back(encodeElicitationOption(o));
  // Written even when empty, as [], unlike the optional members around it;
  // decodeElicitationQuestion refuses a question without "options".
  out["options"] = std::move(options);
  if (q.multiSelect) out["multiSelect"] = *q.multiSelect;
  return out;
}

}  // namespace voxbell::hook
