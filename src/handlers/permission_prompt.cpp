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

}  // namespace

namespace {

using Input = std::optional<hook::ToolInputData>;
using hook::ToolInputData;

std::optional<std::string> field(const Input& in, std::optional<std::string> ToolInputData::*m) {
  if (!in) return std::nullopt;
  return (*in).*m;
}

std::optional<std::string> commandDetails(const Input& in) {
  return field(in, &ToolInputData::command);
}

std::optional<std::string> pathDetails(const Input& in) {
  return field(in, &ToolInputData::filePath);
}

// The path, then the edit's first 500 characters, old lines "-" and new lines "+".
std::optional<std::string> editDetails(const Input& in) {
  auto file = field(in, &ToolInputData::filePath);
  if (!file) return std::nullopt;
  auto oldText = field(in, &ToolInputData::oldString);
  auto newText = field(in, &ToolInputData::newString);
  if (!oldText || !newText) return file;
  return *file + "\n\n" + excerptLines(*oldText, '-') + "\n" + excerptLines(*newText, '+');
}

std::optional<std::string> searchDetails(const Input& in) {
  auto pattern = field(in, &ToolInputData::pattern);
  if (!pattern) return std::nullopt;
  auto path = field(in, &ToolInputData::path);
  return path ? *pattern + " in " + *path : *pattern;
}

std::optional<std::string> urlDetails(const Input& in) { return field(in, &ToolInputData::url); }

std::optional<std::string> queryDetails(const Input& in) {
  return field(in, &ToolInputData::query);
}

// The files a patch adds, changes, moves and deletes, a line each (Codex's apply_patch format:
// "*** Add File: p", "*** Update File: p", "*** Move to: q", "*** Delete File: p").
std::optional<std::string> patchDetails(const Input& in) {
  auto patch = field(in, &ToolInputData::command);
  if (!patch) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kHeaders[] = {
      {"*** Add File: ", "Add "},
      {"*** Update File: ", "Change "},
      {"*** Delete File: ", "Delete "},
      {"*** Move to: ", "  moved to "},
  };
  std::string out;
  for (const auto& line : text::splitSkippingEmpty(*patch, '\n')) {
    for (const auto& [header, word] : kHeaders) {
      if (std::string_view(line).substr(0, header.size()) != header) continue;
      if (!out.empty()) out += '\n';
      out.append(word).append(line, header.size());
    }
  }
  return out.empty() ? patch : out;
}

// The question and details of each tool a permission prompt names. `always` rows ask their
// question even when the input lacks what the details show.
struct ToolText {
  std::string_view tool;
  std::string_view summary;
  std::optional<std::string> (*details)(const Input& in);
  bool always;
};

constexpr ToolText kToolTexts[] = {
    {"Bash", "Run command?", commandDetails, false},
    {"Edit", "Edit file?", editDetails, false},
    {"Write", "Write file?", pathDetails, false},
    {"Read", "Read file?", pathDetails, false},
    {"Glob", "Search for files?", searchDetails, true},
    {"Grep", "Search file contents?", searchDetails, true},
    {"WebFetch", "Fetch URL?", urlDetails, true},
    {"WebSearch", "Web search?", queryDetails, true},
    {"apply_patch", "Apply patch?", patchDetails, false},
};

}  // namespace

ordered_json permissionChoice(const std::string& label, const char* behavior,
                              const std::string& tool) {
  ordered_json entry = ordered_json::object();
  entry["label"] = label;
  entry["behavior"] = behavior;
  entry["tool"] = tool;
  return entry;
}

PermissionText buildPermissionDetails(const std::string& toolName, const Input& in) {
  PermissionText t{"Permission needed for " + toolName, ""};
  for (const auto& row : kToolTexts) {
    if (row.tool != toolName) continue;
    auto details = row.details(in);
    if (details || row.always) t = {std::string(row.summary), details.value_or("")};
    return t;
  }
  // Any other tool: what it works on, or its own name.
  auto shown = field(in, &ToolInputData::filePath);
  if (!shown) shown = field(in, &ToolInputData::command);
  if (!shown) shown = field(in, &ToolInputData::pattern);
  t.details = shown.value_or(toolName);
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
      second = permissionChoice("Allow all " + toolName + " this session", "always", toolName);
      second["setMode"] = true;
      break;
    case AlwaysChoice::Kind::rules: {
      const auto& rules = *(*suggestions)[*offered.suggestion].rules;
      second = permissionChoice(ruleChoiceLabel(offered.granted), "always", toolName);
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
      second = permissionChoice("Always allow " + toolName, "always", toolName);
      second["setMode"] = true;
      break;
  }
  return ordered_json::array(
      {permissionChoice("Yes", "allow", toolName), std::move(second),
       permissionChoice("Bypass permissions for this session", "bypass-perms", toolName),
       permissionChoice("No", "deny", toolName)});
}

PermissionOffer permissionOffer(
    hook::AlwaysPolicy policy, const std::string& toolName,
    const std::optional<hook::ToolInputData>& toolInput,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base) {
  PermissionOffer offer{policy, {}, base, std::nullopt};
  if (policy == hook::AlwaysPolicy::offeredRules) {
    offer.suggestions = suggestions;
  } else if (toolName == "Bash" && toolInput && toolInput->command) {
    auto rule = permissions::parseRule(toolName, *toolInput->command);
    if (rule && rule->form == permissions::RuleForm::exactCommand &&
        !permissions::refusalOf(*rule)) {
      offer.exact = std::move(rule);
    }
  }
  return offer;
}

bool offersAlways(const PermissionOffer& offer) {
  return offer.policy == hook::AlwaysPolicy::offeredRules || offer.exact.has_value();
}

bool offersBypass(const PermissionOffer& offer) {
  return offer.policy == hook::AlwaysPolicy::offeredRules;
}

ordered_json permissionChoices(const PermissionOffer& offer, const std::string& toolName) {
  if (offer.policy == hook::AlwaysPolicy::offeredRules) {
    return permissionPayloadSuggestions(offer.suggestions, toolName, offer.base);
  }
  ordered_json choices = ordered_json::array({permissionChoice("Yes", "allow", toolName)});
  if (offer.exact) {
    ordered_json entry = permissionChoice(
        "Always allow exactly " + permissions::spokenRule(*offer.exact), "always", toolName);
    ordered_json rule = ordered_json::object();
    rule["toolName"] = toolName;
    rule["ruleContent"] = offer.exact->written;
    entry["rules"] = ordered_json::array({rule});
    choices.push_back(std::move(entry));
  }
  choices.push_back(permissionChoice("No", "deny", toolName));
  return choices;
}

ordered_json permissionPayload(const std::string& toolName, const std::string& summary,
                               const std::string& details, const PermissionOffer& offer,
                               const std::optional<std::string>& context) {
  ordered_json payload = ordered_json::object();
  payload["toolName"] = toolName;
  payload["summary"] = summary;
  payload["details"] = details;
  payload["suggestions"] = permissionChoices(offer, toolName);
  if (context && !context->empty()) payload["context"] = *context;
  return payload;
}

}  // namespace voxbell::handlers
