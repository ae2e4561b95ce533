// The relay's lines: what each side takes, and what it refuses with which reason.
#include "relay/protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxbell::relay {
namespace {

TEST(RelayProtocol, LinesTakenOrRefused) {
  struct Case {
    const char* line;
    const char* why;  // "" when taken
  } cases[] = {
      {R"({"type":"hello","version":1,"side":"far","program":"p"})", ""},
      {R"({"type":"hello","version":"1","side":"far"})", "a hello without a version"},
      {R"({"type":"synced","later":"members are ignored"})", ""},
      {R"({"type":"answer","session":"s","key":"stop","token":"AB-12","answer":"ok"})", ""},
      {R"({"type":"answer","session":"s","key":"stop","token":"AB-12"})", "no \"answer\""},
      {R"({"type":"answer","session":"a/b","key":"1","token":"T","answer":""})",
       "a \"session\" that is not a usable value"},
      {R"({"type":"answer","session":"s","key":"..\/x","token":"T","answer":""})",
       "a \"key\" that is not a usable value"},
      {R"({"type":"answered","session":"s","key":"1","token":"T.json"})",
       "a \"token\" that is not a usable value"},
      {R"({"type":"withdraw","session":"s"})", ""},
      {R"({"type":"withdraw","session":"s","token":"T"})", "no \"key\""},
      {R"({"type":"prompt","session":"s","key":"1","token":"T","message":"m","title":7})",
       "a \"title\" that is not a usable value"},
      {R"({"type":"prompt","session":"s\u0000","key":"1","token":"T","message":"m"})",
       "a \"session\" that is not a usable value"},
      {R"({"type":"prompt","session":"s","key":"1","token":"T"})", "no \"message\""},
      {R"({"type":"refused","reason":"another relay serves this machine"})", ""},
      {R"({"type":"hello","version":1,"side":"far","machine":7})",
       "a \"machine\" that is not a usable value"},
      {R"({"type":"teleport"})", "an unknown type \"teleport\""},
      {R"(["hello"])", "not a JSON object"},
      {"{\"type\":\"synced\"", "not a JSON object"},
      {"{\"type\":\"synced\",\"x\":\"\xC3\x28\"}", "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    auto m = parseLine(c.line, &why);
    EXPECT_EQ(m.has_value(), std::string(c.why).empty());
    EXPECT_EQ(why, c.why);
  }
}

// What a far machine puts into a label is shown and logged on one line, without what would move
// or hide the text around it (the machine's name after it), and bounded.
TEST(RelayProtocol, FarTextIsShownOnOneLine) {
  struct Case {
    std::string text;
    size_t maxChars;
    std::string shown;
  } cases[] = {
      {"demo", 120, "demo"},
      {"a\nb\r\nc\td\x7F"
       "e\xC2\x85"
       "f\xE2\x80\xA8g",
       120, "a b  c d e f g"},
      {"\xE2\x80\xAE"
       "enilno\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8By\xEF\xBB\xBF",
       120, "enilnoxy"},
      {"caf\xC3\xA9 \xF0\x9F\x94\x94", 120, "caf\xC3\xA9 \xF0\x9F\x94\x94"},
      {"bad \xC3\x28", 120, "bad \xEF\xBF\xBD("},
      {std::string(40, '\n') + "x", 4, "    \xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(oneLine(c.text, c.maxChars), c.shown);
  }
}

TEST(RelayProtocol, WrittenLinesReadBack) {
  PromptLine p{"sess", "4242", "T-1",  "codex",  "permission", "Run command?", "line one\nline two",
               "/w",   "proj", "main", "A title"};
  auto prompt = parseLine(promptLine(p).value(), nullptr);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->prompt.message, p.message);
  EXPECT_EQ(prompt->prompt.agent, "codex");
  auto answer = parseLine(answerLine("sess", "4242", "T-1", "always").value(), nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answer, "always");
  EXPECT_EQ(helloLine("near").back(), '\n');
}

// Lines cut anywhere by the pipe come out whole; a line over the limit is passed over, however
// it arrives, and reported once with its size.
TEST(RelayProtocol, LineReaderBoundsEachLine) {
  std::string stream = "short\n" + std::string(25, 'x') + "\n" + "after\n\nend";
  for (size_t piece : {1u, 3u, 7u, 100u}) {
    SCOPED_TRACE(piece);
    LineReader reader(10);
    std::vector<std::string> lines;
    std::vector<size_t> oversized;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.take(
          std::string_view(stream).substr(at, piece),
          [&](std::string_view l) { lines.emplace_back(l); },
          [&](size_t n) { oversized.push_back(n); });
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"short", "after", ""}));
    EXPECT_EQ(oversized, std::vector<size_t>{25});
    EXPECT_EQ(reader.pending(), 3u);  // "end", waiting for its line feed
  }
}

}  // namespace
}  // namespace voxbell::relay
