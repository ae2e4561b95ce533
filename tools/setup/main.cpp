// voxbell-hook-setup: connects voxbell-hook to each agent of agents/ (Claude Code, Codex CLI, Qwen
// Code) as its row says, checks the connection, and switches the hook off and on for a folder or a
// session. One table of commands drives the help text, the options each takes and what runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup.h"
#include "tool_main.h"
#include "version.h"

namespace {

using namespace voxbell;
using setup::Options;

// The agents' names, as help and mistakes list them: "claude-code or codex".
std::string agentNames() {
  std::string names;
  auto list = agents::all();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) names += i + 1 == list.size() ? " or " : ", ";
    names += list[i]->traits.name;
  }
  return names;
}

// How far apart two words are: the fewest letters added, removed or changed to make one the
// other (Levenshtein), for "did you mean".
size_t distance(std::string_view a, std::string_view b) {
  // One row is enough: before round i, row[j] is the distance from the first i - 1 letters of a to
  // the first j of b, and the round overwrites it in place for i letters.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the old row[j - 1], which the inner loop has already overwritten by the time a change
    // of letter needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // In order: drop a letter of a, add one of b, or change one, free when both letters agree.
      // row[j] is still the old round's value here and row[j - 1] the new one's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean X?)" for the known word nearest a mistyped one, when it is near enough to be
// what was meant: a slip of two letters, or one in a short word; "" otherwise.
std::string didYouMean(std::string_view word, const std::vector<std::string_view>& known) {
  std::string_view best;
  size_t bestDistance = 3;
  for (std::string_view k : known) {
    size_t d = distance(word, k);
    // A beginning of three letters or more counts as one slip at most. "enable-s" is 2 from
    // "enable" but a beginning of "enable-session", so that one wins with 1.
    bool prefix = word.size() >= 3 && k.substr(0, word.size()) == word;
    if (prefix) d = std::min<size_t>(d, 1);
    // The known word's length sets the limit: one slip up to five letters, two from six on, as 6 /
    // 3 = 2. Of equally near words the first stays.
    if (d < bestDistance && d <= std::max<size_t>(1, k.size() / 3)) {
      best = k;
      bestDistance = d;
    }
  }
  return best.empty() ? "" : " (did you mean " + std::string(best) + "?)";
}

std::vector<std::string_view> agentNameList() {
  std::vector<std::string_view> names;
  for (const agents::AgentModel* agent : agents::all()) {
    names.push_back(agent->traits.name);
    if (!agent->alsoNamed.empty()) names.push_back(agent->alsoNamed);
  }
  return names;
}

// One row of kOptions. An empty value is what tells parse that the option is a bare switch. take
// is a plain function pointer, so a row's lambda captures nothing and leaves its result in
// Options.
struct Option {
  std::string_view name;
  std::string_view value;  // what it takes, as help shows it; "" for none
  std::string_view help;   // one line for the command's own help
  // Takes the value; returns the mistake that names itself, or "".
  std::string (*take)(Options& o, const std::string& value);
};

// Each option is written once here, whichever commands share it. A row alone makes it known to no
// command: its name must also stand in the options of a Command.
const Option kOptions[] = {
    {"--agent", "NAME", "the agent (see below; the first is the default)",
     [](Options& o, const std::string& v) -> std::string {
       o.agent = agents::named(v);
       if (o.agent == nullptr) {
         std::string near = didYouMean(v, agentNameList());
         return "unknown agent '" + v + "'" + (near.empty() ? " (use " + agentNames() + ")" : near);
       }
       return "";
     }},
    {"--scope", "SCOPE", "which of its files (see the agents below; the first by default)",
     [](Options& o, const std::string& v) -> std::string {
       // Kept unchecked, because --agent may still follow on the line and the scopes depend on the
       // agent.
       o.scope = v;
       return "";
     }},
    {"--dry-run", "", "only show what would be written",
     [](Options& o, const std::string&) -> std::string {
       o.dryRun = true;
       return "";
     }},
    {"--hook", "PATH",
     "the hook to register (default: the one beside this program, else on the PATH)",
     [](Options& o, const std::string& v) -> std::string {
       o.hook = v;
       return "";
     }},
    {"--exec-form", "", "register it to run without a shell",
     [](Options& o, const std::string&) -> std::string {
       // The --shell-form row holds the mirrored test, so the contradiction is found in either
       // order, while giving the same form twice passes.
       if (o.form == setup::Form::shell)
         return "--exec-form and --shell-form contradict each other";
       o.form = setup::Form::exec;
       return "";
     }},
    {"--shell-form", "", "register it as a shell command line",
     [](Options& o, const std::string&) -> std::string {
       if (o.form == setup::Form::exec) return "--exec-form and --shell-form contradict each other";
       o.form = setup::Form::shell;
       return "";
     }},
    {"--unattended", "ask|skip", "ask by voice in scripted runs too (ask), or not (skip)",
     [](Options& o, const std::string& v) -> std::string {
       if (v != "ask" && v != "skip") return "--unattended takes ask or skip, not '" + v + "'";
       o.unattended = v == "ask" ? setup::Unattended::ask : setup::Unattended::skip;
       return "";
     }},
    {"--permission-wait", "SECONDS", "how long a permission request waits for your answer",
     [](Options& o, const std::string& v) -> std::string {
       // The order of the tests matters: at most five characters, and digits only, are settled
       // before std::stoi runs, so it can neither throw nor overflow. "4" and "-5" are refused,
       // "00005" gives 5, and "99999" is the most accepted.
       if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
           std::stoi(v) < 5) {
         return "--permission-wait needs a number of seconds (5 or more), not '" + v + "'";
       }
       o.permissionWait = std::stoi(v);
       return "";
     }},
    {"--json", "", "print it as one JSON object, for programs",
     [](Options& o, const std::string&) -> std::string {
       o.json = true;
       return "";
     }},
};

