#include "context/session_title.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using voxbell::testing::TempDir;

struct Home {
  TempDir tmp;
  void write(const std::string& relative, const std::string& content) {
    std::string path = tmp / relative;
    ASSERT_TRUE(platform::createDirectories(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(platform::writeFileReplacing(path, content));
  }
};

const std::string kCustom = R"({"type":"custom-title","customTitle":"Custom"})";
const std::string kAi = R"({"type":"ai-title","aiTitle":"Generated","sessionId":"s"})";
const std::string kIndex = R"({"entries":[{"sessionId":"s","summary":"Summary"}]})";

TEST(SessionTitle, SourcesInOrderOfPreference) {
  struct Case {
    const char* name;
    std::string transcript;
    std::string index;
    std::optional<std::string> title;
  } cases[] = {
      {"custom title wins over the index", kAi + "\n" + kCustom + "\n", kIndex, "Custom"},
      {"index wins over the generated title", kAi + "\n", kIndex, "Summary"},
      {"generated title last", "{}\n" + kAi + "\n{\"type\":\"user\"}\n", "", "Generated"},
      {"later custom title wins",
       R"({"type":"custom-title","customTitle":"Old"})"
       "\n" +
           kCustom,
       "", "Custom"},
      {"empty custom title is skipped",
       kCustom + "\n" + R"({"type":"custom-title","customTitle":""})" + "\n", "", "Custom"},
      {"mistyped lines are skipped",
       kCustom + "\n" + R"({"type":"custom-title","customTitle":5})" + "\n[1]\nnot json\n", "",
       "Custom"},
      {"spaces kept", R"({"type":"custom-title","customTitle":"  padded  "})", "", "  padded  "},
      {"escaped spelling of the type",
       R"({"type":"custom\u002Dtitle","customTitle":"Escaped"})"
       "\n" +
           kAi,
       "", "Escaped"},
      {"a line separator inside a title line does not split it",
       "{\"type\":\"custom-title\",\"customTitle\":\"a\xE2\x80\xA8"
       "b\"}",
       "",
       "a\xE2\x80\xA8"
       "b"},
      {"first usable index entry", "",
       R"({"entries":[{"sessionId":"s","summary":""},{"sessionId":"x","summary":"X"},)"
       R"({"sessionId":"s","summary":"Second"},{"sessionId":"s","summary":"Third"}]})",
       "Second"},
      {"index with a non-object entry gives nothing", "",
       R"({"entries":[{"sessionId":"s","summary":"S"},5]})", std::nullopt},
      {"transcript that is not UTF-8 falls through to the index", kCustom + "\n\xFF", kIndex,
       "Summary"},
      {"nothing at all", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    std::string dir = ".claude/projects/-srv-app/";
    if (!c.transcript.empty()) home.write(dir + "s.jsonl", c.transcript);
    if (!c.index.empty()) home.write(dir + "sessions-index.json", c.index);
    EXPECT_EQ(getSessionTitle("s", "/srv/app", home.tmp.path, ""), c.title);
  }
}

TEST(SessionTitle, ProjectFolderByEitherNamingRule) {
  Home home;
  // The old rule keeps dots, spaces and underscores; Claude Code today replaces them.
  home.write(".claude/projects/-tmp-x-My_Dir v1.2/a.jsonl", kCustom);
  home.write(".claude/projects/-tmp-y-My-Dir-v1-2/b.jsonl", kCustom);
  EXPECT_EQ(getSessionTitle("a", "/tmp/x/My_Dir v1.2", home.tmp.path, ""), "Custom");
  EXPECT_EQ(getSessionTitle("b", "/tmp/y/My_Dir v1.2", home.tmp.path, ""), "Custom");
  EXPECT_EQ(getSessionTitle("c", "/tmp/z", home.tmp.path, ""), std::nullopt);
  EXPECT_EQ(getSessionTitle("", "/tmp/x/My_Dir v1.2", home.tmp.path, ""), std::nullopt);
  EXPECT_EQ(getSessionTitle("a", "", home.tmp.path, ""), std::nullopt);
}

TEST(SessionTitle, RealTranscriptGivesItsGeneratedTitle) {
  Home home;
  auto real = platform::readFile(std::string(VOXBELL_FIXTURES_DIR) +
                                 "/home-claude/projects/-tmp-ccrun-ws/"
                                 "7168136b-1276-40a2-8193-0aff181654de.jsonl");
  ASSERT_TRUE(real.has_value());
  home.write(".claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl", *real);
  EXPECT_EQ(
      getSessionTitle("7168136b-1276-40a2-8193-0aff181654de", "/tmp/ccrun/ws", home.tmp.path, ""),
      "mock-session-name");  // the last of its generated titles
}

}  // namespace
}  // namespace voxbell::context
