#include "handlers/permission_prompt.h"

#include "hook/scratch.h"
#include "permissions/flags.h"
#include "permissions/rules.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::handlers {

using nlohmann::ordered_json;
using permissions::ruleToolName;

namespace {

// Each line of the first 500 characters of `text`, prefixed. Only a line feed that stands alone
// breaks a line: "\r\n" is one character.
std::string excerptLines(const std::string& text, char prefix) {
  // The cut counts characters, not bytes, so a multi-byte character is not split. With prefix '-',
  // "a\nb" gives "-a\n-b"; an empty text still gives one line holding only the prefix.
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

// Takes the member to read as a pointer, so that an absent input and an absent field both come out
// as nullopt and callers need a single test.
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

// The path, then the edit's first 500 characters, old lines "-" and new lines "+" (or the
// agent's own diff of it).
std::optional<std::string> editDetails(const Input& in) {
  auto file = field(in, &ToolInputData::filePath);
  if (!file) return std::nullopt;
  auto oldText = field(in, &ToolInputData::oldString);
  auto newText = field(in, &ToolInputData::newString);
  if (auto diff = field(in, &ToolInputData::diff); diff && (!oldText || !newText)) {
    std::string_view cut = text::trimWhitespaceAndNewlines(text::characterPrefix(*diff, 500));
    return cut.empty() ? *file : *file + "\n\n" + std::string(cut);
  }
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
  // The patch text arrives in the same input field as a shell command.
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
      // A header counts only at the very start of a line, so the same words inside an added line,
      // which begins with "+", are not listed as a file.
      if (std::string_view(line).substr(0, header.size()) != header) continue;
      if (!out.empty()) out += '\n';
      // Appends the line from the header's end on: "*** Add File: a.txt" becomes "Add a.txt".
      out.append(word).append(line, header.size());
    }
  }
  // A patch in which no header was recognised is shown whole, so the user still sees what is being
  // asked.
  return out.empty() ? patch : out;
}

// The question and details of each tool a permission prompt names. `always` rows ask their
// question even when the input lacks what the details show.
struct ToolText {
  std::string_view tool;
  std::string_view summary;
  // Returns nullopt when the input lacks the field the tool is judged by; the row's last member
  // decides what happens then.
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

namespace {

// `path` read below `cwd` when relative, with "." and ".." steps resolved by name.
std::string resolvedByName(const std::string& path, const std::string& cwd) {
  std::vector<std::string> kept;
  std::string whole = path.starts_with("/") ? path : cwd + "/" + path;
  for (auto& step : text::splitSkippingEmpty(whole, '/')) {
    if (step == ".") continue;
    if (step == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(step));
  }
  std::string out;
  for (const auto& step : kept) out += "/" + step;
  return out.empty() ? "/" : out;
}

// What of the hook's own a target may name: the scratch directory by its name, and the data
// folders of the hook and the app (".../voxbell-hook", ".../voxbell/") by their paths, also as
// written from the home folder ("~/.local/share/voxbell").
std::vector<std::string> hookFileMarks() {
  std::string scratch = hook::kScratchDir;
  // The usual places also as a command may write them ("$HOME/.local/share/voxbell").
  std::vector<std::string> marks{scratch.substr(scratch.rfind('/') + 1), ".local/share/voxbell",
                                 "Application Support/voxbell"};
  std::string data = platform::applicationDataDirectory();
  if (data.empty()) return marks;
  marks.push_back(platform::joinPath(data, "voxbell"));
  std::string home = platform::homeDirectory();
  if (!home.empty() && data.starts_with(home + "/")) {
    marks.push_back(platform::joinPath(data.substr(home.size() + 1), "voxbell"));
  }
  return marks;
}

}  // namespace

bool reachesHookFiles(const std::optional<hook::ToolInputData>& toolInput, const std::string& cwd) {
  if (!toolInput) return false;
  const auto& in = *toolInput;
  std::vector<std::string> targets;
  for (const auto* field : {&in.command, &in.url, &in.query, &in.pattern}) {
    if (*field) targets.push_back(**field);
  }
  for (const auto* field : {&in.filePath, &in.path, &in.directory}) {
    if (*field) targets.push_back(resolvedByName(**field, cwd));
  }
  std::vector<std::string> marks = hookFileMarks();
  for (const auto& target : targets) {
    for (const auto& mark : marks) {
      if (target.find(mark) != std::string::npos) return true;
    }
  }
  return false;
}

std::string commandFolder(const std::optional<hook::ToolInputData>& toolInput,
                          const std::string& cwd) {
  if (!toolInput || !toolInput->directory || toolInput->directory->empty()) return cwd;
  return resolvedByName(*toolInput->directory, cwd);
}

ordered_json permissionChoice(const std::string& label, const char* behavior,
                              const std::string& tool) {
  ordered_json entry = ordered_json::object();
  entry["label"] = label;
  entry["behavior"] = behavior;
  entry["tool"] = tool;
  return entry;
}

// The first row with the tool's exact name settles the text. Bash without a command keeps the
// general "Permission needed for Bash" with empty details, while Grep without a pattern still asks
// "Search file contents?". Tools with no row fall through to the search below.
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
  // The type must match exactly, the behavior in any letter case. A missing behavior, or a missing
  // or empty rule list, disqualifies the suggestion.
  return s.type == "addRules" && s.behavior && text::toLower(*s.behavior) == "allow" && s.rules &&
         !s.rules->empty();
}

