// The record the hook drops into the app's inbox: an update that shows a prompt, or a dismissal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxbell::bridge {

struct AgentInboxPayload {
  enum class Kind { update, dismiss };
  Kind kind = Kind::dismiss;
  std::optional<std::string> sessionId;
  std::optional<std::string> requestId;
  std::optional<std::string> agent;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<std::string> message;
  std::optional<std::string> messageFile;
  std::optional<std::string> responseFile;
  std::optional<std::string> cwd;
  std::optional<std::string> project;
  std::optional<std::string> branch;
  std::optional<std::string> title;
  std::optional<int32_t> hookPid;
  bool operator==(const AgentInboxPayload&) const = default;
};

// What the app shows of a prompt, each "" when there is nothing to show.
struct PromptLabels {
  std::string agent;    // which agent asks (its name)
  std::string status;   // "completed", "question" or "permission"
  std::string summary;  // one line, what the app speaks first
  std::string cwd;
  std::string project;
  std::string branch;
  std::string title;
};

// The update record that puts a prompt up: its session, its request id (which the app tells
// prompts apart by), the files it reads the message from and writes the answer to, what it shows,
// and the process that waits for the answer.
[[nodiscard]] AgentInboxPayload updatePayload(const std::string& sessionId,
                                              const std::string& requestId,
                                              const std::string& messageFile,
                                              const std::string& responseFile,
                                              const PromptLabels& labels, int32_t hookPid);

// An update record as a hook with the scratch directory `scratchDir` writes it, read back: the
// request id is the session id, a dash and a key, none of them empty and the files' names one
// entry each; the files are exactly the prompt's in `scratchDir` (a record naming any other place
// is refused); the waiting process's id is positive. The labels are taken as they are ("" when
// missing or not strings), every field of an update is present. Returns nullopt, with `why` for
// the log, when the text is no such record.
[[nodiscard]] std::optional<AgentInboxPayload> parseUpdateRecord(std::string_view text,
                                                                 const std::string& scratchDir,
                                                                 std::string* why);

// The inbox file's bytes: compact JSON, keys sorted, absent fields left out, every solidus
// escaped, UTF-8, no trailing line feed. Returns nullopt when the record cannot be serialised.
[[nodiscard]] std::optional<std::string> serializePayload(const AgentInboxPayload& payload);

}  // namespace voxbell::bridge