// One row of kCommands. It runs with the Options that parse filled, and the number it returns is
// handed on as the result of the whole call.
struct Command {
  std::string_view name;
  std::string_view arguments;             // as help shows them
  std::vector<std::string_view> options;  // the names it takes
  std::string_view help;
  std::string_view example;  // a command line and what it does, for the command's own help
  int (*run)(const Options& o);
  size_t minArgs = 0, maxArgs = 0;
};

const Command kCommands[] = {
    {"install",
     "",
     {"--agent", "--scope", "--dry-run", "--hook", "--exec-form", "--shell-form", "--unattended",
      "--permission-wait"},
     "register voxbell-hook with an agent (see below; the first by default) in its file of the "
     "scope (the agent's first by default); --unattended ask keeps voice in scripted runs; "
     "--permission-wait is how long a permission request waits for your answer, for agents whose "
     "terminal it holds",
     "voxbell-hook-setup install --agent codex   # Codex's hooks.json",
     setup::install},
    {"uninstall",
     "",
     {"--agent", "--scope", "--dry-run"},
     "remove exactly what install added",
     "voxbell-hook-setup uninstall --agent qwen-code",
     setup::uninstall},
    {"status",
     "",
     {"--json"},
     "what is registered for every agent and what is wrong with it; exit 1 on a problem",
     "voxbell-hook-setup status --json   # the same, for a program to read",
     setup::status},
    {"disable",
     "[DIR]",
     {},
     "switch the hook off for a folder (default: this one)",
     "voxbell-hook-setup disable ~/scratch   # no prompts from agents working there",
     [](const Options& o) { return setup::switchFolder(o, setup::Switch::off); },
     0,
     1},
    {"enable",
     "[DIR]",
     {},
     "switch it on again",
     "voxbell-hook-setup enable ~/scratch",
     [](const Options& o) { return setup::switchFolder(o, setup::Switch::on); },
     0,
     1},
    {"disable-session",
     "ID",
     {},
     "switch the hook off for one session",
     "voxbell-hook-setup disable-session 949f5e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
     [](const Options& o) { return setup::switchSession(o, setup::Switch::off); },
     1,
     1},
    {"enable-session",
     "ID",
     {},
     "switch it on again",
     "voxbell-hook-setup enable-session 949f5e8a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
     [](const Options& o) { return setup::switchSession(o, setup::Switch::on); },
     1,
     1},
    {"plugin-hooks",
     "",
     {"--agent"},
     "print the hooks file of the agent's plugin (agents that have plugins)",
     "voxbell-hook-setup plugin-hooks > hooks/hooks.json",
     setup::printPluginHooks},
    {"plugin-folder",
     "",
     {},
     "print the folder where ./scripts/package-plugin keeps the Claude Code plugin",
     "claude plugin marketplace add \"$(voxbell-hook-setup plugin-folder)\"",
     setup::printPluginFolder},
};

