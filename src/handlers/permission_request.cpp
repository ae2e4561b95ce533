/*
 * Settles a tool call that needs consent, in two variants of one course: the session's bypass flag
 * and kept rules are tried first, and the user is asked only when neither lets the call pass. The
 * offer built from the request is used twice, for the payload the user gets and for reading the
 * answer, so a reply is judged against the choices that were put. One variant gives askUser a
 * transcript watch; the other gives it an empty one and may limit the wait.
 */
#include "handlers/permission_request.h"

#include "context/git.h"
#include "context/reply.h"
#include "handlers/ask.h"
#include "handlers/permission_prompt.h"
#include "handlers/permission_response.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "hook/output.h"
#include "permissions/flags.h"
#include "permissions/rules.h"
#include "platform/system.h"

namespace voxbell::handlers {

using hook::log;

std::string permissionTarget(const hook::HookInput& input) {
  if (!input.toolInput) return {};
  const auto& in = *input.toolInput;
  // The order decides when several fields are set: with both a file path and a command, the path
  // is the target. The test is for presence, not content, so a field that is present but empty
  // ends the search and gives an empty target.
  for (const auto* field : {&in.filePath, &in.command, &in.url, &in.query}) {
    if (*field) return **field;
  }
  return {};
}

std::optional<std::string> passesUnasked(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  // The flag comes first because it covers the whole session: when it is set, no rules are read
  // and the target does not matter.
  if (permissions::bypassFlagIsSet(sid)) {
    return "Bypass-perms mode active for session=" + sid + ", auto-allowing " + input.toolName;
  }
  if (auto rules = permissions::readRules(sid, input.toolName)) {
    std::string target = permissionTarget(input);
    if (permissions::matchesAutoAcceptRules(*rules, input.toolName, target)) {
      return "Auto-accept matched for " + input.toolName + " target=" + target + " session=" + sid;
    }
  }
  return std::nullopt;
}

void handlePermissionRequestEvent(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (auto why = passesUnasked(input)) {
    log(*why);
    hook::emitPermissionAllow(input.agent.decisions);
    return;
  }
  // Set up only after passesUnasked has failed, so a request allowed from memory needs no watch.
  // It is moved into askUser below and must not be used after that.
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::transcript);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  std::optional<std::string> context;
  // The asking agent's own last words: a subagent's come from its own transcript.
  if (auto transcript = eventTranscript(input)) {
    context = context::extractLastAssistantMessage(*transcript);
  }
  permissions::PathBase base{input.cwd, platform::homeDirectory()};
  PermissionOffer offer = permissionOffer(input.agent.always, {input.toolName, sid, base},
                                          input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  auto payload = permissionPayload(text, offer, context);
  std::string message = hook::toJsonText(payload).value_or("{}");

  auto answer = askUser(input, project, std::move(terminal),
                        {.status = "permission", .summary = text.summary, .message = message});
  // An empty answer has to stop here: readPermissionAnswer starts from deny and would turn it into
  // a refusal instead of leaving the choice to the terminal.
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, readPermissionAnswer(*answer, offer));
}

int permissionWaitOf(const hook::HookInput& input) {
  // Zero and negative values count as not set: 30 over an agent default of 600 gives 30, while 0
  // gives 600.
  return input.permissionWaitSeconds > 0 ? input.permissionWaitSeconds : input.agent.permissionWait;
}

void askPermissionHoldingTerminal(const hook::HookInput& input,
                                  std::optional<std::string> (*context)(const hook::HookInput&)) {
  const std::string& sid = input.sessionId;
  if (auto why = passesUnasked(input)) {
    log(*why);
    hook::emitPermissionAllow(input.agent.decisions);
    return;
  }
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  PermissionOffer offer = permissionOffer(input.agent.always, {input.toolName, sid, {}},
                                          input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  auto payload = permissionPayload(text, offer, context(input));
  bridge::Prompt prompt{.status = "permission",
                        .summary = text.summary,
                        .message = hook::toJsonText(payload).value_or("{}")};
  // With a wait of 0 the field is left untouched, so the prompt keeps its default limit rather
  // than getting a limit of zero.
  if (int wait = permissionWaitOf(input); wait > 0) prompt.timeLimit = wait;
  auto answer = askUser(input, project, {}, std::move(prompt));
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, readPermissionAnswer(*answer, offer));
}

}  // namespace voxbell::handlers
