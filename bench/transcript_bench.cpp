// Times the transcript readers on one large file against `wc -l` of the same file, in the same
// run, and reports memory: usage: transcript_bench FILE [REPEATS]. The one-pass scan a turn's end
// makes is timed twice: with no memo (the session's first turn end) and with the memo of the file
// as it was before one line was appended (every later one). FILE is appended to.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "context/plan_slug.h"
#include "context/reply.h"
#include "context/session_title.h"
#include "context/transcript_scan.h"
#include "platform/files.h"

extern char** environ;

namespace {

// The median time of `repeats` runs of `f`.
double medianOf(int repeats, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    auto s = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
  }
  return voxbell::bench::median(t);
}

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: transcript_bench FILE [REPEATS]\n");
    return 2;
  }
  std::string file = argv[1];
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  // The title lookup reads <home>/.claude/projects/<cwd>/<session>.jsonl: link the file there.
  std::string home = "/tmp/voxbell-bench-home";
  std::string dir = home + "/.claude/projects/-bench-project";
  std::ignore = voxbell::platform::createDirectories(dir);
  std::string link = dir + "/bench-session.jsonl";
  ::unlink(link.c_str());
  if (::symlink(file.c_str(), link.c_str()) != 0) return 1;
  // The memos go to a folder of the bench's own, removed before each first-pass case.
  std::string memoDir = home + "/memo";
  std::ignore = voxbell::platform::createDirectories(memoDir);
  std::string memo = memoDir + "/" + voxbell::context::transcriptMemoName("bench-session");
  int appended = 0;

  voxbell::bench::wcLines(file);  // warm the page cache
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"wc -l", [&] { voxbell::bench::wcLines(file); }},
      {"extractLastAssistantMessage",
       [&] {
         auto r = voxbell::context::extractLastAssistantMessage(file);
         if (!r) std::fprintf(stderr, "no reply found\n");
       }},
      {"extractPlanSlug",
       [&] {
         auto r = voxbell::context::extractPlanSlug(file);
         if (!r) std::fprintf(stderr, "no slug found\n");
       }},
      {"getSessionTitle",
       [&] {
         ::unlink(memo.c_str());
         std::ignore =
             voxbell::context::getSessionTitle("bench-session", "/bench/project", home, memoDir);
       }},
      {"scanTranscript, no memo",
       [&] {
         ::unlink(memo.c_str());
         auto r = voxbell::context::scanTranscript(file, "bench-session", memoDir);
         if (!r || !r->reply) std::fprintf(stderr, "no reply found\n");
       }},
      {"scanTranscript, 1 line appended",
       [&] {
         // Untimed set-up would be fairer, but one short append is noise beside the read.
         std::ofstream(file, std::ios::app)
             << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Bench )"
             << ++appended << R"("}]}})"
             << "\n";
         auto r = voxbell::context::scanTranscript(file, "bench-session", memoDir);
         if (!r || !r->reply) std::fprintf(stderr, "no reply found\n");
       }},
  };
  double wc = 0;
  for (const auto& c : cases) {
    double t = medianOf(repeats, c.run);
    if (wc == 0) wc = t;
    std::printf("%-32s median %8.4f s   %6.3fx wc -l   RssAnon now %ld kB\n", c.name, t, t / wc,
                statusKb("RssAnon:"));
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident set (file pages included): %ld kB; anonymous now: %ld kB\n",
              ru.ru_maxrss, statusKb("RssAnon:"));
  ::unlink(link.c_str());
  ::unlink(memo.c_str());
  return 0;
}
