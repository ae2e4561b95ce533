#include "bridge/response_file.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "hook/limits.h"
#include "platform/clock.h"

namespace voxbell::bridge {
namespace {

constexpr long long kHourNs = 3600LL * 1000000000LL;
constexpr long long kSettleNs = kResponseSettleMs * 1000000LL;

// A response file as its reader sees it: a stamp (another one once it has been read, when it
// changed meanwhile) and what a read gives. Its modification time is an hour off either way, so
// that only the wait's own clock, which the test holds, decides whether it has settled.
struct SeenFile {
  std::optional<std::string> bytes;
  platform::FileProblem problem = platform::FileProblem::none;
  long long modifiedNs = platform::nowNs() - kHourNs;
  unsigned long long size = 0;
  bool changesWhileRead = false;
  int reads = 0;

  [[nodiscard]] std::optional<platform::FileStamp> stamp() const {
    if (!bytes && problem == platform::FileProblem::missing) return std::nullopt;
    platform::FileStamp s{1, 2, size != 0 ? size : bytes.value_or("").size(), modifiedNs};
    if (changesWhileRead && reads > 0) ++s.inode;
    return s;
  }
  ResponseFileAccess access() {
    return {[this] { return stamp(); },
            [this](platform::FileProblem* p) {
              ++reads;
              *p = problem;
              return bytes;
            }};
  }
};

TEST(ResponseFile, WhatAWholeFileComesTo) {
  using Kind = ResponseLook::Kind;
  const std::string tooLarge = "Response larger than 1048576 bytes refused";
  const std::string notUtf8 = "Response that is not valid UTF-8 refused";
  using Case = std::tuple<std::string, SeenFile, Kind, std::string>;
  const Case cases[] = {
      {"an answer", {"allow"}, Kind::taken, "allow"},
      {"a byte-order mark first",
       {"\xEF\xBB\xBFyes \xE2\x9C\x93"},
       Kind::taken,
       "yes \xE2\x9C\x93"},
      {"only a byte-order mark", {"\xEF\xBB\xBF"}, Kind::taken, ""},
      {"a byte-order mark later", {"a\xEF\xBB\xBF"}, Kind::taken, "a\xEF\xBB\xBF"},
      {"empty", {""}, Kind::taken, ""},
      {"cut inside a character", {"caf\xC3"}, Kind::refused, notUtf8},
      {"not UTF-8", {"\xFF\xFE"}, Kind::refused, notUtf8},
      {"too large", {std::nullopt, platform::FileProblem::tooLarge}, Kind::refused, tooLarge},
      {"not there", {std::nullopt, platform::FileProblem::missing}, Kind::notYet, ""},
      {"a named pipe", {std::nullopt, platform::FileProblem::notRegular}, Kind::notYet, ""},
  };
  for (const auto& [what, seen, kind, text] : cases) {
    // Told whole by the system, and seen settled: the same verdict.
    for (bool whole : {true, false}) {
      SCOPED_TRACE(what + (whole ? ", told whole" : ", settled"));
      SeenFile file = seen;
      ResponseSettling settling;
      ResponseLook look = lookAtResponse(file.access(), whole, settling, 5 * kHourNs);
      EXPECT_EQ(look.kind, kind);
      EXPECT_EQ(look.text, text);
      EXPECT_EQ(look.lookAgainAt, -1);
    }
  }
}

TEST(ResponseFile, OneNotWholeIsReadOnlyOnceItHasSettled) {
  using Kind = ResponseLook::Kind;
  // Modified "in the future" (the clocks disagree): settled once watched unchanged long enough.
  SeenFile file{"yes"};
  file.modifiedNs = platform::nowNs() + kHourNs;
  ResponseSettling settling;
  long long now = 7 * kHourNs;
  ResponseLook look = lookAtResponse(file.access(), false, settling, now);
  EXPECT_EQ(look.kind, Kind::notYet);
  EXPECT_EQ(look.lookAgainAt, now + kSettleNs);
  look = lookAtResponse(file.access(), false, settling, now + kSettleNs - 1);
  EXPECT_EQ(look.kind, Kind::notYet);
  EXPECT_EQ(file.reads, 0);
  // Told whole, it is read at once.
  ResponseSettling untouched;
  EXPECT_EQ(lookAtResponse(file.access(), true, untouched, now).text, "yes");
  file.reads = 0;
  // Changed meanwhile: watched anew.
  file.bytes = "yes, and";
  look = lookAtResponse(file.access(), false, settling, now + kSettleNs);
  EXPECT_EQ(look.kind, Kind::notYet);
  EXPECT_EQ(look.lookAgainAt, now + 2 * kSettleNs);
  look = lookAtResponse(file.access(), false, settling, now + 2 * kSettleNs);
  EXPECT_EQ(look.kind, Kind::taken);
  EXPECT_EQ(look.text, "yes, and");
  // Gone: the watch starts over when it comes back.
  SeenFile gone{std::nullopt, platform::FileProblem::missing};
  EXPECT_EQ(lookAtResponse(gone.access(), false, settling, now).kind, Kind::notYet);
  EXPECT_FALSE(settling.stamp.has_value());
}

TEST(ResponseFile, ATooLargeOrChangingFileIsNeverTakenAsItIs) {
  using Kind = ResponseLook::Kind;
  // Too large by its stamp: refused before it has settled, never read.
  SeenFile large{"x"};
  large.size = hook::kMaxAnswerBytes + 1;
  large.modifiedNs = platform::nowNs() + kHourNs;
  ResponseSettling settling;
  ResponseLook look = lookAtResponse(large.access(), false, settling, 0);
  EXPECT_EQ(look.kind, Kind::refused);
  EXPECT_EQ(large.reads, 0);
  // Changed while it was read: looked at again once that has settled.
  SeenFile changing{"ye"};
  changing.changesWhileRead = true;
  settling = {};
  look = lookAtResponse(changing.access(), false, settling, 0);
  EXPECT_EQ(look.kind, Kind::notYet);
  EXPECT_EQ(look.lookAgainAt, kSettleNs);
  EXPECT_EQ(changing.reads, 1);
}

}  // namespace
}  // namespace voxbell::bridge
