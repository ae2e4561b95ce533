/*
 * Runs a permission request from the event to the printed decision, in two flows that share the
 * grant check and the order offer, payload, answer. handlePermissionRequestEvent hands askUser a
 * terminal watch and takes the context from the transcript. askPermissionHoldingTerminal hands it
 * an empty watch, takes the context from a function its caller supplies and may set a time limit.
 * In both, a kept grant prints allow at once, and a missing or empty answer prints nothing.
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
#include "platform/system.h"

namespace voxbell::handlers {

using hook::log;

std::optional<std::string> passesUnasked(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (reachesHookFiles(input.toolInput, input.cwd)) {
    log("The request reaches the hook's own files: put to the user");
    return std::nullopt;
  }
  // Claude Code holds every other grant itself; the bypass flag covers the bypass mode it drops.
  if (input.agent.always == hook::AlwaysPolicy::offeredRules) {
    // The exact grants are not looked up on this path: without the flag the request goes to the
    // user.
    if (!permissions::bypassFlagIsSet(sid)) return std::nullopt;
    return "Bypass-perms mode active for session=" + sid + ", auto-allowing " + input.toolName;
  }
  // A call without a command, such as a file edit, can match no exact grant and is always asked
  // about here.
  if (!input.toolInput || !input.toolInput->command) return std::nullopt;
  permissions::ExactGrant asked{*input.toolInput->command,
                                commandFolder(input.toolInput, input.cwd)};
  for (const auto& kept : permissions::readExactGrants(sid, input.toolName)) {
    if (kept == asked) {
      return "Auto-accept matched for " + input.toolName + " target=" + asked.command +
             " session=" + sid;
    }
  }
  return std::nullopt;
}

namespace {

// Whatever cwd the caller's base holds is overwritten, so rule paths, the session folder and the
// hook-files check all start from the same input.cwd.
AlwaysRequest alwaysRequest(const hook::HookInput& input, permissions::PathBase base) {
  base.cwd = input.cwd;
  return {input.toolName, input.sessionId, std::move(base),
          reachesHookFiles(input.toolInput, input.cwd)};
}

}  // namespace

void handlePermissionRequestEvent(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (auto why = passesUnasked(input)) {
    log(*why);
    hook::emitPermissionAllow(input.agent.decisions);
    return;
  }
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::transcript);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  std::optional<std::string> context;
  // The asking agent's own last words: a subagent's come from its own transcript.
  if (auto transcript = eventTranscript(input)) {
    context = context::extractLastAssistantMessage(*transcript);
  }
  // Keep this object until the answer is read: "always" has a meaning only against the grants this
  // prompt named.
  PermissionOffer offer =
      permissionOffer(input.agent.always, alwaysRequest(input, {{}, platform::homeDirectory()}),
                      input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  auto payload = permissionPayload(text, offer, context);
  // If the payload cannot be written as text, the prompt still goes out with an empty object, and
  // the summary alone carries the question.
  std::string message = hook::toJsonText(payload).value_or("{}");

  auto answer = askUser(input, project, std::move(terminal),
                        {.status = "permission", .summary = text.summary, .message = message});
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, readPermissionAnswer(*answer, offer));
}

// A positive wait in the event wins over the agent's own: 30 against 60 gives 30, while 0 or -1
// gives 60. The result may still be zero when the agent's wait is zero.
int permissionWaitOf(const hook::HookInput& input) {
  return input.permissionWaitSeconds > 0 ? input.permissionWaitSeconds : input.agent.permissionWait;
}

// The context argument must point to a function. It is called only when no kept grant has settled
// the request.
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
  // The base has no home directory here, only the cwd that alwaysRequest fills in.
  PermissionOffer offer = permissionOffer(input.agent.always, alwaysRequest(input, {}),
                                          input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  auto payload = permissionPayload(text, offer, context(input));
  bridge::Prompt prompt{.status = "permission",
                        .summary = text.summary,
                        .message = hook::toJsonText(payload).value_or("{}")};
  // A wait of zero or less leaves the prompt's default limit in place.
  if (int wait = permissionWaitOf(input); wait > 0) prompt.timeLimit = wait;
  auto answer = askUser(input, project, {}, std::move(prompt));
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, readPermissionAnswer(*answer, offer));
}

}  // namespace voxbell::handlers
