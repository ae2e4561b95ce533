// The vectorised text scans against their portable references.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  using namespace voxbell::text;
  bool valid = isValidUtf8Portable(s);
  // The portable scan is the reference: both others must match it on refusal as well as
  // acceptance.
  if (isValidUtf8(s) != valid || isValidUtf8Baseline(s) != valid) __builtin_trap();
  if (size > 2) {
    // The needle takes 2 to 7 bytes, cut to the input: a first byte of 11 asks for 7, and a 3-byte
    // input then leaves an empty haystack.
    std::string_view needle = s.substr(0, 2 + data[0] % 6 > size ? size : 2 + data[0] % 6);
    std::string_view hay = s.substr(needle.size());
    if (findSubstring(hay, needle) != hay.find(needle)) __builtin_trap();
  }
  if (isValidUtf8(s)) {
    std::ignore = characterCount(s);
    std::ignore = toLower(s);
    std::ignore = trimWhitespaceAndNewlines(s);
  }
  return 0;
}