// `words` folded into lines of at most 96 columns, each after `indent`.
std::string folded(const std::string& words, const std::string& indent) {
  std::string out, line;
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(at, end - at);
    // The 1 is the blank before the word. A word too long for any line still gets one of its own,
    // since an empty line is never flushed. With an indent of 6, 90 columns are left for words.
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > 96) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + indent + line + "\n";
}

// Precondition: the name stands in kOptions, as the search result is dereferenced directly.
// Callers pass names from Command::options, so each name used in kCommands needs its row in
// kOptions.
const Option& optionNamed(std::string_view name) {
  return *std::find_if(std::begin(kOptions), std::end(kOptions),
                       [&](const Option& x) { return x.name == name; });
}

// "install [--agent NAME] [--scope SCOPE] ...": the command with its arguments and options.
std::string synopsis(const Command& c) {
  std::string line = std::string(c.name);
  if (!c.arguments.empty()) line += " " + std::string(c.arguments);
  for (const auto& name : c.options) {
    const Option& o = optionNamed(name);
    line += " [" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)) + "]";
  }
  return line;
}

// One command's own help: what it does, each of its options, and an example.
std::string commandUsage(const Command& c) {
  std::string text = folded("usage: voxbell-hook-setup " + synopsis(c), "") + "\n" +
                     folded(std::string(c.help), "") + "\n";
  if (!c.options.empty()) text += "options:\n";
  for (const auto& name : c.options) {
    const Option& o = optionNamed(name);
    std::string left = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    // Pads to a column of 26: "--agent NAME" has 12 characters and gets 14 blanks. Anything of 26
    // or more still gets one.
    text += "  " + left + std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') +
            std::string(o.help) + "\n";
  }
  return text + (c.options.empty() ? "" : "\n") + "example:\n  " + std::string(c.example) + "\n";
}

std::string usage() {
  std::string text = "usage: voxbell-hook-setup COMMAND [OPTIONS]\n\n";
  for (const auto& c : kCommands) {
    text += folded(synopsis(c), "  ") + folded(std::string(c.help), "      ");
  }
  text += "\nagents:\n";
  for (const agents::AgentModel* agent : agents::all()) {
    const agents::Registration& r = agent->registration;
    std::string line = std::string(agent->traits.name) + " (" +
                       std::string(agent->traits.displayName) + "): scopes";
    for (size_t i = 0; i < r.scopes.size(); ++i) {
      line += (i > 0 ? ", " : " ") + std::string(r.scopes[i]) + " (" + r.file(r.scopes[i]) + ")";
    }
    text += folded(line, "  ");
  }
  return text +
         "\n  -h, --help     show this text (after a command: that command's, with an example)\n"
         "      --version  show the version\n";
}

