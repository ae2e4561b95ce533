// A turn's end of a session whose transcript is FILE, run by the real hook: the time from the
// event on its standard input to its record in the app's inbox, for the session's first turn end
// (nothing remembered) and its second (one line appended since, or APPEND_MIB mebibytes of tool
// output and the reply), against `wc -l` of the file. The event carries no final reply, so the
// hook reads it from the transcript too; the session works in a git repository.
//
//   turn_end_bench HOOK FILE [REPEATS [APPEND_MIB]]
//
// FILE is linked into a temporary home as the session's transcript and is appended to (what the
// second turn end reads, per repeat). Uses /tmp/voxbell-agent like the hook.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using voxbell::bench::median;
using voxbell::bench::wcLines;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool inboxHasRecord(const std::string& inbox) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inbox, ec)) {
    if (e.path().extension() == ".json") return true;
  }
  return false;
}

// Runs the hook on the event; returns the time until its record is in the inbox, then ends it.
double eventToInbox(const std::string& hook, const std::string& event,
                    const std::vector<std::string>& env, const std::string& inbox) {
  std::error_code ec;
  fs::remove_all(inbox, ec);
  fs::create_directories(inbox);
  int in[2];
  if (::pipe(in) != 0) std::exit(1);
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, in[0], 0);
  posix_spawn_file_actions_addclose(&a, in[1]);
  posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(hook.c_str()), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, hook.c_str(), &a, nullptr, argv, envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&a);
  ::close(in[0]);
  if (::write(in[1], event.data(), event.size()) < 0) std::exit(1);
  ::close(in[1]);
  while (!inboxHasRecord(inbox)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double took = seconds(start);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: turn_end_bench HOOK FILE [REPEATS]\n");
    return 2;
  }
  std::string hook = argv[1];
  std::string file = fs::absolute(argv[2]).string();
  int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  int appendMib = argc > 4 ? std::atoi(argv[4]) : 0;
  // A tool result line of about 64 KiB, as a turn appends them.
  std::string toolOutput =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_b","content":")" +
      std::string(65000, 'o') + "\"}]}}\n";
  std::string root = (fs::temp_directory_path() / "voxbell-turn-end-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  std::string sid = "bench-turn-end-" + std::to_string(::getpid());
  // The session works in a git repository, as sessions do: the hook asks git for its name and
  // branch.
  std::string work = root + "/work";
  fs::create_directories(work);
  std::string init = "git -C '" + work + "' init -q -b main && git -C '" + work +
                     "' -c user.name=b -c user.email=b@example.com commit -q --allow-empty -m b";
  if (std::system(init.c_str()) != 0) return 1;
  std::string encoded = work;
  std::replace(encoded.begin(), encoded.end(), '/', '-');
  std::string project = root + "/home/.claude/projects/" + encoded;
  fs::create_directories(project);
  fs::create_symlink(file, project + "/" + sid + ".jsonl");
  std::string inbox = root + "/data/voxbell/agent/inbox";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    // The first of two equal names wins in getenv: the bench's own must be the only ones.
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("VOXBELL_SCHEME=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + root + "/home");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("VOXBELL_SCHEME=-");
  std::string event = R"({"hook_event_name":"Stop","session_id":")" + sid + R"(","cwd":")" + work +
                      R"(","transcript_path":")" + file + R"(","last_assistant_message":""})";
  std::string memo = "/tmp/voxbell-agent/" + sid + "-transcript-memo";

  wcLines(file);  // the file in the page cache, as a session's transcript is
  std::vector<double> wc, first, second;
  for (int i = 0; i < repeats; ++i) {
    wc.push_back(wcLines(file));
    fs::remove(memo);
    first.push_back(eventToInbox(hook, event, env, inbox));
    std::ofstream out(file, std::ios::app);
    for (size_t written = 0; written < (size_t{1} << 20) * static_cast<size_t>(appendMib);
         written += toolOutput.size()) {
      out << toolOutput;
    }
    out << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Turn )" << i
        << R"( done."}]}})"
        << "\n";
    out.close();
    second.push_back(eventToInbox(hook, event, env, inbox));
  }
  double w = median(wc);
  std::printf("wc -l                           median %8.3f ms\n", w * 1e3);
  std::printf("first turn end, event to inbox  median %8.3f ms  %6.3fx wc -l\n",
              median(first) * 1e3, median(first) / w);
  std::printf("second turn end, event to inbox median %8.3f ms  %6.3fx wc -l\n",
              median(second) * 1e3, median(second) / w);
  std::error_code ec;
  fs::remove(memo, ec);
  fs::remove_all(root, ec);
  for (const auto& e : fs::directory_iterator("/tmp/voxbell-agent", ec)) {
    if (e.path().filename().string().rfind(sid + "-", 0) == 0) fs::remove(e.path(), ec);
  }
  return 0;
}
