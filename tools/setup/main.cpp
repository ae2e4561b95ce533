// voxbell-hook-setup: connects voxbell-hook to each agent of agents/ (Claude Code, Codex CLI) as
// its row says, checks the connection, and switches the hook off and on for a folder or a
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
  // The separator goes before each name but the first, and is " or " before the last: two names
  // give "a or b", three give "a, b or c".
  std::string names;
  auto list = agents::all();
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) names += i + 1 == list.size() ? " or " : ", ";
    names += list[i]->traits.name;
  }
  return names;
}

// One row serves both help and parsing: a non-empty `value` is the placeholder shown in help and
// also tells parse() that the option needs a value. The lambdas capture nothing, which lets them
// convert to plain function pointers.
struct Option {
  std::string_view name;
  std::string_view value;  // what it takes, as help shows it; "" for none
  // Takes the value; returns the mistake that names itself, or "".
  std::string (*take)(Options& o, const std::string& value);
};

const Option kOptions[] = {
    {"--agent", "NAME",
     [](Options& o, const std::string& v) -> std::string {
       o.agent = agents::named(v);
       if (o.agent == nullptr) return "unknown agent '" + v + "' (use " + agentNames() + ")";
       return "";
     }},
    {"--scope", "SCOPE",
     [](Options& o, const std::string& v) -> std::string {
       o.scope = v;
       return "";
     }},
    {"--dry-run", "",
     [](Options& o, const std::string&) -> std::string {
       o.dryRun = true;
       return "";
     }},
    {"--hook", "PATH",
     [](Options& o, const std::string& v) -> std::string {
       o.hook = v;
       return "";
     }},
    {"--exec-form", "",
     [](Options& o, const std::string&) -> std::string {
       // Each form flag looks for the opposite one, so the contradiction is found in either order,
       // while repeating the same flag does no harm.
       if (o.form == setup::Form::shell)
         return "--exec-form and --shell-form contradict each other";
       o.form = setup::Form::exec;
       return "";
     }},
    {"--shell-form", "",
     [](Options& o, const std::string&) -> std::string {
       if (o.form == setup::Form::exec) return "--exec-form and --shell-form contradict each other";
       o.form = setup::Form::shell;
       return "";
     }},
    {"--unattended", "ask|skip",
     [](Options& o, const std::string& v) -> std::string {
       if (v != "ask" && v != "skip") return "--unattended takes ask or skip, not '" + v + "'";
       o.unattended = v == "ask" ? setup::Unattended::ask : setup::Unattended::skip;
       return "";
     }},
    {"--permission-wait", "SECONDS",
     [](Options& o, const std::string& v) -> std::string {
       // The tests run in this order so that std::stoi sees only one to five digits and can
       // neither throw nor overflow. "4" is refused, "5" and "99999" pass, and "-5" fails on its
       // minus sign.
       if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
           std::stoi(v) < 5) {
         return "--permission-wait needs a number of seconds (5 or more), not '" + v + "'";
       }
       o.permissionWait = std::stoi(v);
       return "";
     }},
};

// The argument limits default to zero, so a row that leaves them out accepts no positional
// arguments. `run` is called only after parse() has enforced the limits and the option list.
struct Command {
  std::string_view name;
  std::string_view arguments;             // as help shows them
  std::vector<std::string_view> options;  // the names it takes
  std::string_view help;
  int (*run)(const Options& o);
  size_t minArgs = 0, maxArgs = 0;
};

// Each option named in a row must also exist in kOptions, because usage() dereferences the lookup
// without testing it. Rows that share a function use a small lambda to fix the direction of the
// switch.
const Command kCommands[] = {
    {"install",
     "",
     {"--agent", "--scope", "--dry-run", "--hook", "--exec-form", "--shell-form", "--unattended",
      "--permission-wait"},
     "register voxbell-hook with an agent (see below; the first by default) in its file of the "
     "scope (the agent's first by default); --unattended ask keeps voice in scripted runs; "
     "--permission-wait is how long a permission request waits for your answer, for agents whose "
     "terminal it holds",
     setup::install},
    {"uninstall",
     "",
     {"--agent", "--scope", "--dry-run"},
     "remove exactly what install added",
     setup::uninstall},
    {"status",
     "",
     {},
     "what is registered for every agent and what is wrong with it; exit 1 on a problem",
     setup::status},
    {"disable",
     "[DIR]",
     {},
     "switch the hook off for a folder (default: this one)",
     [](const Options& o) { return setup::switchFolder(o, setup::Switch::off); },
     0,
     1},
    {"enable",
     "[DIR]",
     {},
     "switch it on again",
     [](const Options& o) { return setup::switchFolder(o, setup::Switch::on); },
     0,
     1},
    {"disable-session",
     "ID",
     {},
     "switch the hook off for one session",
     [](const Options& o) { return setup::switchSession(o, setup::Switch::off); },
     1,
     1},
    {"enable-session",
     "ID",
     {},
     "switch it on again",
     [](const Options& o) { return setup::switchSession(o, setup::Switch::on); },
     1,
     1},
    {"plugin-hooks",
     "",
     {"--agent"},
     "print the hooks file of the agent's plugin (agents that have plugins)",
     setup::printPluginHooks},
    {"plugin-folder",
     "",
     {},
     "print the folder where ./scripts/package-plugin keeps the Claude Code plugin",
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
    // The 1 is the space before the word. With an indent of 6, a line holds up to 90 characters of
    // text; a longer single word gets a line of its own and is not split.
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > 96) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  // The last line is still pending when the loop ends, so it is added here and the result closes
  // with a newline.
  return out + indent + line + "\n";
}

