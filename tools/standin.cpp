// voxbell-standin: a stand-in for the Voxbell desktop app. It watches the inbox, takes the records
// in the order they were written, shows each prompt as a person would read it, and answers through
// the response file, as the app does; a prompt withdrawn before it is answered is never answered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.h"
#include "bridge/delivery.h"
#include "bridge/inbox_reader.h"
#include "platform/files.h"
#include "tool_main.h"
#include "version.h"

namespace {

using nlohmann::json;

struct Options {
  std::string inbox;
  std::vector<std::string> answers;
  bool interactive = false;
  bool repeat = false;   // the last --answer answers every prompt after it too
  bool verbose = false;  // the inbox records and message files as they are, too
  long count = -1;
  double timeout = -1;
  long delayMs = 0;
};

constexpr const char* kUsage =
    "usage: voxbell-standin [--inbox DIR] (--answer TEXT... [--repeat] | --interactive)\n"
    "                       [--count N] [--timeout SECONDS] [--delay-ms N] [--verbose]\n"
    "Stands in for the Voxbell app: shows each prompt of the agents as you would hear it and\n"
    "answers it. Each --answer answers one prompt, in order; it stops once they are used\n"
    "(--repeat: the last one answers every later prompt too). --interactive answers with a line\n"
    "typed at the terminal. Stops after N answered prompts or S seconds. --delay-ms waits before\n"
    "answering, as a person would; a prompt withdrawn meanwhile is not answered. --verbose shows\n"
    "the inbox records and message files as they are, too.\n"
    "example: voxbell-standin --interactive   (then, in another terminal, ask the agent)\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "voxbell-standin: %s (see --help)\n", message.c_str());
  return 2;
}

// A whole number (or, for a duration, a decimal one) written in full; nullopt otherwise.
std::optional<double> number(const std::string& text, bool decimal) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || value < 0) return std::nullopt;
  if (!decimal && value != static_cast<double>(static_cast<long>(value))) return std::nullopt;
  return value;
}

// Parses the command line; returns the mistake that names itself, or nullopt.
std::optional<std::string> parse(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--interactive" || a == "--repeat" || a == "--verbose") {
      (a == "--interactive" ? o.interactive : a == "--repeat" ? o.repeat : o.verbose) = true;
      continue;
    }
    if (a != "--inbox" && a != "--answer" && a != "--count" && a != "--timeout" &&
        a != "--delay-ms") {
      return a.rfind('-', 0) == 0 ? "unknown option " + a : "unexpected argument " + a;
    }
    if (i + 1 >= args.size()) return a + " needs a value";
    const std::string& v = args[++i];
    if (a == "--inbox") {
      o.inbox = v;
    } else if (a == "--answer") {
      o.answers.push_back(v);
    } else {
      auto n = number(v, a == "--timeout");
      if (!n) return a + " needs a number, not '" + v + "'";
      if (a == "--count") o.count = static_cast<long>(*n);
      if (a == "--timeout") o.timeout = *n;
      if (a == "--delay-ms") o.delayMs = static_cast<long>(*n);
    }
  }
  if (o.interactive && !o.answers.empty())
    return "--interactive and --answer contradict each other";
  if (!o.interactive && o.answers.empty()) return "give --answer TEXT or --interactive";
  if (o.repeat && o.interactive) return "--repeat takes --answer, not --interactive";
  if (o.inbox.empty()) o.inbox = voxbell::bridge::inboxDirectory();
  if (o.inbox.empty()) return "the inbox is unknown (set --inbox)";
  return std::nullopt;
}

std::string field(const json& record, const char* key) {
  return voxbell::bridge::recordField(record, key);
}

using Record = voxbell::bridge::InboxRecord;

// The records not seen yet, in the order they were written.
std::vector<Record> newRecords(const std::string& inbox, std::set<std::string>& seen) {
  return voxbell::bridge::unseenInboxRecords(inbox, seen);
}

void printOptions(const json& options) {
  int n = 0;
  for (const auto& option : options) {
    std::printf("    %d. %s", ++n, field(option, "label").c_str());
    if (std::string d = field(option, "description"); !d.empty()) std::printf(" - %s", d.c_str());
    std::printf("\n");
  }
}

