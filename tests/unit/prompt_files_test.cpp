#include "bridge/prompt_files.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace voxbell::bridge {
namespace {

// The names the app is told and the relay goes by, byte for byte, and each read back as the
// file it names.
TEST(PromptFiles, NamesAndPathsReadBackAsTheirPrompt) {
  using Name = std::tuple<std::string, PromptFile, std::string>;
  for (const auto& [id, file, name] : {
           Name{"s1-stop-4242", PromptFile::message, "s1-stop-4242-message.txt"},
           Name{"s1-stop-4242", PromptFile::response, "s1-stop-4242-response.txt"},
           Name{"7A1C-2B", PromptFile::response, "7A1C-2B-response.txt"},
           Name{"", PromptFile::message, "-message.txt"},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(promptFileName(id, file), name);
    EXPECT_EQ(promptFilePath("/tmp/voxbell-agent", id, file), "/tmp/voxbell-agent/" + name);
    auto read = parsePromptFileName(name);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->file, file);
  }
}

TEST(PromptFiles, OtherNamesAreNoPromptsFiles) {
  for (const char* name : {"s1-stop-message.txt.tmp", "message.txt", "s1-stop-response",
                           "s1-prompt-typed", "s1-withdrawn", "debug.log", "s1-Message.txt", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parsePromptFileName(name).has_value());
  }
}

}  // namespace
}  // namespace voxbell::bridge
