// The session title lookup on real files: the input becomes a transcript (and, after a NUL byte, a
// sessions index) in a throw-away home folder. The first byte may push the transcript so that it
// straddles the first 1 MiB piece boundary of the streamed reading. Without an index the file
// lookup must agree with the in-memory scan of the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "context/session_title.h"
#include "context/title_lines.h"
#include "text/text.h"

namespace {

constexpr size_t kPiece = size_t{1} << 20;

const char* const kMadeInHome[] = {"/memo/fuzz-session-transcript-memo",
                                   "/memo",
                                   "/.claude/projects/-srv-app/fuzz-session.jsonl",
                                   "/.claude/projects/-srv-app/sessions-index.json",
                                   "/.claude/projects/-srv-app",
                                   "/.claude/projects",
                                   "/.claude",
                                   ""};

// Kept outside any object with a destructor: the clean-up runs at exit.
char madeHome[64];

void removeHome() {
  char path[256];
  for (const char* made : kMadeInHome) {
    std::snprintf(path, sizeof path, "%s%s", madeHome, made);
    ::remove(path);
  }
}

const std::string& home() {
  static const std::string dir = [] {
    // Memory-backed when possible: every run rewrites up to a megabyte.
    char shm[] = "/dev/shm/voxbell-title-fuzz-XXXXXX";
    char tmp[] = "/tmp/voxbell-title-fuzz-XXXXXX";
    const char* madeDir = ::mkdtemp(shm) ? shm : ::mkdtemp(tmp);
    if (!madeDir) abort();
    std::string made = madeDir;
    for (const char* sub :
         {"/.claude", "/.claude/projects", "/.claude/projects/-srv-app", "/memo"}) {
      ::mkdir((made + sub).c_str(), 0700);
    }
    std::snprintf(madeHome, sizeof madeHome, "%s", made.c_str());
    std::atexit(removeHome);
    return made;
  }();
  return dir;
}

void writeAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) abort();
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes `parts` one after another as the whole file (or removes it when there are none). The
// file is overwritten in place, not truncated first, so that its pages are reused between runs.
void writeOrRemove(const std::string& path, std::initializer_list<std::string_view> parts) {
  if (parts.size() == 0) {
    ::unlink(path.c_str());
    return;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  off_t size = 0;
  for (std::string_view part : parts) {
    writeAll(fd, part);
    size += static_cast<off_t>(part.size());
  }
  if (::ftruncate(fd, size) != 0) abort();
  ::close(fd);
}

// The first `length` bytes of a transcript line that holds no title; the line is ended by
// kPaddingEnd (three bytes).
std::string_view paddingStart(size_t length) {
  static const std::string line = R"({"type":"progress","data":")" + std::string(kPiece, 'x');
  return std::string_view(line).substr(0, length);
}
constexpr std::string_view kPaddingEnd = "\"}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nul = in.find('\0');
  std::string_view transcript = in.substr(0, nul);
  bool index = nul != std::string_view::npos;

  const std::string dir = home() + "/.claude/projects/-srv-app";
  if (data[0] & 1) {
    // A title-free line in front, so that the transcript starts up to 127 bytes before the end
    // of the first piece.
    size_t padding = kPiece - (data[0] >> 1);
    writeOrRemove(dir + "/fuzz-session.jsonl",
                  {paddingStart(padding - kPaddingEnd.size()), kPaddingEnd, transcript});
  } else {
    writeOrRemove(dir + "/fuzz-session.jsonl", {transcript});
  }
  if (index) {
    writeOrRemove(dir + "/sessions-index.json", {in.substr(nul + 1)});
  } else {
    writeOrRemove(dir + "/sessions-index.json", {});
  }
  // With the session's memo, kept from the runs before: rewritten in place, replaced or cut, the
  // transcript must give what a whole pass gives.
  auto title =
      voxbell::context::getSessionTitle("fuzz-session", "/srv/app", home(), home() + "/memo");

  // The padding line is valid UTF-8 and holds no title, so the scan of the transcript alone says
  // what the lookup must find.
  std::optional<std::string> expected;
  if (voxbell::text::isValidUtf8(transcript)) {
    auto scanned = voxbell::context::scanTranscriptTitles(transcript);
    expected = scanned.customTitle ? scanned.customTitle : scanned.aiTitle;
    if (scanned.customTitle && title != scanned.customTitle) __builtin_trap();
  }
  if (!index && title != expected) __builtin_trap();
  return 0;
}
