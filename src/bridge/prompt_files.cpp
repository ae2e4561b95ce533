/*
 * Builds the names and paths of a prompt's two files from an id, and takes such a name apart again
 * with the same suffixes.
 */
#include "bridge/prompt_files.h"

namespace voxbell::bridge {

namespace {

constexpr std::string_view kMessageSuffix = "-message.txt";
constexpr std::string_view kResponseSuffix = "-response.txt";

std::string_view suffixOf(PromptFile file) {
  return file == PromptFile::message ? kMessageSuffix : kResponseSuffix;
}

}  // namespace

std::string promptFileName(std::string_view id, PromptFile file) {
  std::string name(id);
  name += suffixOf(file);
  return name;
}

std::string promptFilePath(std::string_view dir, std::string_view id, PromptFile file) {
  std::string path(dir);
  path += '/';
  path += promptFileName(id, file);
  return path;
}

// "s1-42-message.txt" gives the id "s1-42". The id is a view into `name`, so it must not outlive
// those characters.
std::optional<PromptFileName> parsePromptFileName(std::string_view name) {
  for (PromptFile file : {PromptFile::message, PromptFile::response}) {
    if (name.ends_with(suffixOf(file))) {
      return PromptFileName{name.substr(0, name.size() - suffixOf(file).size()), file};
    }
  }
  return std::nullopt;
}

}  // namespace voxbell::bridge
