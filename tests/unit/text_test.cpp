#include "text/text.h"

#include <gtest/gtest.h>

namespace voxbell::text {
namespace {

TEST(Utf8Validation, AcceptsAndRejects) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong slash
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"abcdefgh\xFF", false},
      {"\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
}

TEST(Characters, CountsGraphemeClusters) {
  EXPECT_EQ(characterCount(""), 0u);
  EXPECT_EQ(characterCount("caf\xC3\xA9"), 4u);                       // precomposed
  EXPECT_EQ(characterCount("cafe\xCC\x81"), 4u);                      // e + combining accent
  EXPECT_EQ(characterCount("a\r\nb"), 3u);                            // CR LF is one character
  EXPECT_EQ(characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
  EXPECT_EQ(characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // flag
}

TEST(Characters, PrefixNeverSplitsACluster) {
  EXPECT_EQ(characterPrefix("abc", 5), "abc");
  EXPECT_EQ(characterPrefix("abc", 2), "ab");
  EXPECT_EQ(characterPrefix("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(characterPrefix("e\xCC\x81x", 1), "e\xCC\x81");
  EXPECT_EQ(characterPrefix("abc", 0), "");
}

TEST(Trimming, UsesTheUnicodeSets) {
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\n\r\v\f\xC2\x85\xC2\xA0\xE2\x80\xA8 x y \xE3\x80\x80"),
            "x y");
  EXPECT_EQ(trimWhitespaceAndNewlines("   "), "");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xE2\x80\x8B"
                                      "x"),
            "\xE2\x80\x8B"
            "x");  // ZWSP is not space
  EXPECT_EQ(trimNewlines("\n  Blue  \r\n"), "  Blue  ");
  EXPECT_EQ(trimNewlines("\xE2\x80\xA9x\xC2\x85"), "x");
}

TEST(Characters, InvisibleOnesAreFound) {
  for (std::string_view s :
       {"\xEF\xBB\xBFmkdir", "a\xE2\x80\x8B", "ls \xE2\x80\xAEtxt", "a\tb", "a\x7F", "\xFF"}) {
    EXPECT_TRUE(text::hasInvisibleCharacter(s)) << s;
  }
  for (std::string_view s : {"make build *", "caf\xC3\xA9", "\xEF\xBF\xBD",
                             "a b\xC2\xA0"
                             "c",
                             ""}) {
    EXPECT_FALSE(text::hasInvisibleCharacter(s)) << s;
  }
}

TEST(LowerCasing, IsLocaleIndependentUnicode) {
  EXPECT_EQ(toLower("ALLOW"), "allow");
  EXPECT_EQ(toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(toLower("I"), "i");                                  // no Turkish dotless i
  EXPECT_EQ(toLower("\xC4\xB0"), "i\xCC\x87");                   // İ
  EXPECT_EQ(toLower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ
}

// The vectorised validator must agree with the portable one on every input: random mixes of
// ASCII, valid sequences of every length and broken ones, cut at every length.
TEST(Utf8Validation, FastAndPortableValidatorsAgree) {
  const std::string pieces[] = {"a",
                                "0123456789abcdef",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xED\x9F\xBF",
                                "\xEE\x80\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\x80",
                                "\xC0\x80",
                                "\xE0\x80\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xF8\x88\x80\x80\x80",
                                "\xC3",
                                "\xE2\x82",
                                "\xF0\x9F\x98",
                                "\xFF"};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    size_t length = next() % 200;
    while (s.size() < length) {
      size_t pick = next() % 100;
      // Mostly valid text, now and then a broken piece.
      s += pick < 90 ? pieces[pick % 8] : pieces[8 + pick % 10];
    }
    for (size_t cut : {s.size(), s.size() / 2, s.size() > 0 ? s.size() - 1 : 0}) {
      std::string_view v(s.data(), cut);
      ASSERT_EQ(isValidUtf8(v), isValidUtf8Portable(v)) << round << " cut " << cut;
      ASSERT_EQ(isValidUtf8Baseline(v), isValidUtf8Portable(v)) << round << " cut " << cut;
    }
  }
}

TEST(FindSubstring, AgreesWithTheStandardLibrary) {
  std::string hay = std::string(100, 'x') + "\"slug\":\"a\"" + std::string(37, 'y') + "\"slug\"";
  for (std::string_view needle : {"\"slug\"", "ab", "yy\"s", "\"slug\":\"b\"", "x"}) {
    for (size_t from :
         {size_t{0}, size_t{50}, size_t{101}, hay.size() - 3, hay.size(), hay.size() + 1}) {
      SCOPED_TRACE(std::string(needle) + " from " + std::to_string(from));
      EXPECT_EQ(findSubstring(hay, needle, from), std::string_view(hay).find(needle, from));
    }
  }
}

// Every hit, in order, however the needles overlap one another or the vector blocks' edges, for
// one to five needles (the vector loops are specialised by their number).
TEST(FindEach, FindsEveryNeedleInOrder) {
  std::string hay;
  for (int i = 0; i < 40; ++i) hay += std::string(static_cast<size_t>(i % 7), 'x') + "-title\\u00";
  hay += "-tit";
  const std::vector<std::string_view> all = {"-title", "\\u00", "le\\u", "xx", "e-"};
  for (size_t count = 1; count <= all.size(); ++count) {
    for (size_t from :
         {size_t{0}, size_t{3}, size_t{33}, hay.size() - 5, hay.size(), hay.size() + 1}) {
      std::span<const std::string_view> needles(all.data(), count);
      SCOPED_TRACE(std::to_string(count) + " needles, from " + std::to_string(from));
      std::vector<std::pair<size_t, size_t> > expected;
      for (size_t at = from; at < hay.size(); ++at) {
        for (size_t j = 0; j < needles.size(); ++j) {
          if (std::string_view(hay).substr(at, needles[j].size()) == needles[j]) {
            expected.emplace_back(at, j);
          }
        }
      }
      for (auto* find : {&findEach, &findEachBaseline}) {
        std::vector<std::pair<size_t, size_t> > found;
        find(hay, from, needles, [&](size_t at, size_t which) { found.emplace_back(at, which); });
        EXPECT_EQ(found, expected);
      }
    }
  }
}

}  // namespace
}  // namespace voxbell::text
