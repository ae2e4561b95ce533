// What a prompt kind needs of the event's row: how its answer goes back, in which form, how long
// it waits, and what only the agent knows how to read. One module per kind (turn_end, permission,
// question, plan) defines a `PromptKind`; an agent's row names one per event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wait.h"
#include "handlers/ask.h"
#include "hook/input.h"
#include "hook/output.h"

namespace voxbell::handlers {

// How the answer to a prompt goes back to the agent.
enum class AnswerRoute {
  continueWithWords,      // the user's words become the agent's next instruction
  permissionDecision,     // allow or deny, as the agent takes a decision at the event
  refusalCarryingAnswer,  // a refusal whose message the model reads as the user's answer
  nothing,                // nothing goes back
};

// What a turn's end shows: the reply, and a plan the turn proposed that is not yet put to the
// user (read out with the reply; the agent's own dialog approves it).
struct TurnEndContent {
  std::string reply;
  std::optional<std::string> plan = std::nullopt;
};

// The questions of a question prompt, and what the app shows beside them.
struct Questions {
  std::vector<hook::ElicitationQuestion> list;
  std::optional<std::string> context = std::nullopt;
};

// What only the agent knows how to read, each from its own files or events: null where the agent
// has nothing of the kind.
struct AgentReaders {
  // What in the agent itself settles a prompt that is up (a transcript's lines); none when null.
  bridge::TranscriptWatch (*terminal)(const hook::HookInput& input, ToolCallOf call) = nullptr;
  // The turn's reply (and plan); null: the event's last assistant message.
  TurnEndContent (*turnEnd)(const hook::HookInput& input) = nullptr;
  // The words around a permission request (the reason for the call, the agent's last words).
  std::optional<std::string> (*requestContext)(const hook::HookInput& input) = nullptr;
  // The questions a question prompt asks; null: the tool input's own questions.
  std::optional<Questions> (*questions)(const hook::HookInput& input) = nullptr;
  // The plan a plan prompt shows.
  std::optional<std::string> (*plan)(const hook::HookInput& input) = nullptr;
  // What the user hears after a plan that only the agent's own dialog can approve: where to
  // approve it, and that spoken words go back as changes.
  std::string_view planNote = {};
};

// The event's row as its prompt kind reads it.
struct Asking {
  AnswerRoute route = AnswerRoute::nothing;
  hook::AnswerForm form = nullptr;         // the decision as the agent takes it at this event
  int timeLimit = bridge::kPollTimeLimit;  // seconds the prompt waits: the row's registered wait
  const AgentReaders* readers = nullptr;

  // Prints the decision in the event's form (nothing where the form cannot carry it).
  void answer(const hook::Decision& decision) const { hook::emitDecision(form, decision); }

  // What in the agent settles the prompt (its reader's watch), none where it has no reader.
  [[nodiscard]] bridge::TranscriptWatch terminal(const hook::HookInput& input,
                                                 ToolCallOf call) const {
    return readers->terminal != nullptr ? readers->terminal(input, call)
                                        : bridge::TranscriptWatch{};
  }

  // The plan the row's reader finds, none where it has no reader.
  [[nodiscard]] std::optional<std::string> plan(const hook::HookInput& input) const {
    return readers->plan != nullptr ? readers->plan(input) : std::nullopt;
  }
};

// What an event does: a prompt kind's asking, or an event's act without a prompt.
using Act = void (*)(const hook::HookInput& input, const Asking& asking);

// One kind of prompt: what it puts up, and how it reads the answer into a decision for its route.
struct PromptKind {
  std::string_view name;  // as the log names it
  Act ask;
};

}  // namespace voxbell::handlers
