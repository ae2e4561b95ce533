// Transcript lines and the two scans: the slug state machine must agree with the regular
// expression it stands for (RE2 as the reference).
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "context/plan_slug.h"
#include "context/reply.h"
#include "context/session_title.h"
#include "context/title_lines.h"
#include "text/text.h"

namespace {

std::optional<std::string> slugByRegex(const std::string& text) {
  static const RE2 pattern(R"re("slug"[\t\n\f\r\p{Z}]*:[\t\n\f\r\p{Z}]*"([a-z0-9-]+)")re");
  re2::StringPiece rest(text);
  std::string value;
  std::optional<std::string> last;
  while (RE2::FindAndConsume(&rest, pattern, &value)) last = value;
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!voxbell::text::isValidUtf8(text)) return 0;  // the readers refuse such files first
  std::ignore = voxbell::context::assistantTextOfLine(text);
  std::ignore = voxbell::context::lastAssistantMessageIn(text);
  std::ignore = voxbell::context::scanTranscriptTitles(text);
  if (voxbell::context::lastPlanSlugIn(text) != slugByRegex(text)) __builtin_trap();
  return 0;
}
