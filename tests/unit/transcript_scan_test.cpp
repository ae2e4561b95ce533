#include "context/transcript_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "context/plan_slug.h"
#include "context/reply.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using voxbell::testing::TempDir;

const char* const kRecorded[] = {
    "home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl",
    "life/permission-answered-in-terminal.jsonl",
    "life/prompt-typed-during-stop.jsonl",
    "life/subagent.main-transcript.jsonl",
};

std::string fixture(const std::string& relative) {
  return platform::readFile(std::string(VOXBELL_FIXTURES_DIR) + "/" + relative).value_or("");
}

// What the readers give on the whole file, one pass each.
TranscriptFacts wholeFilePasses(const std::string& path) {
  return {extractLastAssistantMessage(path), extractPlanSlug(path),
          scanTranscriptTitles(platform::readFile(path).value_or(""))};
}

void expectSame(const std::optional<TranscriptFacts>& got, const TranscriptFacts& want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->reply, want.reply);
  EXPECT_EQ(got->slug, want.slug);
  EXPECT_EQ(got->titles.customTitle, want.titles.customTitle);
  EXPECT_EQ(got->titles.aiTitle, want.titles.aiTitle);
}

TEST(TranscriptScan, OnePassGivesWhatEveryReaderGives) {
  TempDir tmp;
  for (const char* recorded : kRecorded) {
    SCOPED_TRACE(recorded);
    std::string text = fixture(recorded);
    ASSERT_FALSE(text.empty());
    std::string path = tmp / "t.jsonl";
    ASSERT_TRUE(platform::writeFileReplacing(path, text));
    expectSame(scanTranscript(path), wholeFilePasses(path));

    // Growing a line at a time, as Claude Code writes it, each look resuming from the memo.
    ASSERT_TRUE(platform::writeFileReplacing(path, ""));
    std::filesystem::remove(tmp / transcriptMemoName("s"));
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      ASSERT_TRUE(platform::appendFile(path, line + "\n"));
      if (n % 7 != 0) continue;  // several lines between looks, too
      SCOPED_TRACE(n);
      expectSame(scanTranscript(path, "s", tmp.path), wholeFilePasses(path));
    }
    expectSame(scanTranscript(path, "s", tmp.path), wholeFilePasses(path));
  }
}

std::string titleLine(const std::string& title) {
  return R"({"type":"custom-title","customTitle":")" + title + "\"}\n";
}

TEST(TranscriptScan, AMemoIsVoidOnceTheTranscriptChanged) {
  TempDir tmp;
  std::string path = tmp / "t.jsonl";
  // The title far from the end, where only the memo's samples and the file's time tell a change.
  std::string noise = R"({"type":"noise","text":")" + std::string(12000, 'x') + "\"}\n";
  std::string first = titleLine("first") + noise;
  auto title = [&] { return scanTranscript(path, "s", tmp.path).value().titles.customTitle; };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"replaced by another file",
       [&] {
         ASSERT_TRUE(platform::writeFileAtomic(path, titleLine("other") + titleLine("replaced")));
       },
       "replaced"},
      {"cut shorter", [&] { ASSERT_TRUE(platform::writeFileReplacing(path, titleLine("cut"))); },
       "cut"},
      {"rewritten in place, the same size",
       [&] {
         std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(first.find("first")));
         out.write("fresh", 5);
       },
       "fresh"},
      {"rewritten in place and grown",
       [&] { ASSERT_TRUE(platform::writeFileReplacing(path, titleLine("fixed") + noise + noise)); },
       "fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::writeFileReplacing(path, first));
    ASSERT_EQ(title(), "first");
    // Past the file system's coarse time tick, so that a rewrite shows in the modification time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    EXPECT_EQ(title(), c.expected);
    expectSame(scanTranscript(path, "s", tmp.path), wholeFilePasses(path));
  }
}

TEST(TranscriptScan, ALaterLookReadsOnlyWhatWasAppended) {
  TempDir tmp;
  std::string path = tmp / "t.jsonl";
  std::string early = R"({"type":"noise","text":")" + std::string(100000, 'x') + "\"}\n";
  ASSERT_TRUE(platform::writeFileReplacing(path, early + titleLine("kept")));
  ASSERT_TRUE(scanTranscript(path, "s", tmp.path).has_value());
  // A byte between the memo's samples made invalid behind its back: a whole pass would refuse the
  // file, the resumed one never reads it.
  {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(50000);
    out.put('\xFF');
  }
  ASSERT_TRUE(platform::appendFile(
      path, R"({"type":"assistant","message":{"content":[{"type":"text","text":"new"}]}})"
            "\n"));
  auto facts = scanTranscript(path, "s", tmp.path);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->reply, "new");
  EXPECT_EQ(facts->titles.customTitle, "kept");
  EXPECT_EQ(scanTranscript(path), std::nullopt);  // no memo: the whole file, found invalid
  struct stat st {};
  ASSERT_EQ(::stat((tmp / transcriptMemoName("s")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TranscriptScan, ALastLineCutInsideACharacterIsReadOnceWhole) {
  TempDir tmp;
  std::string path = tmp / "t.jsonl";
  auto reply = [](const std::string& text) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text +
           "\"}]}}\n";
  };
  std::string whole = reply("first");
  std::string next = reply("caf\xC3\xA9 ouvert");
  size_t cut = next.find('\xA9');  // just after the first byte of the character
  ASSERT_TRUE(platform::writeFileReplacing(path, whole + next.substr(0, cut)));
  // Both readers take the whole lines, with or without a memo.
  EXPECT_EQ(extractLastAssistantMessage(path), "first");
  EXPECT_EQ(scanTranscript(path)->reply, "first");
  EXPECT_EQ(scanTranscript(path, "s", tmp.path)->reply, "first");
  ASSERT_TRUE(platform::appendFile(path, next.substr(cut)));
  EXPECT_EQ(extractLastAssistantMessage(path), "caf\xC3\xA9 ouvert");
  EXPECT_EQ(scanTranscript(path, "s", tmp.path)->reply, "caf\xC3\xA9 ouvert");
  // Invalid bytes inside the text are still refused.
  ASSERT_TRUE(platform::writeFileReplacing(path, whole + "{\"x\":\"\xFF\"}\n" + whole));
  EXPECT_EQ(extractLastAssistantMessage(path), std::nullopt);
}

}  // namespace
}  // namespace voxbell::context
