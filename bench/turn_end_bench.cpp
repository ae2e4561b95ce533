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
//
//   turn_end_bench HOOK FILE REPEATS APPEND_MIB STALE [ended|kept]
//
// With STALE (0 too), the scratch directory is one of the bench's own (a fresh folder on /tmp's
// file system bound over /tmp/voxbell-agent in a private mount namespace, so no other run sees it;
// needs root), holding STALE files of other sessions before the first turn end, two hours old:
// message files of hooks that have ended ("ended", what the hook may remove) or markers ("kept",
// which it keeps whatever their age). Each prompt is then answered as soon as it is up, and the
// time to the hook's exit is given too (tidying comes after the record), with what is left of
// the STALE files.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

constexpr const char* kScratch = "/tmp/voxbell-agent";
constexpr const char* kStalePrefix = "0b1c2d3e-4f50-4172-8394-";

// The record's response file, as the app would answer it: "responseFile":"\/tmp\/…\/<name>".
std::string responseFileOf(const std::string& inbox) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(inbox, ec)) {
    std::ifstream in(e.path());
    std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t key = record.find("\"responseFile\":\"");
    size_t end = key == std::string::npos ? key : record.find('"', key + 16);
    if (end == std::string::npos) continue;
    std::string path = record.substr(key + 16, end - key - 16);
    return std::string(kScratch) + "/" + path.substr(path.rfind('/') + 1);
  }
  return {};
}

// Answers the prompt up in `inbox` with nothing (the turn ends), renamed into place as the app
// writes it.
void answer(const std::string& inbox) {
  std::string path = responseFileOf(inbox);
  if (path.empty()) std::exit(1);
  std::ofstream(path + ".tmp").close();
  if (::rename((path + ".tmp").c_str(), path.c_str()) != 0) std::exit(1);
}

struct Times {
  double record;  // event to its record in the inbox
  double exit;    // event to the hook's exit
};

// Runs the hook on the event; returns the time until its record is in the inbox, then ends it
// (`answered`: answers it, and times its exit too).
Times eventToInbox(const std::string& hook, const std::string& event,
                   const std::vector<std::string>& env, const std::string& inbox,
                   bool answered = false) {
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
  if (answered) {
    answer(inbox);
  } else {
    ::kill(pid, SIGTERM);
  }
  ::waitpid(pid, nullptr, 0);
  return {took, seconds(start)};
}

// /tmp/voxbell-agent as a fresh folder of this process's own (see the top); returns the folder,
// "" when it cannot be made.
std::string privateScratch() {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return {};
  }
  std::string own = "/tmp/voxbell-bench-scratch-XXXXXX";
  if (::mkdtemp(own.data()) == nullptr) return {};
  ::mkdir(kScratch, 0700);
  if (::mount(own.c_str(), kScratch, nullptr, MS_BIND, nullptr) != 0) return {};
  return own;
}

void writeStale(size_t count, bool ended) {
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (size_t i = 0; i < count; ++i) {
    char session[64];
    std::snprintf(session, sizeof session, "%s%012zu", kStalePrefix, i);
    // Process ids above every pid_max (4194304 on Linux): those hooks have ended.
    std::string name =
        ended ? std::string(session) + "-" + std::to_string(4194305 + i) + "-message.txt"
              : std::string(session) + "-withdrawn";
    std::string path = std::string(kScratch) + "/" + name;
    std::ofstream(path) << "x";
    fs::last_write_time(path, old);
  }
}

size_t staleLeft() {
  size_t left = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kScratch, ec)) {
    left += e.path().filename().string().rfind(kStalePrefix, 0) == 0 ? 1 : 0;
  }
  return left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: turn_end_bench HOOK FILE [REPEATS [APPEND_MIB [STALE [ended|kept]]]]\n");
    return 2;
  }
  std::string hook = argv[1];
  std::string file = fs::absolute(argv[2]).string();
  int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  int appendMib = argc > 4 ? std::atoi(argv[4]) : 0;
  size_t stale = argc > 5 ? static_cast<size_t>(std::atol(argv[5])) : 0;
  bool ended = argc <= 6 || std::string_view(argv[6]) != "kept";
  bool own = argc > 5;  // STALE given, 0 too: a scratch directory of the bench's own
  std::string ownScratch;
  if (own) {
    ownScratch = privateScratch();
    if (ownScratch.empty()) {
      std::fprintf(stderr, "turn_end_bench: STALE needs root (a private mount namespace)\n");
      return 2;
    }
    writeStale(stale, ended);
  }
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
  std::vector<double> wc, first, second, firstExit, secondExit;
  for (int i = 0; i < repeats; ++i) {
    wc.push_back(wcLines(file));
    fs::remove(memo);
    Times t = eventToInbox(hook, event, env, inbox, own);
    first.push_back(t.record);
    firstExit.push_back(t.exit);
    if (i == 0 && own) {
      std::printf("the very first turn end: event to inbox %8.3f ms, to exit %8.3f ms\n",
                  t.record * 1e3, t.exit * 1e3);
    }
    std::ofstream out(file, std::ios::app);
    for (size_t written = 0; written < (size_t{1} << 20) * static_cast<size_t>(appendMib);
         written += toolOutput.size()) {
      out << toolOutput;
    }
    out << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Turn )" << i
        << R"( done."}]}})"
        << "\n";
    out.close();
    t = eventToInbox(hook, event, env, inbox, own);
    second.push_back(t.record);
    secondExit.push_back(t.exit);
  }
  double w = median(wc);
  std::printf("wc -l                           median %8.3f ms\n", w * 1e3);
  std::printf("first turn end, event to inbox  median %8.3f ms  %6.3fx wc -l\n",
              median(first) * 1e3, median(first) / w);
  std::printf("second turn end, event to inbox median %8.3f ms  %6.3fx wc -l\n",
              median(second) * 1e3, median(second) / w);
  if (own) {
    std::printf("first turn end, event to exit   median %8.3f ms\n", median(firstExit) * 1e3);
    std::printf("second turn end, event to exit  median %8.3f ms\n", median(secondExit) * 1e3);
    std::printf("stale files (%s) left after %d turn ends: %zu of %zu\n", ended ? "ended" : "kept",
                2 * repeats, staleLeft(), stale);
  }
  std::error_code ec;
  fs::remove(memo, ec);
  fs::remove_all(root, ec);
  for (const auto& e : fs::directory_iterator("/tmp/voxbell-agent", ec)) {
    if (e.path().filename().string().rfind(sid + "-", 0) == 0) fs::remove(e.path(), ec);
  }
  if (!ownScratch.empty()) fs::remove_all(ownScratch, ec);
  return 0;
}