void showReply(const std::string& message, const char* a) {
  std::printf("%s says:\n%s\n", a, message.c_str());
  std::printf(
      "valid answers: any words (they become %s's next instruction); an empty "
      "answer lets the turn end\n",
      a);
}

void showPermission(const json& body, const char* a) {
  std::printf("%s\n  %s\n", field(body, "summary").c_str(), field(body, "details").c_str());
  if (std::string context = field(body, "context"); !context.empty()) {
    std::printf("  (%s said: %s)\n", a, context.c_str());
  }
  std::printf("valid answers:\n");
  for (const auto& choice : body.value("suggestions", json::array())) {
    std::string behavior = field(choice, "behavior");
    std::string word = behavior == "bypass-perms" ? "bypass" : behavior;
    std::printf("    %-8s %s\n", word.c_str(), field(choice, "label").c_str());
  }
  std::printf("    or any other words: no, with your words to %s\n", a);
}

// Questions and plans.
void showQuestions(const json& body, const char* a) {
  const json& questions = body.value("questions", json::array());
  bool plan = questions.size() == 1 && field(questions[0], "header") == "Plan";
  if (std::string context = field(body, "context"); !context.empty()) {
    std::printf("%s:\n%s\n", plan ? "The plan" : "Context", context.c_str());
  }
  std::string example;
  for (const auto& q : questions) {
    std::printf("%s%s\n", field(q, "question").c_str(),
                q.value("multiSelect", false) ? " (several may be chosen)" : "");
    printOptions(q.value("options", json::array()));
    std::string first =
        q.value("options", json::array()).empty() ? "…" : field(q["options"][0], "label");
    if (!example.empty()) example += ',';
    example += json::array({first}).dump();
  }
  if (plan) {
    std::printf(
        "valid answers: {\"answers\":[[\"allow\"]]} approves; "
        "{\"answers\":[[\"your words\"]]} sends %s back to revise\n",
        a);
  } else {
    std::printf(
        "valid answers: {\"answers\":[%s]} - one list of chosen labels per question; "
        "plain words answer the first question\n",
        example.c_str());
  }
}

// The prompt as a person reads it, and the answers that mean something for it; `agent` names the
// agent that asks ("Claude Code", "Codex").
void showPrompt(const std::string& status, const std::string& message, const std::string& agent) {
  json body = json::parse(message, nullptr, false);
  if (status == "completed" || !body.is_object()) return showReply(message, agent.c_str());
  if (status == "permission") return showPermission(body, agent.c_str());
  showQuestions(body, agent.c_str());
}

// The asking agent as the user reads it, by its row; an agent the row list does not know by the
// name the record gives.
std::string agentShown(const std::string& name) {
  const voxbell::agents::AgentModel* agent = voxbell::agents::named(name);
  if (agent != nullptr) return std::string(agent->traits.displayName);
  return name.empty() ? std::string("the agent") : name;
}

// True when a dismiss record for `sessionId` has come in since; other new records stay for later.
bool withdrawnMeanwhile(const std::string& inbox, const std::string& sessionId,
                        std::set<std::string>& seen, bool verbose) {
  std::set<std::string> unseen = seen;
  for (const auto& r : newRecords(inbox, unseen)) {
    if (field(r.body, "kind") != "dismiss" || field(r.body, "sessionId") != sessionId) continue;
    if (verbose) std::printf("inbox record: %s\n", r.text.c_str());
    seen.insert(r.name);
    voxbell::platform::removeFile(inbox + "/" + r.name);
    return true;
  }
  return false;
}

// The stand-in's session: which records it has taken, and how many prompts it answered.
class Standin {
 public:
  explicit Standin(Options o) : o_(std::move(o)) {}