// Which suggestion decides the choice, and its kind.
AlwaysChoice chosenKind(const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
                        std::optional<size_t>& suggestion) {
  AlwaysChoice choice;
  choice.kind = AlwaysChoice::Kind::toolWide;
  if (!suggestions) return choice;
  for (size_t i = 0; i < suggestions->size(); ++i) {
    if ((*suggestions)[i].type == "setMode" && (*suggestions)[i].mode == kAcceptEditsMode) {
      choice.kind = AlwaysChoice::Kind::sessionMode;
      break;
    }
    if (offersRulesToAdd((*suggestions)[i])) {
      choice.kind = AlwaysChoice::Kind::rules;
      choice.offered = *(*suggestions)[i].rules;
      suggestion = i;
      break;
    }
  }
  return choice;
}

// Sorts every offered rule content into granted (rules of the chosen suggestion for this tool
// that may be granted) and left out, noting why a rule of the chosen suggestion was refused.
void sortRules(const std::vector<hook::PermissionSuggestion>& suggestions,
               std::optional<size_t> chosen, const AlwaysRequest& request, AlwaysChoice& choice) {
  for (size_t i = 0; i < suggestions.size(); ++i) {
    for (const auto& offered : suggestions[i].rules.value_or(std::vector<hook::PermissionRule>{})) {
      std::string content = permissions::ruleContent(offered);
      if (content.empty()) continue;
      std::optional<permissions::Rule> rule;
      if (chosen == i && ruleToolName(offered).value_or(request.toolName) == request.toolName) {
        rule = permissions::parseRule(request.toolName, content, request.base);
        auto refusal = rule ? permissions::refusalOf(*rule) : std::optional<std::string>();
        if (rule && !refusal) refusal = permissions::handOverRefusal(*rule);
        if (refusal) {
          std::string quoted = permissions::formatRuleList({content});
          choice.refusals.push_back("Always-allow: refused " + quoted.substr(1, quoted.size() - 2) +
                                    ": " + *refusal);
          rule.reset();
        }
      }
      if (rule) {
        choice.granted.push_back(std::move(*rule));
      } else {
        choice.leftOut.push_back(content);
      }
    }
  }
}

// Withdraws a choice but keeps the rules already sorted into it. The granted list can therefore
// still be filled, for instance when only the label failed, so callers must go by the kind and not
// by that list.
AlwaysChoice notOffered(AlwaysChoice choice, const std::string& why) {
  choice.refusals.push_back("Always-allow: not offered: " + why);
  choice.kind = AlwaysChoice::Kind::none;
  choice.label.clear();
  return choice;
}

}  // namespace

AlwaysChoice offeredAlwaysChoice(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const AlwaysRequest& request) {
  std::optional<size_t> chosen;
  AlwaysChoice choice = chosenKind(suggestions, chosen);
  if (suggestions) sortRules(*suggestions, chosen, request, choice);
  if (!permissions::sessionKeepsRules(request.sessionId)) {
    return notOffered(std::move(choice), "the session id holds a line break, *, ? or NUL");
  }
  switch (choice.kind) {
    case AlwaysChoice::Kind::sessionMode:
      choice.label = "Allow all edits this session";
      break;
    case AlwaysChoice::Kind::toolWide:
      choice.label = "Allow all " + request.toolName + " this session";
      break;
    case AlwaysChoice::Kind::rules: {
      if (choice.granted.empty()) return notOffered(std::move(choice), "it grants no rule");
      auto label = permissions::spokenChoice("Always allow ", choice.granted);
      if (!label) {
        return notOffered(std::move(choice), "its rules cannot be said whole (at most " +
                                                 std::to_string(permissions::kSpokenChoiceLimit) +
                                                 " characters, no quotation mark inside a rule)");
      }
      choice.label = std::move(*label);
      break;
    }
    case AlwaysChoice::Kind::none:
      break;
  }
  return choice;
}

