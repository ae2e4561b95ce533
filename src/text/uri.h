// URIs (RFC 3986), read strictly: only what a URL's host needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::text {

struct UriAuthority {
  std::string scheme;  // lower-cased
  std::string host;    // percent-decoded; an IP literal keeps its brackets
};

// The scheme and host of `text` when it is a URI with an authority ("scheme://[userinfo@]host
// [:port]..."), every character of it allowed where it stands; nullopt otherwise (no scheme, no
// "//", a character a URI cannot hold such as a space or a backslash, a bad percent escape, a
// port that is not digits).
[[nodiscard]] std::optional<UriAuthority> uriAuthority(std::string_view text);

}  // namespace voxbell::text
