// A prompt's two files, named alike by the hook, the app and the relay: the message, written
// before the prompt goes up, and the response, where the app writes the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::bridge {

enum class PromptFile { message, response };

// "<id>-message.txt" or "<id>-response.txt", where `id` names the prompt (a hook's request id, a
// relay's token). Whether that is one entry of a directory is the caller's to check.
[[nodiscard]] std::string promptFileName(std::string_view id, PromptFile file);

// The file in `dir`: `dir` + "/" + promptFileName(id, file).
[[nodiscard]] std::string promptFilePath(std::string_view dir, std::string_view id,
                                         PromptFile file);

// What the name of a prompt's file says: the id it is named by ("" for a bare suffix) and which
// file it is.
struct PromptFileName {
  std::string_view id;
  PromptFile file = PromptFile::message;
};

// The prompt's file that `name` names; nullopt for a name of any other file.
[[nodiscard]] std::optional<PromptFileName> parsePromptFileName(std::string_view name);

}  // namespace voxbell::bridge
