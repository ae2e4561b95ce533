#include "bridge/payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace voxbell::bridge {
namespace {

TEST(Payload, DismissHoldsOnlyKindAndSession) {
  AgentInboxPayload p;
  p.kind = AgentInboxPayload::Kind::dismiss;
  p.sessionId = "abc";
  EXPECT_EQ(serializePayload(p), R"({"kind":"dismiss","sessionId":"abc"})");
}

TEST(Payload, UpdateHasSortedKeysEscapedSolidusAndANumericPid) {
  AgentInboxPayload p{AgentInboxPayload::Kind::update,
                      "s1",
                      "s1-stop",
                      "claude-code",
                      "completed",
                      "Task complete",
                      std::nullopt,
                      "/tmp/voxbell-agent/s1-stop-message.txt",
                      "/tmp/voxbell-agent/s1-stop-response.txt",
                      "/w/caf\xC3\xA9",
                      "caf\xC3\xA9",
                      "",
                      "",
                      4242};
  EXPECT_EQ(serializePayload(p),
            "{\"agent\":\"claude-code\",\"branch\":\"\",\"cwd\":\"\\/w\\/caf\xC3\xA9\","
            "\"hookPid\":4242,\"kind\":\"update\","
            "\"messageFile\":\"\\/tmp\\/voxbell-agent\\/s1-stop-message.txt\","
            "\"project\":\"caf\xC3\xA9\",\"requestId\":\"s1-stop\","
            "\"responseFile\":\"\\/tmp\\/voxbell-agent\\/s1-stop-response.txt\","
            "\"sessionId\":\"s1\",\"status\":\"completed\",\"summary\":\"Task complete\","
            "\"title\":\"\"}");
}

TEST(Payload, EscapedSessionIdReadsBackUnchanged) {
  AgentInboxPayload p;
  p.sessionId = std::string("q\"b\\s/c\x01\n", 10);
  auto text = serializePayload(p);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(*text)["sessionId"], *p.sessionId);
}

constexpr const char* kScratch = "/tmp/voxbell-agent";

AgentInboxPayload hookRecord() {
  // agent, status, summary, cwd, project, branch, title
  PromptLabels labels{"codex", "permission", "Run \"make\"?", "/w/caf\xC3\xA9", "caf\xC3\xA9",
                      "main",  "a/b"};
  return updatePayload("s1", "s1-4242", "/tmp/voxbell-agent/s1-4242-message.txt",
                       "/tmp/voxbell-agent/s1-4242-response.txt", labels, 4242);
}

TEST(Payload, AnUpdateRecordReadsBackAsItWasWritten) {
  AgentInboxPayload record = hookRecord();
  auto text = serializePayload(record);
  ASSERT_TRUE(text.has_value());
  std::string why;
  auto read = parseUpdateRecord(*text, kScratch, &why);
  ASSERT_TRUE(read.has_value()) << why;
  EXPECT_EQ(*read, record);
  // Labels a record leaves out, or gives as something else than text, read back as "".
  nlohmann::json body = nlohmann::json::parse(*text);
  body.erase("title");
  body["branch"] = 7;
  read = parseUpdateRecord(body.dump(), kScratch, &why);
  ASSERT_TRUE(read.has_value()) << why;
  EXPECT_EQ(read->title, "");
  EXPECT_EQ(read->branch, "");
}

TEST(Payload, AnUpdateRecordNotAsAHookWritesItIsRefused) {
  nlohmann::json good = nlohmann::json::parse(serializePayload(hookRecord()).value());
  const std::string ids = "unusable session or request id";
  const std::string files = "its files are not where a hook puts them";
  const std::string pid = "no hook process id";
  struct Case {
    const char* what;
    nlohmann::json changes;
    std::string why;
  } cases[] = {
      {"a dismissal", {{"kind", "dismiss"}}, "not an update record"},
      {"no session", {{"sessionId", ""}}, ids},
      {"another session's request", {{"requestId", "s2-4242"}}, ids},
      {"a request without a key", {{"requestId", "s1-"}}, ids},
      {"a request id with a slash",
       {{"sessionId", "s/.."},
        {"requestId", "s/..-1"},
        {"messageFile", "/tmp/voxbell-agent/s/..-1-message.txt"},
        {"responseFile", "/tmp/voxbell-agent/s/..-1-response.txt"}},
       ids},
      {"a message elsewhere", {{"messageFile", "/etc/passwd"}}, files},
      {"a response in another folder",
       {{"responseFile", "/tmp/elsewhere/s1-4242-response.txt"}},
       files},
      {"the files of another request",
       {{"messageFile", "/tmp/voxbell-agent/s1-1-message.txt"},
        {"responseFile", "/tmp/voxbell-agent/s1-1-response.txt"}},
       files},
      {"a process id as text", {{"hookPid", "4242"}}, pid},
      {"process id 0", {{"hookPid", 0}}, pid},
      {"a negative process id", {{"hookPid", -5}}, pid},
      {"a process id past 32 bits", {{"hookPid", 2147483648LL}}, pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json body = good;
    body.update(c.changes);
    std::string why;
    EXPECT_FALSE(parseUpdateRecord(body.dump(), kScratch, &why).has_value());
    EXPECT_EQ(why, c.why);
  }
  for (const char* text : {"not JSON", "[]", R"({"sessionId":"s1"})"}) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(parseUpdateRecord(text, kScratch, &why).has_value());
    EXPECT_EQ(why, "not an update record");
  }
  nlohmann::json noPid = good;
  noPid.erase("hookPid");
  std::string why;
  EXPECT_FALSE(parseUpdateRecord(noPid.dump(), kScratch, &why).has_value());
  EXPECT_EQ(why, pid);
}

}  // namespace
}  // namespace voxbell::bridge
