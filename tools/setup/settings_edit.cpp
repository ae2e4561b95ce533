#include "setup/settings_edit.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace voxbell::setup {

using nlohmann::ordered_json;

namespace {

constexpr const char* kProgramName = "voxbell-hook";

// The program member of a command in exec form ("command" or "exec", with "args" beside it), or
// the shell command line ("command" or "bash"); nullptr for none.
const ordered_json* programMember(const ordered_json& hook, bool* execForm) {
  for (const char* key : {"exec", "command", "bash"}) {
    auto it = hook.find(key);
    if (it == hook.end() || !it->is_string()) continue;
    *execForm = std::string_view(key) == "exec" ||
                (std::string_view(key) == "command" && hook.contains("args"));
    return &*it;
  }
  return nullptr;
}

// The words of a hook command: the program then "args" in exec form, or a shell command line split
// at blanks outside single or double quotes (quotes removed), as shellQuoted writes it.
std::vector<std::string> commandWords(const ordered_json& hook) {
  std::vector<std::string> words;
  if (!hook.is_object()) return words;
  bool execForm = false;
  const ordered_json* command = programMember(hook, &execForm);
  if (command == nullptr) return words;
  const std::string& text = command->get_ref<const std::string&>();
  if (execForm) {
    words.push_back(text);
    for (const auto& arg : hook.value("args", ordered_json::array())) {
      if (arg.is_string()) words.push_back(arg.get<std::string>());
    }
    return words;
  }
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// The program a hook command runs: its first word.
std::string programOf(const ordered_json& hook) {
  std::vector<std::string> words = commandWords(hook);
  return words.empty() ? std::string() : words.front();
}

bool isOurs(const ordered_json& hook, const IsVoxbellHook& ours) {
  std::string program = programOf(hook);
  return !program.empty() && ours(program);
}

// The time-out of an event in the agent's unit: seconds, or milliseconds where the agent reads a
// number that large as milliseconds anyway.
long long timeoutFor(const EventSpec& event) {
  long long seconds = event.waits + kTimeoutMargin;
  return event.millisecondsFrom > 0 && seconds >= event.millisecondsFrom ? seconds * 1000 : seconds;
}

// A written time-out in seconds, as the agent reads it.
double timeoutSeconds(double written, const EventSpec& event) {
  return event.millisecondsFrom > 0 && written >= event.millisecondsFrom ? written / 1000 : written;
}

ordered_json commandFor(const HookCommand& hook, const EventSpec& event,
                        const agents::FileShape& shape) {
  ordered_json cmd = ordered_json::object();
  cmd["type"] = "command";
  std::vector<std::string> args = hook.args;
  if (hook.namesEvent) args.insert(args.end(), {"--event", std::string(event.name)});
  if (hook.execForm) {
    cmd[std::string(shape.programKey)] = hook.program;
    cmd["args"] = args;
  } else {
    std::string line = hook.verbatim ? hook.program : shellQuoted(hook.program);
    for (const auto& arg : args) line += " " + shellQuoted(arg);
    cmd["command"] = line;
  }
  if (event.waits > 0) cmd[std::string(shape.timeoutKey)] = timeoutFor(event);
  return cmd;
}

// The whole command of a registration, as a line.
std::string commandLineOf(const ordered_json& hook) {
  bool execForm = false;
  const ordered_json* program = programMember(hook, &execForm);
  std::string line = program == nullptr ? std::string() : program->get<std::string>();
  if (!execForm) return line;
  for (const auto& arg : hook.value("args", ordered_json::array())) {
    if (arg.is_string()) line += " " + arg.get<std::string>();
  }
  return line;
}

// A command's time-out as written, under either name agents give it.
std::optional<double> writtenTimeout(const ordered_json& hook) {
  for (const char* key : {"timeout", "timeoutSec"}) {
    if (auto t = hook.find(key); t != hook.end() && t->is_number()) return t->get<double>();
  }
  return std::nullopt;
}

// An entry of an event's list that is a command itself (a file without groups), not a group.
bool isCommandEntry(const ordered_json& entry) {
  return entry.is_object() && !entry.contains("hooks") &&
         (entry.contains("command") || entry.contains("exec") || entry.contains("bash"));
}

}  // namespace

std::vector<EventSpec> eventSpecs(const agents::AgentModel& agent, int permissionWait) {
  const agents::Registration& r = agent.registration;
  std::vector<EventSpec> specs;
  for (const auto& e : r.events) {
    specs.push_back({e.event, e.matcher, agents::waitSeconds(agent, e.waits, permissionWait),
                     r.defaultTimeout, r.millisecondsFrom, r.namesEvent, r.shape.timeoutKey});
  }
  return specs;
}

bool namedVoxbellHook(const std::string& program) {
  size_t slash = program.rfind('/');
  return (slash == std::string::npos ? program : program.substr(slash + 1)) == kProgramName;
}

std::optional<ordered_json> parseSettings(const std::string& text, std::string* error,
                                          bool comments) {
  try {
    ordered_json doc = ordered_json::parse(text, nullptr, true, comments);
    if (!doc.is_object()) {
      if (error) *error = "the top level is not a JSON object";
      return std::nullopt;
    }
    return doc;
  } catch (const ordered_json::parse_error& e) {
    if (error) {
      std::string what = e.what();
      // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
      auto at = what.find("line ");
      *error = at == std::string::npos ? what : what.substr(at);
    }
    return std::nullopt;
  } catch (...) {
    if (error) *error = "cannot be read as JSON";
    return std::nullopt;
  }
}

ordered_json withoutRegistrations(ordered_json settings, const IsVoxbellHook& ours) {
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return settings;
  std::vector<std::string> emptied;
  for (auto& [event, groups] : hooks->items()) {
    if (!groups.is_array()) continue;
    ordered_json kept = ordered_json::array();
    bool changed = false;
    for (auto& group : groups) {
      if (isCommandEntry(group)) {
        if (isOurs(group, ours)) {
          changed = true;
        } else {
          kept.push_back(group);
        }
        continue;
      }
      auto list = group.is_object() ? group.find("hooks") : group.end();
      if (!group.is_object() || list == group.end() || !list->is_array()) {
        kept.push_back(group);
        continue;
      }
      ordered_json remaining = ordered_json::array();
      for (auto& hook : *list) {
        if (isOurs(hook, ours)) {
          changed = true;
        } else {
          remaining.push_back(hook);
        }
      }
      if (remaining.empty() && !list->empty()) continue;
      (*list) = remaining;
      kept.push_back(group);
    }
    if (!changed) continue;
    groups = kept;
    if (groups.empty()) emptied.push_back(event);
  }
  for (const auto& event : emptied) hooks->erase(event);
  if (hooks->empty()) settings.erase("hooks");
  return settings;
}

ordered_json withRegistrations(ordered_json settings, const HookCommand& hook,
                               const std::vector<EventSpec>& events, const IsVoxbellHook& ours,
                               const agents::FileShape& shape) {
  settings = withoutRegistrations(std::move(settings), ours);
  // The members every file holds come first in a file that has none of them yet.
  ordered_json members = shape.fileMembers.empty()
                             ? ordered_json::object()
                             : ordered_json::parse(shape.fileMembers, nullptr, false);
  if (members.is_object()) {
    for (auto& [key, value] : settings.items()) members[key] = value;
    settings = std::move(members);
  }
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) {
    settings["hooks"] = ordered_json::object();
  }
  ordered_json& hooks = settings["hooks"];
  for (const auto& event : events) {
    std::string name(event.name);
    ordered_json entry = commandFor(hook, event, shape);
    if (shape.grouped) {
      ordered_json group = ordered_json::object();
      if (!event.matcher.empty()) group["matcher"] = event.matcher;
      group["hooks"] = ordered_json::array({std::move(entry)});
      entry = std::move(group);
    }
    if (!hooks.contains(name) || !hooks[name].is_array()) hooks[name] = ordered_json::array();
    hooks[name].push_back(std::move(entry));
  }
  return settings;
}

