// The stand-in app: records in the order they were written, withdrawn prompts left unanswered,
// prompts shown as a person reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

TEST(Standin, AnswersInWrittenOrderAndNeverAWithdrawnPrompt) {
  Sandbox box;
  ASSERT_TRUE(platform::createDirectories(box.inbox()));
  std::string permission = box.root + "/permission.json";
  ASSERT_TRUE(platform::writeFileReplacing(
      permission,
      R"({"toolName":"Bash","summary":"Run command?","details":"make build","suggestions":[)"
      R"({"label":"Yes","behavior":"allow","tool":"Bash"},)"
      R"({"label":"Always allow in make build *","behavior":"always","tool":"Bash"},)"
      R"({"label":"Bypass permissions for this session","behavior":"bypass-perms","tool":"Bash"},)"
      R"({"label":"No","behavior":"deny","tool":"Bash"}]})"));
  auto update = [&](const std::string& sid) {
    return json{{"kind", "update"},          {"sessionId", sid},
                {"requestId", sid + "-1"},   {"status", "permission"},
                {"messageFile", permission}, {"responseFile", box.root + "/" + sid + ".txt"}}
        .dump();
  };
  // Written in this order (the names sort the other way): s1's prompt, s2's, then s1 withdrawn.
  auto now = std::filesystem::file_time_type::clock::now();
  struct Record {
    std::string name;
    std::string body;
  } records[] = {{"c.json", update("s1")},
                 {"b.json", update("s2")},
                 {"a.json", R"({"kind":"dismiss","sessionId":"s1"})"}};
  for (size_t i = 0; i < std::size(records); ++i) {
    std::string path = box.inbox() + "/" + records[i].name;
    ASSERT_TRUE(platform::writeFileReplacing(path, records[i].body));
    std::filesystem::last_write_time(path, now - std::chrono::seconds(10 - i));
  }
  Running app = box.startStandin({"--answer", "always", "--count", "1", "--timeout", "10"});
  RunResult r = finish(app);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_FALSE(platform::pathExists(box.root + "/s1.txt"));
  EXPECT_EQ(platform::readFile(box.root + "/s2.txt"), "always");
  EXPECT_NE(r.out.find("withdrawn before it was answered: s1-1"), std::string::npos) << r.out;
  // The prompt as a person reads it, with the words that answer it.
  for (const char* shown :
       {"Run command?\n  make build\n", "    allow    Yes\n",
        "    always   Always allow in make build *\n",
        "    bypass   Bypass permissions for this session\n", "    deny     No\n"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << r.out;
  }
}

TEST(Standin, ShowsPromptsAsReadAndEachAnswerAnswersOnePrompt) {
  Sandbox box;
  ASSERT_TRUE(platform::createDirectories(box.inbox()));
  std::string reply = box.root + "/reply.txt";
  ASSERT_TRUE(platform::writeFileReplacing(reply, "All tests pass."));
  // Two turns' ends, written one after the other, and one answer given.
  auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 2; ++i) {
    std::string sid = "s" + std::to_string(i);
    json record = {{"kind", "update"},
                   {"sessionId", sid},
                   {"requestId", sid + "-stop"},
                   {"status", "completed"},
                   {"messageFile", reply},
                   {"agent", "codex"},
                   {"responseFile", box.root + "/" + sid + ".txt"}};
    std::string path = box.inbox() + "/" + sid + ".json";
    ASSERT_TRUE(platform::writeFileReplacing(path, record.dump()));
    std::filesystem::last_write_time(path, now - std::chrono::seconds(10 - i));
  }
  // Not through the harness's helper, which asks for the records too (--verbose).
  RunResult r = run({programPath("voxbell-standin"), "--inbox", box.inbox(), "--answer",
                     "Now the docs.", "--timeout", "10"},
                    "", box.options());
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(platform::readFile(box.root + "/s0.txt"), "Now the docs.");
  // The second turn's end is left for its terminal, not answered with the same words.
  EXPECT_FALSE(platform::pathExists(box.root + "/s1.txt"));
  EXPECT_TRUE(platform::pathExists(box.inbox() + "/s1.json"));
  EXPECT_NE(r.out.find("Codex says:\nAll tests pass.\n"), std::string::npos) << r.out;
  for (const char* raw : {"inbox record:", "message (", "{\""}) {
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw << "\n" << r.out;
  }
  // --verbose shows the records as they are, --repeat answers every later prompt.
  RunResult verbose = run({programPath("voxbell-standin"), "--inbox", box.inbox(), "--answer",
                           "Go on.", "--repeat", "--count", "1", "--verbose", "--timeout", "10"},
                          "", box.options());
  EXPECT_EQ(verbose.exitStatus, 0) << verbose.err;
  EXPECT_EQ(platform::readFile(box.root + "/s1.txt"), "Go on.");
  EXPECT_NE(verbose.out.find("inbox record: {\"agent\":\"codex\",\"kind\":\"update\""),
            std::string::npos)
      << verbose.out;
}

}  // namespace
}  // namespace voxbell::e2e
