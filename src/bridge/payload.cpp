#include "bridge/payload.h"

#include <nlohmann/json.hpp>

#include "bridge/inbox_reader.h"
#include "bridge/prompt_files.h"
#include "hook/json_text.h"
#include "platform/directory.h"

namespace voxbell::bridge {

std::optional<std::string> serializePayload(const AgentInboxPayload& p) {
  nlohmann::json obj = nlohmann::json::object();
  obj["kind"] = p.kind == AgentInboxPayload::Kind::update ? "update" : "dismiss";
  auto put = [&obj](const char* key, const std::optional<std::string>& value) {
    if (value) obj[key] = *value;
  };
  put("sessionId", p.sessionId);
  put("requestId", p.requestId);
  put("agent", p.agent);
  put("status", p.status);
  put("summary", p.summary);
  put("message", p.message);
  put("messageFile", p.messageFile);
  put("responseFile", p.responseFile);
  put("cwd", p.cwd);
  put("project", p.project);
  put("branch", p.branch);
  put("title", p.title);
  if (p.hookPid) obj["hookPid"] = *p.hookPid;
  return hook::toJsonText(obj);
}

AgentInboxPayload updatePayload(const std::string& sessionId, const std::string& requestId,
                                const std::string& messageFile, const std::string& responseFile,
                                const PromptLabels& labels, int32_t hookPid) {
  return AgentInboxPayload{.kind = AgentInboxPayload::Kind::update,
                           .sessionId = sessionId,
                           .requestId = requestId,
                           .agent = labels.agent,
                           .status = labels.status,
                           .summary = labels.summary,
                           .message = std::nullopt,
                           .messageFile = messageFile,
                           .responseFile = responseFile,
                           .cwd = labels.cwd,
                           .project = labels.project,
                           .branch = labels.branch,
                           .title = labels.title,
                           .hookPid = hookPid};
}

namespace {

// The ids of an update record: the request id is the session's with a key, and both the prompt's
// file names are one entry of a directory.
bool usableIds(const std::string& sessionId, const std::string& requestId) {
  return !sessionId.empty() && requestId.size() > sessionId.size() + 1 &&
         requestId.starts_with(sessionId + "-") &&
         platform::isEntryName(promptFileName(requestId, PromptFile::message));
}

std::optional<int32_t> processIdOf(const nlohmann::json& body) {
  auto pid = body.find("hookPid");
  if (pid == body.end() || !pid->is_number_integer() || pid->get<long long>() <= 0 ||
      pid->get<long long>() > 0x7FFFFFFF) {
    return std::nullopt;
  }
  return pid->get<int32_t>();
}

}  // namespace

std::optional<AgentInboxPayload> parseUpdateRecord(std::string_view text,
                                                   const std::string& scratchDir,
                                                   std::string* why) {
  nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (recordField(body, "kind") != "update") {
    *why = "not an update record";
    return std::nullopt;
  }
  std::string sessionId = recordField(body, "sessionId");
  std::string requestId = recordField(body, "requestId");
  if (!usableIds(sessionId, requestId)) {
    *why = "unusable session or request id";
    return std::nullopt;
  }
  std::string messageFile = recordField(body, "messageFile");
  std::string responseFile = recordField(body, "responseFile");
  if (messageFile != promptFilePath(scratchDir, requestId, PromptFile::message) ||
      responseFile != promptFilePath(scratchDir, requestId, PromptFile::response)) {
    *why = "its files are not where a hook puts them";
    return std::nullopt;
  }
  auto hookPid = processIdOf(body);
  if (!hookPid) {
    *why = "no hook process id";
    return std::nullopt;
  }
  auto field = [&body](const char* key) { return recordField(body, key); };
  PromptLabels labels{.agent = field("agent"),
                      .status = field("status"),
                      .summary = field("summary"),
                      .cwd = field("cwd"),
                      .project = field("project"),
                      .branch = field("branch"),
                      .title = field("title")};
  return updatePayload(sessionId, requestId, messageFile, responseFile, labels, *hookPid);
}

}  // namespace voxbell::bridge