namespace {

void addRegistration(std::vector<Registration>& out, const std::string& event,
                     const ordered_json& hook, const std::optional<std::string>& matcher,
                     const IsVoxbellHook& ours) {
  if (!isOurs(hook, ours)) return;
  std::vector<std::string> words = commandWords(hook);
  std::string program = words.front();
  words.erase(words.begin());
  out.push_back({event, std::move(program), std::move(words), commandLineOf(hook), matcher,
                 writtenTimeout(hook)});
}

}  // namespace

std::vector<Registration> registrations(const ordered_json& settings, const IsVoxbellHook& ours) {
  std::vector<Registration> out;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return out;
  for (const auto& [event, groups] : hooks->items()) {
    if (!groups.is_array()) continue;
    for (const auto& group : groups) {
      if (isCommandEntry(group)) {
        addRegistration(out, event, group, std::nullopt, ours);
        continue;
      }
      if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
      std::optional<std::string> matcher;
      if (auto m = group.find("matcher"); m != group.end() && m->is_string()) {
        matcher = m->get<std::string>();
      }
      for (const auto& h : group["hooks"]) addRegistration(out, event, h, matcher, ours);
    }
  }
  return out;
}

namespace {

// The event a registration's command line names (--event NAME), "" for none.
std::string namedEvent(const Registration& r) {
  for (size_t i = 0; i + 1 < r.args.size(); ++i) {
    if (r.args[i] == "--event") return r.args[i + 1];
  }
  return {};
}

void eventNameProblems(const std::string& at, const Registration& r, const EventSpec& spec,
                       std::vector<std::string>& problems) {
  std::string named = namedEvent(r);
  if (!named.empty() && named != r.event) {
    problems.push_back(at + " names " + named +
                       " on its command line (--event): the hook would take every " + r.event +
                       " for a " + named + ". Install again.");
  } else if (named.empty() && spec.namesEvent) {
    problems.push_back(at + " does not name its event on its command line (--event " + r.event +
                       "), and the agent's events do not say which they are. Install again.");
  }
}

// What is wrong with one registration against its agent's events.
void problemsOf(const std::string& file, const Registration& r,
                const std::vector<EventSpec>& events, std::vector<std::string>& problems) {
  std::string at = file + ": " + r.event;
  auto spec = std::find_if(events.begin(), events.end(),
                           [&r](const EventSpec& e) { return r.event == e.name; });
  if (spec == events.end()) {
    if (r.event != "Notification") {  // skipped at once, harmless
      problems.push_back(at +
                         " is registered, but the hook takes every event it does not know "
                         "for the end of a turn, or does nothing with it: it would put a "
                         "prompt to you after each " +
                         r.event + ", or start for nothing. Remove that registration.");
    }
    return;
  }
  std::string needed = std::to_string(timeoutFor(*spec));
  if (spec->waits > 0 && !r.timeout) {
    problems.push_back(at + " has no time-out: the agent cancels it after " +
                       std::to_string(spec->defaultTimeout) + " s, while the hook waits up to " +
                       std::to_string(spec->waits) + " s for your answer. Set \"" +
                       std::string(spec->timeoutKey) + "\": " + needed + ".");
  } else if (spec->waits > 0 && timeoutSeconds(*r.timeout, *spec) < spec->waits) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds(*r.timeout, *spec));
    bool milliseconds = timeoutSeconds(*r.timeout, *spec) != *r.timeout;
    problems.push_back(at + " has a time-out of " + seconds + " s" +
                       (milliseconds ? " (the agent reads a value of " +
                                           std::to_string(spec->millisecondsFrom) +
                                           " or more as milliseconds)"
                                     : std::string()) +
                       ", shorter than the " + std::to_string(spec->waits) +
                       " s the hook waits for your answer. Set \"" + std::string(spec->timeoutKey) +
                       "\": " + needed + ".");
  }
  eventNameProblems(at, r, *spec, problems);
  bool everyTool = spec->matcher.empty() || spec->matcher == "*";
  if (!everyTool && r.matcher != spec->matcher) {
    std::string only(spec->matcher);
    problems.push_back(at + " matches " +
                       (r.matcher ? "\"" + *r.matcher + "\"" : std::string("every tool")) +
                       ": a hook process starts for every tool call it matches, while only " +
                       only + " needs it. Set \"matcher\": \"" + only + "\".");
  }
}

}  // namespace

