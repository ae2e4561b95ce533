// The relay's far side as the app of its machine: which inbox records it relays, and which
// answers it writes (only for a prompt it holds, only its response file).
#include "relay/far.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::relay {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

struct Far {
  TempDir tmp;
  FarPlaces places{tmp / "inbox", tmp / "scratch", tmp / "scratch/relay-serve"};
  std::vector<Message> sent;
  FarSide far{places,
              [this](const std::string& line) { sent.push_back(*parseLine(line, nullptr)); }};

  Far() {
    std::filesystem::create_directories(places.inbox);
    std::filesystem::create_directories(places.ownDir);
    std::filesystem::permissions(places.scratchDir, std::filesystem::perms::owner_all);
  }
  // A record as a hook writes it, for a prompt whose message file is there.
  void update(const std::string& sid, const std::string& key,
              const json& changes = json::object()) {
    std::string base = places.scratchDir + "/" + sid + "-" + key;
    std::ignore = platform::writeFileAtomic(base + "-message.txt", "the message");
    json record = {{"kind", "update"},
                   {"sessionId", sid},
                   {"requestId", sid + "-" + key},
                   {"status", "completed"},
                   {"messageFile", base + "-message.txt"},
                   {"responseFile", base + "-response.txt"},
                   {"hookPid", ::getpid()}};
    record.update(changes);
    drop(record.dump());
  }
  void drop(const std::string& text) {
    static int n = 0;
    std::ignore =
        platform::writeFileAtomic(places.inbox + "/" + std::to_string(++n) + ".json", text);
    far.readInbox();
  }
  Message answer(const std::string& sid, const std::string& key, const std::string& token) {
    Message m;
    m.type = Message::Type::answer;
    m.session = sid;
    m.key = key;
    m.token = token;
    m.answer = "yes";
    return m;
  }
};

TEST(RelayFar, AnAnswerReachesOnlyThePromptItWasFor) {
  Far f;
  f.update("s", "stop");
  ASSERT_EQ(f.sent.size(), 1u);
  std::string first = f.sent[0].prompt.token;
  EXPECT_EQ(f.sent[0].prompt.message, "the message");
  // Withdrawn on the far machine, then the same prompt shown again (a new turn's end).
  f.drop(R"({"kind":"dismiss","sessionId":"s"})");
  f.update("s", "stop");
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_EQ(f.sent[1].type, Message::Type::withdraw);
  std::string second = f.sent[2].prompt.token;
  EXPECT_NE(first, second);
  std::string response = f.places.scratchDir + "/s-stop-response.txt";
  f.far.take(f.answer("s", "stop", first));  // the answer to the withdrawn showing
  EXPECT_FALSE(platform::pathExists(response));
  EXPECT_EQ(f.sent.back().type, Message::Type::withdraw);
  f.far.take(f.answer("s", "other", second));  // a token with another prompt's name
  EXPECT_FALSE(platform::pathExists(response));
  f.far.take(f.answer("s", "stop", second));
  EXPECT_EQ(platform::readFile(response).value_or(""), "yes");
  EXPECT_EQ(f.sent.back().type, Message::Type::answered);
  EXPECT_EQ(f.far.held(), 0u);
}

TEST(RelayFar, RecordsThatNameOtherPlacesAreRefused) {
  Far f;
  f.update("s", "1", {{"responseFile", "/etc/passwd"}});
  f.update("s", "2", {{"messageFile", "/etc/passwd"}});
  f.update("s/..", "3");
  f.update("s", "4", {{"hookPid", "4242"}});
  f.drop("not JSON");
  f.drop(R"({"kind":"explode","sessionId":"s"})");
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.far.held(), 0u);
  // Every record, taken or not, is gone from the inbox.
  EXPECT_TRUE(platform::listDirectory(f.places.inbox).value().empty());
}

TEST(RelayFar, ANewServerShowsAgainWhatItsHooksStillWaitFor) {
  Far f;
  f.update("s", "stop");
  std::string token = f.sent[0].prompt.token;
  std::vector<Message> again;
  FarSide next(f.places,
               [&](const std::string& line) { again.push_back(*parseLine(line, nullptr)); });
  next.start();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].prompt.token, token);  // an answer given meanwhile still fits
  EXPECT_EQ(again[1].type, Message::Type::synced);
}

}  // namespace
}  // namespace voxbell::relay
