/*
 * Settles a permission request from what the session already granted, or by asking the user.
 * passesUnasked runs first, and a match ends the request with allow before any prompt is built.
 * Otherwise one offer is made and used twice: it shapes the choices in the payload, and the user's
 * answer is later read against it, so an answer can only be weighed against what was offered.
 */
#include "handlers/permission.h"

#include "context/git.h"
#include "handlers/permission_prompt.h"
#include "handlers/permission_response.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "permissions/flags.h"
#include "platform/system.h"

namespace voxbell::handlers {

using hook::log;

std::optional<std::string> passesUnasked(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  // Comes before both grant checks, so neither the bypass flag nor a kept command can let such a
  // request through.
  if (reachesHookFiles(input.toolInput, input.cwd)) {
    log("The request reaches the hook's own files: put to the user");
    return std::nullopt;
  }
  // Claude Code holds every other grant itself; the bypass flag covers the bypass mode it drops.
  if (input.agent.always == hook::AlwaysPolicy::offeredRules) {
    if (!permissions::bypassFlagIsSet(sid)) return std::nullopt;
    return "Bypass-perms mode active for session=" + sid + ", auto-allowing " + input.toolName;
  }
  if (!input.toolInput || !input.toolInput->command) return std::nullopt;
  // The folder is part of the match: "make" kept for /a does not cover "make" in /b. With cwd /a,
  // a directory of "sub/../b" is compared as /a/b.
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

PermissionOffer offerFor(const hook::HookInput& input) {
  AlwaysRequest request{input.toolName, input.sessionId,
                        permissions::PathBase{input.cwd, platform::homeDirectory()},
                        reachesHookFiles(input.toolInput, input.cwd)};
  PermissionOffer offer =
      permissionOffer(input.agent.always, request, input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  return offer;
}

void askPermission(const hook::HookInput& input, const Asking& asking) {
  if (auto why = passesUnasked(input)) {
    log(*why);
    asking.answer({hook::Decision::Kind::allow});
    return;
  }
  // Moved into askUser below, so it must not be used after that call.
  bridge::TranscriptWatch terminal = asking.terminal(input, ToolCallOf::transcript);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  std::optional<std::string> context;
  // A row without a context reader leaves this empty, and permissionPayload then omits the
  // "context" key.
  if (asking.readers->requestContext != nullptr) context = asking.readers->requestContext(input);
  PermissionOffer offer = offerFor(input);
  auto payload = permissionPayload(text, offer, context);
  auto answer = askUser(input, project, std::move(terminal),
                        {.status = bridge::AppStatus::permission,
                         .summary = text.summary,
                         .message = hook::toJsonText(payload).value_or("{}"),
                         .timeLimit = asking.timeLimit});
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + input.sessionId);
    return;
  }
  asking.answer(hook::decisionOf(readPermissionAnswer(*answer, offer)));
}

}  // namespace

const PromptKind kPermission{"permission", askPermission};

}  // namespace voxbell::handlers