std::vector<std::string> registrationProblems(const std::vector<RegisteredIn>& all,
                                              const std::vector<EventSpec>& events) {
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, std::vector<std::string>>> places;  // event, files
  for (const auto& [file, regs] : all) {
    for (const auto& r : regs) {
      problemsOf(file, r, events, problems);
      auto place = std::find_if(places.begin(), places.end(),
                                [&](const auto& p) { return p.first == r.event; });
      if (place == places.end()) {
        places.push_back({r.event, {file}});
      } else {
        place->second.push_back(file);
      }
    }
  }
  for (const auto& [event, files] : places) {
    if (files.size() < 2) continue;
    std::string where;
    for (const auto& f : files) where += (where.empty() ? "" : ", ") + f;
    problems.push_back(event + " is registered " + std::to_string(files.size()) + " times (" +
                       where + "): the hook would run, and ask you, once for each. Keep one.");
  }
  return problems;
}

std::string settingsText(const ordered_json& settings) {
  return settings.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string shellQuoted(const std::string& path) {
  if (path.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos) {
    return path;
  }
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool versionAtLeast(const std::string& versionText, const unsigned (&since)[3]) {
  unsigned v[3] = {0, 0, 0};
  if (std::sscanf(versionText.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]) != 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (v[i] != since[i]) return v[i] > since[i];
  }
  return true;
}

}  // namespace voxbell::setup
