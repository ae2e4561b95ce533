#include "handlers/permission_prompt.h"

#include "permissions/rules.h"
#include "text/text.h"

namespace voxbell::handlers {

using nlohmann::ordered_json;
using permissions::ruleToolName;
using permissions::spokenRule;

namespace {

// Each line of the first 500 characters of `text`, prefixed. Only a line feed that stands alone
// breaks a line: "\r\n" is one character.
std::string excerptLines(const std::string& text, char prefix) {
  std::string_view cut = text::characterPrefix(text, 500);
  std::string out(1, prefix);
  for (size_t i = 0; i < cut.size(); ++i) {
    if (cut[i] == '\n' && (i == 0 || cut[i - 1] != '\r')) {
      out += '\n';
      out += prefix;
    } else {
      out += cut[i];
    }
  }
  return out;
}

ordered_json choice(const std::string& label, const char* behavior, const std::string& tool) {
  ordered_json entry = ordered_json::object();
  entry["label"] = label;
  entry["behavior"] = behavior;
  entry["tool"] = tool;
  return entry;
}

}  // namespace

PermissionText buildPermissionDetails(const std::string& toolName,
                                      const std::optional<hook::ToolInputData>& in) {
  PermissionText t{"Permission needed for " + toolName, ""};
  auto field = [&in](auto member) -> std::optional<std::string> {
    if (!in) return std::nullopt;
    return (*in).*member;
  };
  using T = hook::ToolInputData;
  auto searchDetails = [&]() {
    if (auto pattern = field(&T::pattern)) {
      t.details = *pattern;
      if (auto path = field(&T::path)) t.details += " in " + *path;
    }
  };
  if (toolName == "Bash") {
    if (auto command = field(&T::command)) t = {"Run command?", *command};
  } else if (toolName == "Edit") {
    if (auto file = field(&T::filePath)) {
      t = {"Edit file?", *file};
      auto oldText = field(&T::oldString);
      auto newText = field(&T::newString);
      if (oldText && newText) {
        t.details += "\n\n" + excerptLines(*oldText, '-') + "\n" + excerptLines(*newText, '+');
      }
    }
  } else if (toolName == "Write") {
    if (auto file = field(&T::filePath)) t = {"Write file?", *file};
  } else if (toolName == "Read") {
    if (auto file = field(&T::filePath)) t = {"Read file?", *file};
  } else if (toolName == "Glob") {
    t.summary = "Search for files?";
    searchDetails();
  } else if (toolName == "Grep") {
    t.summary = "Search file contents?";
    searchDetails();
  } else if (toolName == "WebFetch") {
    t.summary = "Fetch URL?";
    t.details = field(&T::url).value_or("");
  } else if (toolName == "WebSearch") {
    t.summary = "Web search?";
    t.details = field(&T::query).value_or("");
  } else {
    auto shown = field(&T::filePath);
    if (!shown) shown = field(&T::command);
    if (!shown) shown = field(&T::pattern);
    t.details = shown.value_or(toolName);
  }
  return t;
}

namespace {

// Only rules Claude Code is to add can be granted: those of "removeRules" or "replaceRules" never.
bool offersRulesToAdd(const hook::PermissionSuggestion& s) {
  return s.type == "addRules" && s.behavior && text::toLower(*s.behavior) == "allow" && s.rules &&
         !s.rules->empty();
}

}  // namespace

AlwaysChoice offeredAlwaysChoice(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& toolName, const permissions::PathBase& base) {
  AlwaysChoice choice;
  if (!suggestions) return choice;
  for (size_t i = 0; i < suggestions->size(); ++i) {
    if ((*suggestions)[i].type == "setMode") {
      choice.kind = AlwaysChoice::Kind::sessionMode;
      break;
    }
    if (offersRulesToAdd((*suggestions)[i])) {
      choice.kind = AlwaysChoice::Kind::rules;
      choice.suggestion = i;
      break;
    }
  }
  for (size_t i = 0; i < suggestions->size(); ++i) {
    for (const auto& offered :
         (*suggestions)[i].rules.value_or(std::vector<hook::PermissionRule>{})) {
      std::string content = permissions::ruleContent(offered);
      if (content.empty()) continue;
      std::optional<permissions::Rule> rule;
      if (choice.suggestion == i && ruleToolName(offered).value_or(toolName) == toolName) {
        rule = permissions::parseRule(toolName, content, base);
        if (rule && permissions::refusalOf(*rule)) rule.reset();
      }
      if (rule) {
        choice.granted.push_back(std::move(*rule));
      } else {
        choice.leftOut.push_back(content);
      }
    }
  }
  return choice;
}

namespace {

// What the user hears for the rule choice: every rule it grants, whole.
std::string ruleChoiceLabel(const std::vector<permissions::Rule>& granted) {
  std::string names;
  for (const auto& rule : granted) names += (names.empty() ? "" : ", ") + spokenRule(rule);
  return names.empty() ? "Always allow" : "Always allow in " + names;
}

}  // namespace

ordered_json permissionPayloadSuggestions(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& toolName, const permissions::PathBase& base) {
  AlwaysChoice offered = offeredAlwaysChoice(suggestions, toolName, base);
  ordered_json second;
  switch (offered.kind) {
    case AlwaysChoice::Kind::sessionMode:
      second = choice("Allow all " + toolName + " this session", "always", toolName);
      second["setMode"] = true;
      break;
    case AlwaysChoice::Kind::rules: {
      const auto& rules = *(*suggestions)[*offered.suggestion].rules;
      second = choice(ruleChoiceLabel(offered.granted), "always", toolName);
      ordered_json list = ordered_json::array();
      for (const auto& rule : rules) {
        ordered_json object = ordered_json::object();
        for (const auto& [k, v] : rule) object[k] = v;
        list.push_back(std::move(object));
      }
      second["rules"] = std::move(list);
      break;
    }
    case AlwaysChoice::Kind::toolWide:
      second = choice("Always allow " + toolName, "always", toolName);
      second["setMode"] = true;
      break;
  }
  return ordered_json::array(
      {choice("Yes", "allow", toolName), std::move(second),
       choice("Bypass permissions for this session", "bypass-perms", toolName),
       choice("No", "deny", toolName)});
}

ordered_json permissionPayload(
    const std::string& toolName, const std::string& summary, const std::string& details,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::optional<std::string>& context, const permissions::PathBase& base) {
  ordered_json payload = ordered_json::object();
  payload["toolName"] = toolName;
  payload["summary"] = summary;
  payload["details"] = details;
  payload["suggestions"] = permissionPayloadSuggestions(suggestions, toolName, base);
  if (context && !context->empty()) payload["context"] = *context;
  return payload;
}

}  // namespace voxbell::handlers
