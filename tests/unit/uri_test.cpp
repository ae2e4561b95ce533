#include "text/uri.h"

#include <gtest/gtest.h>

namespace voxbell::text {
namespace {

TEST(Uri, TheHostOfAnAuthority) {
  struct Case {
    std::string uri;
    std::optional<std::string> scheme;  // nullopt: not a URI with an authority
    std::string host;
  } cases[] = {
      {"https://allowed.example:8443/path?q=1#top", "https", "allowed.example"},
      {"HTTP://Allowed.Example/", "http", "Allowed.Example"},
      {"https://allowed.example@evil.example/", "https", "evil.example"},
      {"https://user:pass@evil.example", "https", "evil.example"},
      {"https://evil.example#@allowed.example", "https", "evil.example"},
      {"https://evil.example/?next=https://allowed.example/", "https", "evil.example"},
      {"file://allowed.example/etc/passwd", "file", "allowed.example"},
      {"https://ex%61mple.com/", "https", "example.com"},
      {"https://[::1]:8080/", "https", "[::1]"},
      {"svn+ssh://host.example/repo", "svn+ssh", "host.example"},
      // Not a URI with an authority.
      {"allowed.example", std::nullopt, ""},
      {"allowed.example/path", std::nullopt, ""},
      {"mailto:someone@allowed.example", std::nullopt, ""},
      {"https:///path", std::nullopt, ""},
      {"https://", std::nullopt, ""},
      {"://allowed.example", std::nullopt, ""},
      {"1http://allowed.example", std::nullopt, ""},
      {"https://evil.example\\@allowed.example", std::nullopt, ""},
      {"https://a@b@allowed.example/", std::nullopt, ""},
      {"https://allowed.example /", std::nullopt, ""},
      {"https://allowed.example/a b", std::nullopt, ""},
      {"https://allowed.example:80a/", std::nullopt, ""},
      {"https://ex%zzample.com/", std::nullopt, ""},
      {"https://ex%6", std::nullopt, ""},
      {"https://[::1/", std::nullopt, ""},
      {"https://[v1.x]/", std::nullopt, ""},
      {"https://b\xC3\xBC"
       "cher.example/",
       std::nullopt, ""},
      {"https://allowed.example/#a#b", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto got = uriAuthority(c.uri);
    ASSERT_EQ(got.has_value(), c.scheme.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scheme, *c.scheme);
    EXPECT_EQ(got->host, c.host);
  }
}

}  // namespace
}  // namespace voxbell::text