  // Takes the records as they come until it has answered --count prompts (0), the time is up (1)
  // or the given or typed answers end (0).
  int run() {
    auto started = std::chrono::steady_clock::now();
    while (!done()) {
      if (o_.timeout >= 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
              o_.timeout) {
        std::printf("voxbell-standin: timed out\n");
        return 1;
      }
      std::vector<Record> records = newRecords(o_.inbox, seen_);
      for (size_t i = 0; i < records.size() && !done(); ++i) {
        if (!take(records, i)) return 0;
      }
      if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (answersUsed()) {
      std::printf(
          "voxbell-standin: every --answer has answered its prompt (--repeat reuses the last)\n");
    }
    return 0;
  }

 private:
  // One --answer answers one prompt: a later prompt is left for the terminal or the next run.
  [[nodiscard]] bool answersUsed() const {
    return !o_.interactive && !o_.repeat && static_cast<size_t>(answered_) >= o_.answers.size();
  }

  [[nodiscard]] bool done() const {
    return (o_.count >= 0 && answered_ >= o_.count) || answersUsed();
  }

  void withdrawnBeforeAnswer(const Record& r) {
    withdrawnIds_.insert(field(r.body, "requestId"));
    std::printf("withdrawn before it was answered: %s\n", field(r.body, "requestId").c_str());
    std::fflush(stdout);
  }

  // True when a dismissal written after the i-th record withdraws it.
  static bool withdrawnLater(const std::vector<Record>& records, size_t i) {
    std::string session = field(records[i].body, "sessionId");
    for (size_t k = i + 1; k < records.size(); ++k) {
      if (field(records[k].body, "kind") == "dismiss" &&
          field(records[k].body, "sessionId") == session) {
        return true;
      }
    }
    return false;
  }

  // Shows the i-th record and answers it when it is a live prompt; false when the typed answers
  // have ended.
  bool take(const std::vector<Record>& records, size_t i) {
    const Record& r = records[i];
    if (o_.verbose) std::printf("inbox record: %s\n", r.text.c_str());
    voxbell::platform::removeFile(o_.inbox + "/" + r.name);
    if (field(r.body, "kind") != "update") {
      std::fflush(stdout);
      return true;
    }
    if (withdrawnLater(records, i)) {
      withdrawnBeforeAnswer(r);
      return true;
    }
    // A prompt of the session was withdrawn, and this one with it: its hook puts it up again.
    if (withdrawnIds_.erase(field(r.body, "requestId")) > 0) {
      std::printf("shown again: %s\n", field(r.body, "requestId").c_str());
    }
    auto message = voxbell::platform::readFile(field(r.body, "messageFile"));
    std::string status = field(r.body, "status");
    if (o_.verbose || !message) {
      std::printf("message (%s): %s\n", status.c_str(),
                  message ? message->c_str() : "(unreadable)");
    }
    if (message) showPrompt(status, *message, agentShown(field(r.body, "agent")));
    std::string answer;
    if (o_.interactive) {
      std::printf("your answer> ");
      std::fflush(stdout);
      if (!std::getline(std::cin, answer)) return false;
    } else {
      answer = o_.answers[std::min(static_cast<size_t>(answered_), o_.answers.size() - 1)];
    }
    write(r, answer);
    return true;
  }

  // Writes the answer unless the prompt is withdrawn while the stand-in "thinks" (--delay-ms).
  void write(const Record& r, const std::string& answer) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.delayMs);
    bool gone = false;
    do {
      gone = withdrawnMeanwhile(o_.inbox, field(r.body, "sessionId"), seen_, o_.verbose);
      if (!gone && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } while (!gone && std::chrono::steady_clock::now() < until);
    if (gone) {
      withdrawnBeforeAnswer(r);
      return;
    }
    std::string error;
    if (voxbell::platform::writeFileAtomic(field(r.body, "responseFile"), answer, &error)) {
      std::printf("answered: %s\n", answer.c_str());
    } else {
      std::printf("could not answer: %s\n", error.c_str());
    }
    ++answered_;
    std::fflush(stdout);
  }

  Options o_;
  long answered_ = 0;
  std::set<std::string> seen_;
  std::set<std::string> withdrawnIds_;  // prompts withdrawn before they were answered
};

}  // namespace

static int run(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("voxbell-standin %s\n", std::string(voxbell::kVersion).c_str());
      return 0;
    }
  }
  Options o;
  if (auto mistake = parse(args, o)) return fail(*mistake);
  std::ignore = voxbell::platform::createDirectories(o.inbox, nullptr, 0700);
  std::printf("voxbell-standin: watching %s\n", o.inbox.c_str());
  std::fflush(stdout);
  return Standin(std::move(o)).run();
}

int main(int argc, char** argv) {
  return voxbell::tools::guardedMain("voxbell-standin", argc, argv, run);
}
