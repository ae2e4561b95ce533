// The waiting hook, measured from outside as Claude Code and the app see it.
//
//   wait_bench latency HOOK rename|inplace|typed PROMPTS [MAX_DELAY_MS]
//     For each prompt: a Stop hook is started, and once its prompt is in the inbox the "app"
//     waits a random time (0 to MAX_DELAY_MS, default 1000) and answers by renaming a finished
//     file into place, or by writing and closing the response file in place; or ("typed") the
//     user types a prompt in the terminal (the same hook runs on a UserPromptSubmit event of the
//     session). Prints p50, p99 and max of the time from the answer's rename/close (the typed
//     prompt's hook ending) to the decision on the hook's standard output (its end, for a typed
//     prompt, which prints nothing).
//   wait_bench wakeups HOOK SECONDS [LINES_PER_SECOND [FILES_PER_SECOND]]
//     One hook waits with nothing happening to it; prints its voluntary context switches per
//     minute (each is a wake-up) over SECONDS, measured after a 2-second settling time. With
//     LINES_PER_SECOND, a neighbour meanwhile appends that many log lines a second to the shared
//     debug log, as other hooks of the user do; with FILES_PER_SECOND, other sessions meanwhile
//     write that many files a second into the scratch directory as hooks do (a temporary file
//     renamed into place: markers, messages, answers).
//   wait_bench idle HOOK COUNT SECONDS
//     COUNT hooks wait at once with nothing happening; prints the processor time they take
//     together over SECONDS (after a 2-second settling time) and their wake-ups per minute each.
//   wait_bench memory HOOK COUNT
//     COUNT hooks wait at once; prints the peak resident memory of one (VmHWM) and the sum of
//     their proportional set sizes (Pss, shared pages divided among them).
//
// The environment is passed on: LD_PRELOAD and NO_FILE_EVENTS select the poll-only wait of the
// dynamically linked twin (the shim of the end-to-end tests). Uses /tmp/voxbell-agent like the
// hook; HOME and XDG_DATA_HOME point into a fresh temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_inbox;
std::vector<std::string> g_env;

struct Hook {
  pid_t pid = -1;
  int out = -1;
};

Hook startHook(const std::string& program, const std::string& sid,
               const std::string& eventName = "Stop") {
  std::string event = R"({"hook_event_name":")" + eventName + R"(","session_id":")" + sid +
                      R"(","cwd":"/","last_assistant_message":"Done.","prompt":"Go on."})";
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, in[0], 0);
  posix_spawn_file_actions_adddup2(&a, out[1], 1);
  posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&a, in[1]);
  posix_spawn_file_actions_addclose(&a, out[0]);
  std::vector<char*> envp;
  for (auto& e : g_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Hook h;
  if (posix_spawn(&h.pid, program.c_str(), &a, nullptr, argv, envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&a);
  ::close(in[0]);
  ::close(out[1]);
  if (::write(in[1], event.data(), event.size()) < 0) std::exit(1);
  ::close(in[1]);
  h.out = out[0];
  return h;
}

// Waits until the hook's prompt is in the inbox, removes the record (as the app does) and
// returns the response file it names.
std::string awaitAnnouncement(const std::string& sid) {
  for (;;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(g_inbox, ec)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string record = text.str();
      if (record.find("\"update\"") == std::string::npos ||
          record.find("\"sessionId\":\"" + sid + "\"") == std::string::npos) {
        continue;
      }
      fs::remove(e.path(), ec);
      // "responseFile":"\/tmp\/voxbell-agent\/<name>": the name after the last slash.
      size_t key = record.find("\"responseFile\":\"");
      size_t end = record.find('"', key + 16);
      size_t slash = record.rfind('/', end);
      return "/tmp/voxbell-agent/" + record.substr(slash + 1, end - slash - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Removes the session's files from the scratch directory.
void cleanUp(const std::string& sid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp/voxbell-agent", ec)) {
    if (e.path().filename().string().rfind(sid + "-", 0) == 0) fs::remove(e.path(), ec);
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int latency(const std::string& program, const std::string& mode, int prompts, int maxDelayMs) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> delay(0, maxDelayMs);
  std::vector<double> ms;
  std::vector<double> exited;
  std::string answer = "Ship it.";
  for (int i = 0; i < prompts; ++i) {
    std::string sid = "bench-latency-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    Hook h = startHook(program, sid);
    std::string path = awaitAnnouncement(sid);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    Clock::time_point written;
    if (mode == "typed") {
      Hook typed = startHook(program, sid, "UserPromptSubmit");
      char sink[64];
      while (::read(typed.out, sink, sizeof sink) > 0) {
      }
      ::close(typed.out);
      ::waitpid(typed.pid, nullptr, 0);
      written = Clock::now();
    } else if (mode == "rename") {
      std::string tmp = path + ".part";
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, answer.data(), answer.size()) < 0) return 1;
      ::close(fd);
      ::rename(tmp.c_str(), path.c_str());
      written = Clock::now();
    } else {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, answer.data(), answer.size()) < 0) return 1;
      ::close(fd);
      written = Clock::now();
    }
    char buf[256];
    ssize_t n = ::read(h.out, buf, sizeof buf);  // the decision, written in one piece
    auto decided = Clock::now();
    if (mode == "typed" && n == 0) n = 1;  // ended without a decision, as it should
    if (n <= 0) {
      std::fprintf(stderr, "prompt %d: no decision\n", i);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(decided - written).count());
    ::close(h.out);
    ::waitpid(h.pid, nullptr, 0);
    exited.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    cleanUp(sid);
  }
  std::printf(
      "%-8s %d prompts: decision p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms;"
      "  exit p50 %8.2f ms  p99 %8.2f ms\n",
      mode.c_str(), prompts, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0),
      percentile(exited, 0.5), percentile(exited, 0.99));
  return 0;
}

long statusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

long pss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

// Time a process has spent on a processor, in milliseconds (the scheduler's own count).
double cpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e6;
}

void stop(const Hook& h, const std::string& sid) {
  ::kill(h.pid, SIGTERM);
  ::waitpid(h.pid, nullptr, 0);
  ::close(h.out);
  cleanUp(sid);
}

// What the neighbours do while a hook waits: log lines appended to the shared log, files of
// other sessions written into the scratch directory. Returns what was written.
std::pair<long, long> neighbours(Clock::time_point end, int linesPerSecond, int filesPerSecond) {
  long lines = 0, files = 0;
  int events = linesPerSecond + filesPerSecond;
  if (events == 0) {
    std::this_thread::sleep_until(end);
    return {0, 0};
  }
  auto period = std::chrono::microseconds(1000000 / events);
  std::string other = "/tmp/voxbell-agent/bench-neighbour-" + std::to_string(::getpid());
  long n = 0;
  for (auto next = Clock::now(); next < end; next += period, ++n) {
    std::this_thread::sleep_until(next);
    bool line = n % events < linesPerSecond;
    if (line) {
      // A log line of another hook: one append, opened and closed as the hook does.
      int fd = ::open("/tmp/voxbell-agent/debug.log", O_WRONLY | O_APPEND | O_CREAT, 0600);
      std::string text = "[2026-01-01T00:00:00Z] [1] a neighbour's log line\n";
      if (fd >= 0 && ::write(fd, text.data(), text.size()) > 0) ++lines;
      if (fd >= 0) ::close(fd);
    } else {
      // Another session's file, as the hook writes its markers and messages.
      std::string name = other + "-" + std::to_string(n % 4) + "-message.txt";
      int fd = ::open((name + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0 && ::write(fd, "x", 1) > 0 &&
          ::rename((name + ".tmp").c_str(), name.c_str()) == 0) {
        ++files;
      }
      if (fd >= 0) ::close(fd);
    }
  }
  for (int i = 0; i < 4; ++i) ::unlink((other + "-" + std::to_string(i) + "-message.txt").c_str());
  return {lines, files};
}

int wakeups(const std::string& program, int seconds, int linesPerSecond, int filesPerSecond) {
  std::string sid = "bench-wakeups-" + std::to_string(::getpid());
  Hook h = startHook(program, sid);
  awaitAnnouncement(sid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long before = statusField(h.pid, "voluntary_ctxt_switches:");
  double cpuBefore = cpuMs(h.pid);
  auto [lines, files] =
      neighbours(Clock::now() + std::chrono::seconds(seconds), linesPerSecond, filesPerSecond);
  long after = statusField(h.pid, "voluntary_ctxt_switches:");
  double cpu = cpuMs(h.pid) - cpuBefore;
  stop(h, sid);
  std::printf(
      "wake-ups while waiting (%ld neighbour log lines, %ld other sessions' files): %ld in %d s = "
      "%.1f per minute; CPU time %.1f ms\n",
      lines, files, after - before, seconds, static_cast<double>(after - before) * 60.0 / seconds,
      cpu);
  return 0;
}

int idle(const std::string& program, int count, int seconds) {
  std::vector<Hook> hooks;
  std::vector<std::string> sids;
  for (int i = 0; i < count; ++i) {
    sids.push_back("bench-idle-" + std::to_string(::getpid()) + "-" + std::to_string(i));
    hooks.push_back(startHook(program, sids.back()));
  }
  for (const auto& sid : sids) awaitAnnouncement(sid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpuBefore = 0;
  long switchesBefore = 0;
  for (const auto& h : hooks) {
    cpuBefore += cpuMs(h.pid);
    switchesBefore += statusField(h.pid, "voluntary_ctxt_switches:");
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = 0;
  long switches = 0;
  for (const auto& h : hooks) {
    cpu += cpuMs(h.pid);
    switches += statusField(h.pid, "voluntary_ctxt_switches:");
  }
  cpu -= cpuBefore;
  switches -= switchesBefore;
  for (size_t i = 0; i < hooks.size(); ++i) stop(hooks[i], sids[i]);
  std::printf(
      "%d hooks waiting %d s: %.1f ms of processor time together (%.3f %% of one core), "
      "%.1f wake-ups per minute each\n",
      count, seconds, cpu, cpu / (seconds * 10.0),
      static_cast<double>(switches) * 60.0 / seconds / count);
  return 0;
}

int memory(const std::string& program, int count) {
  std::vector<Hook> hooks;
  std::vector<std::string> sids;
  for (int i = 0; i < count; ++i) {
    sids.push_back("bench-memory-" + std::to_string(::getpid()) + "-" + std::to_string(i));
    hooks.push_back(startHook(program, sids.back()));
  }
  for (const auto& sid : sids) awaitAnnouncement(sid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long peak = 0, total = 0;
  for (const auto& h : hooks) {
    peak = std::max(peak, statusField(h.pid, "VmHWM:"));
    total += pss(h.pid);
  }
  for (size_t i = 0; i < hooks.size(); ++i) stop(hooks[i], sids[i]);
  std::printf("%d hooks waiting: peak RSS of one %ld KiB, all together %ld KiB (Pss)\n", count,
              peak, total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: wait_bench latency HOOK rename|inplace|typed PROMPTS [MAX_DELAY_MS]\n"
                 "       wait_bench wakeups HOOK SECONDS [LINES_PER_SECOND [FILES_PER_SECOND]]\n"
                 "       wait_bench idle HOOK COUNT SECONDS\n"
                 "       wait_bench memory HOOK COUNT\n");
    return 2;
  }
  std::string root = (fs::temp_directory_path() / "voxbell-wait-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  g_inbox = root + "/data/voxbell/agent/inbox";
  fs::create_directories(g_inbox);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
        entry.rfind("VOXBELL_SCHEME=", 0) == 0) {
      continue;
    }
    g_env.push_back(entry);
  }
  g_env.push_back("HOME=" + root);
  g_env.push_back("XDG_DATA_HOME=" + root + "/data");
  g_env.push_back("VOXBELL_SCHEME=-");  // no wake-up: nothing to launch
  std::string what = argv[1];
  int status = 2;
  if (what == "latency") {
    status = latency(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 200,
                     argc > 5 ? std::atoi(argv[5]) : 1000);
  } else if (what == "wakeups") {
    status = wakeups(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0,
                     argc > 5 ? std::atoi(argv[5]) : 0);
  } else if (what == "idle" && argc > 4) {
    status = idle(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (what == "memory") {
    status = memory(argv[2], std::atoi(argv[3]));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