namespace {

constexpr std::string_view kExactly = "Always allow exactly ";

// The folder as the user hears it: below the session's folder by its path from there, else whole;
// empty for the session's folder itself.
std::string spokenFolder(const std::string& folder, const std::string& cwd) {
  if (folder == cwd) return {};
  std::string base = cwd == "/" ? cwd : cwd + "/";
  return folder.starts_with(base) ? folder.substr(base.size()) : folder;
}

// The one command an agent that takes no rules may be granted: a Bash command that reads as
// exactly itself and can be said whole, with the folder it runs in when that is not the session's.
AlwaysChoice exactCommandChoice(const AlwaysRequest& request,
                                const std::optional<hook::ToolInputData>& toolInput) {
  AlwaysChoice choice;
  choice.kind = AlwaysChoice::Kind::rules;
  if (request.toolName != "Bash" || !toolInput || !toolInput->command) {
    return notOffered(std::move(choice), "only a shell command may be granted exactly");
  }
  auto rule = permissions::parseRule(request.toolName, *toolInput->command);
  if (!rule || rule->form != permissions::RuleForm::exactCommand || permissions::refusalOf(*rule)) {
    return notOffered(std::move(choice), "the command is not one plain command");
  }
  std::string folder = commandFolder(toolInput, request.base.cwd);
  std::string said = spokenFolder(folder, request.base.cwd);
  auto label = permissions::spokenChoice(kExactly, {*rule});
  if (label && !said.empty()) *label += " in " + said;
  // A folder is said after the command's closing quotation mark: one holding a quotation mark
  // would blur where the command ends.
  bool blurred = said.find("\xE2\x80\x9C") != std::string::npos ||
                 said.find("\xE2\x80\x9D") != std::string::npos;
  if (!label || blurred || text::hasInvisibleCharacter(said) ||
      text::characterCount(*label) > permissions::kSpokenChoiceLimit) {
    return notOffered(std::move(choice), "the command and its folder cannot be said whole");
  }
  choice.label = std::move(*label);
  choice.offered.push_back(
      hook::PermissionRule{{"toolName", request.toolName}, {"ruleContent", rule->written}});
  choice.exact = permissions::ExactGrant{rule->written, folder};
  choice.granted.push_back(std::move(*rule));
  return choice;
}

}  // namespace

PermissionOffer permissionOffer(
    hook::AlwaysPolicy policy, const AlwaysRequest& request,
    const std::optional<hook::ToolInputData>& toolInput,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions) {
  PermissionOffer offer{policy, request, {}, false};
  bool keeps = permissions::sessionKeepsRules(request.sessionId);
  if (request.reachesHookFiles) {
    offer.always = notOffered({}, "the request reaches the hook's own files");
  } else if (policy == hook::AlwaysPolicy::offeredRules) {
    offer.always = offeredAlwaysChoice(suggestions, request);
    offer.bypass = keeps;
  } else if (!keeps) {
    offer.always = notOffered({}, "the session id holds a line break, *, ? or NUL");
  } else {
    offer.always = exactCommandChoice(request, toolInput);
  }
  return offer;
}

bool offersAlways(const PermissionOffer& offer) {
  return offer.always.kind != AlwaysChoice::Kind::none;
}

bool offersBypass(const PermissionOffer& offer) { return offer.bypass; }

// The order is fixed: yes, always, bypass, no. The middle two depend on the offer, so the list has
// two to four entries.
ordered_json permissionChoices(const PermissionOffer& offer) {
  const std::string& toolName = offer.request.toolName;
  const AlwaysChoice& always = offer.always;
  ordered_json choices = ordered_json::array({permissionChoice("Yes", "allow", toolName)});
  if (always.kind != AlwaysChoice::Kind::none) {
    ordered_json second = permissionChoice(always.label, "always", toolName);
    if (always.kind == AlwaysChoice::Kind::rules) {
      ordered_json list = ordered_json::array();
      for (const auto& rule : always.offered) {
        ordered_json object = ordered_json::object();
        // Copies the rule key by key, whatever keys it holds, so nothing in an offered rule is
        // lost.
        for (const auto& [k, v] : rule) object[k] = v;
        list.push_back(std::move(object));
      }
      second["rules"] = std::move(list);
    } else {
      // Marks both the session-wide and the tool-wide choice; the two differ here only in their
      // label.
      second["setMode"] = true;
    }
    choices.push_back(std::move(second));
  }
  if (offersBypass(offer)) {
    choices.push_back(
        permissionChoice("Bypass permissions for this session", "bypass-perms", toolName));
  }
  choices.push_back(permissionChoice("No", "deny", toolName));
  return choices;
}

ordered_json permissionPayload(const PermissionText& text, const PermissionOffer& offer,
                               const std::optional<std::string>& context) {
  ordered_json payload = ordered_json::object();
  payload["toolName"] = offer.request.toolName;
  payload["summary"] = text.summary;
  payload["details"] = text.details;
  payload["suggestions"] = permissionChoices(offer);
  // With no context, or an empty one, the key is absent from the payload, not null or "".
  if (context && !context->empty()) payload["context"] = *context;
  return payload;
}

}  // namespace voxbell::handlers