// Built from the tables on each call, so a new command, option or agent shows up in the help
// without further edits.
std::string usage() {
  std::string text = "usage: voxbell-hook-setup COMMAND [OPTIONS]\n\n";
  for (const auto& c : kCommands) {
    std::string line = "  " + std::string(c.name);
    if (!c.arguments.empty()) line += " " + std::string(c.arguments);
    for (const auto& name : c.options) {
      const Option& o = *std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [&](const Option& x) { return x.name == name; });
      line +=
          " [" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)) + "]";
    }
    // The two leading spaces are cut off because folded() puts the indent before each line itself.
    text += folded(line.substr(2), "  ") + folded(std::string(c.help), "      ");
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
  return text + "\n  -h, --help     show this text\n      --version  show the version\n";
}

// Reads the arguments after the command; the mistake that names itself, or "".
std::string parse(const Command& c, const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as positional, not as options.
    if (a.empty() || a[0] != '-' || a == "-") {
      o.rest.push_back(a);
      continue;
    }
    if (a == "--") {
      // Everything after "--" is positional, even words that begin with "-", such as a folder
      // named "-x".
      o.rest.insert(o.rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // "--scope=user" gives "--scope"; without "=", find returns npos and the whole word is the
    // name.
    std::string name = a.substr(0, a.find('='));
    auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                               [&](const Option& x) { return x.name == name; });
    // An option that exists but belongs to another command is reported as unknown too: "uninstall
    // --hook" stops here.
    if (option == std::end(kOptions) ||
        std::find(c.options.begin(), c.options.end(), name) == c.options.end()) {
      return std::string(c.name) + ": unknown option " + name;
    }
    std::string value;
    if (option->value.empty() && a.find('=') != std::string::npos) return name + " takes no value";
    if (!option->value.empty()) {
      // The split is at the first "=", so a value may contain more of them. Without "=", the next
      // argument is taken whatever it looks like, and the increment keeps the loop from reading it
      // again.
      if (a.find('=') != std::string::npos) {
        value = a.substr(a.find('=') + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      // Covers both "--hook=" and "--hook" as the last word.
      if (value.empty()) return name + " needs a value";
    }
    if (std::string mistake = option->take(o, value); !mistake.empty()) return mistake;
  }
  // Counted only after the loop, since positional arguments may stand before, between or after the
  // options.
  if (o.rest.size() < c.minArgs || o.rest.size() > c.maxArgs) {
    return o.rest.size() > c.maxArgs ? std::string(c.name) + " takes no argument " + o.rest.back()
                                     : std::string(c.name) + " needs " + std::string(c.arguments);
  }
  return "";
}

}  // namespace

static int run(const std::vector<std::string>& args) {
  // Help wins wherever it stands before "--", even after an unknown command or a wrong option,
  // because this scan runs before anything is parsed.
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
  }
  // Help that was asked for goes to stdout with status 0; a call without arguments is a mistake,
  // so the same text goes to stderr with status 2.
  if (args.empty()) {
    std::fputs(usage().c_str(), stderr);
    return 2;
  }
  if (args[0] == "--version") {
    std::printf("voxbell-hook-setup %s\n", std::string(kVersion).c_str());
    return 0;
  }
  auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&](const Command& c) { return c.name == args[0]; });
  if (command == std::end(kCommands)) {
    // An empty first argument is fine here: index 0 of an empty std::string is the null character,
    // so it is reported as an unknown command.
    return setup::fail((args[0][0] == '-' ? "unknown option " : "unknown command ") + args[0] +
                       " (see --help)");
  }
  Options o;
  // The command's function runs only when the whole line parsed without a mistake, so a bad option
  // late in the line prevents any change.
  if (std::string mistake = parse(*command, {args.begin() + 1, args.end()}, o); !mistake.empty()) {
    return setup::fail(mistake + " (see --help)");
  }
  return command->run(o);
}

int main(int argc, char** argv) {
  return voxbell::tools::guardedMain("voxbell-hook-setup", argc, argv, run);
}