// Reads the arguments after the command; the mistake that names itself, or "".
std::string parse(const Command& c, const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") {
      o.rest.push_back(a);
      continue;
    }
    if (a == "--") {
      // The + 1 leaves out "--" itself. The rest is taken unread, so a folder named "-old" can be
      // given as disable -- -old.
      o.rest.insert(o.rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    std::string name = a.substr(0, a.find('='));
    auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                               [&](const Option& x) { return x.name == name; });
    // An option that exists but belongs to another command is refused like an unknown one, and the
    // hint offers only what this command takes.
    if (option == std::end(kOptions) ||
        std::find(c.options.begin(), c.options.end(), name) == c.options.end()) {
      return std::string(c.name) + ": unknown option " + name + didYouMean(name, c.options);
    }
    std::string value;
    if (option->value.empty() && a.find('=') != std::string::npos) return name + " takes no value";
    if (!option->value.empty()) {
      if (a.find('=') != std::string::npos) {
        // Split at the first "=", so "--hook=/a=b" yields "/a=b".
        value = a.substr(a.find('=') + 1);
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, even with a leading dash, and ++i keeps
        // the loop from reading it again.
        value = args[++i];
      }
      // Catches both "--scope=" and an option that ends the line, so take never sees an empty
      // value for an option that needs one.
      if (value.empty()) return name + " needs a value";
    }
    // Options take effect one by one, left to right, so a repeated --scope leaves the last value.
    // The first mistake ends the reading.
    if (std::string mistake = option->take(o, value); !mistake.empty()) return mistake;
  }
  // Counted only here, once options and "--" are sorted out: "enable a b" complains about b, and
  // "enable-session" alone says it needs ID.
  if (o.rest.size() < c.minArgs || o.rest.size() > c.maxArgs) {
    return o.rest.size() > c.maxArgs ? std::string(c.name) + " takes no argument " + o.rest.back()
                                     : std::string(c.name) + " needs " + std::string(c.arguments);
  }
  return "";
}

// The command a word names; nullptr for none.
const Command* commandNamed(std::string_view name) {
  auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&](const Command& c) { return c.name == name; });
  return command == std::end(kCommands) ? nullptr : &*command;
}

// A word that names no command: what it is mistaken for, with the nearest command.
int unknownCommand(const std::string& word) {
  if (word[0] == '-') return setup::fail("unknown option " + word + " (see --help)");
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  std::string near = didYouMean(word, names);
  return setup::fail("unknown command " + word + (near.empty() ? " (see --help)" : near));
}

}  // namespace

// The order of the checks decides what wins: a request for help anywhere before "--", then an
// empty line, then --version, then the command word, and only after that the command's own
// options. A line with --help therefore succeeds even when other words on it are wrong.
static int run(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // What follows "--" is plain words, so a "-h" there does not ask for help.
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      // Only the first word is looked up: "install --help" shows that command's help, "--help
      // install" the general text.
      const Command* command = args.empty() ? nullptr : commandNamed(args[0]);
      std::fputs(command != nullptr ? commandUsage(*command).c_str() : usage().c_str(), stdout);
      return 0;
    }
  }
  // Help that was asked for goes to stdout with 0. A line without a command is a mistake, so the
  // same text goes to stderr with 2.
  if (args.empty()) {
    std::fputs(usage().c_str(), stderr);
    return 2;
  }
  if (args[0] == "--version") {
    std::printf("voxbell-hook-setup %s\n", std::string(kVersion).c_str());
    return 0;
  }
  const Command* command = commandNamed(args[0]);
  if (command == nullptr) return unknownCommand(args[0]);
  Options o;
  // The command word is left out; args is not empty here, so begin() + 1 is valid. On a mistake
  // the half-filled Options is dropped and no command runs.
  if (std::string mistake = parse(*command, {args.begin() + 1, args.end()}, o); !mistake.empty()) {
    return setup::fail(mistake + " (see --help)");
  }
  return command->run(o);
}

int main(int argc, char** argv) {
  return voxbell::tools::guardedMain("voxbell-hook-setup", argc, argv, run);
}
