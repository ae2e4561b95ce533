// voxbell-relay over a local link, measured from outside: two machines on this one, the far one a
// private mount namespace (its own /tmp and home) reached through nsenter, as the relay's
// end-to-end tests make it.
//
//   relay_bench BIN_DIR PROMPTS [IDLE_SECONDS]
//     1. PROMPTS times: an update record (and its message file) is put into the far inbox as a
//        hook puts it; prints p50, p99 and max of the time from its rename into the far inbox to
//        the near record's rename into the near inbox. Then PROMPTS / 10 times with a message
//        of 1 MiB.
//     2. PROMPTS times: a real hook on the far machine waits at a turn's end; once its prompt is
//        in the near inbox, the "app" renames its answer into place; prints p50, p99 and max of
//        the time from that rename to the far hook's exit; then the same with the hook on this
//        machine, without the relay (what the relay adds is the difference).
//     Prompts come one every 120 ms: a far machine may make the relay write at most ten records
//     a second (after a burst), and a measurement of a throttled record would time the bound.
//     3. Both relay processes idle for IDLE_SECONDS (default 60): prints the CPU time each used
//        (per minute), its wake-ups (voluntary context switches per minute) and its resident
//        memory now and at its peak.
// Needs root (unshare, nsenter). Uses /tmp/voxbell-agent of this machine for the near side's
// files, like the relay; everything else lives in a fresh temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeRenamed(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, path);
}

// Starts `argv` with `env` added; standard input from `input` (a pipe written whole), standard
// output to `out` (a file; "" for /dev/null), standard error to `err`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& input, const std::string& out, const std::string& err) {
  int in[2];
  if (::pipe(in) != 0) std::exit(1);
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, in[0], 0);
  posix_spawn_file_actions_addclose(&a, in[1]);
  posix_spawn_file_actions_addopen(&a, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&a, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &a, nullptr, args.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&a);
  ::close(in[0]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::exit(1);
  ::close(in[1]);
  return pid;
}

// Waits for the next ".json" moved into the watched inbox; returns its name and when it came.
struct Arrival {
  std::string name;
  Clock::time_point at;
};

Arrival nextRecord(int queue, int limitMs = 20000) {
  alignas(struct inotify_event) char buffer[8192];
  auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < deadline) {
    struct pollfd p = {queue, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto at = Clock::now();
    ssize_t n = ::read(queue, buffer, sizeof buffer);
    for (ssize_t off = 0; off < n;) {
      auto* e = reinterpret_cast<const struct inotify_event*>(buffer + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      std::string name = e->len > 0 ? e->name : "";
      if (name.size() > 5 && name.substr(name.size() - 5) == ".json") return {name, at};
    }
  }
  std::fprintf(stderr, "relay_bench: no record came\n");
  std::exit(1);
}

std::string field(const std::string& json, const std::string& key) {
  std::string tag = "\"" + key + "\":\"";
  size_t at = json.find(tag);
  if (at == std::string::npos) return {};
  size_t end = json.find('"', at + tag.size());
  std::string raw = json.substr(at + tag.size(), end - at - tag.size());
  std::string out;
  for (char c : raw) {
    if (c != '\\') out += c;  // only "\/" occurs in the paths read here
  }
  return out;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&ms](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%-44s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu)\n", what, at(0.5), at(0.99),
              ms.back(), ms.size());
}

struct Usage {
  double cpuSeconds = 0;
  long wakeups = 0;
  long rssKiB = 0;
  long peakKiB = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long utime = 0, stime = 0;
  fields >> utime >> stime;
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    auto value = [&line] { return std::atol(line.c_str() + line.find(':') + 1); };
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = value();
    if (line.rfind("VmHWM:", 0) == 0) u.peakKiB = value();
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = value();
  }
  return u;
}

constexpr std::chrono::milliseconds kPace{120};

struct Machines {
  std::string work, far, near, log;
  pid_t holder = -1, relay = -1;
  std::vector<std::string> enter, nearEnv;
  int nearInbox = -1;
};

void setUp(Machines& m, const std::string& bin) {
  char tmpl[] = "/tmp/voxbell-relay-bench-XXXXXX";
  m.work = ::mkdtemp(tmpl);
  m.far = m.work + "/far";
  m.near = m.work + "/near";
  fs::create_directories(m.far + "/tmp/bin");
  fs::create_directories(m.far + "/home/.local/share/voxbell/agent/inbox");
  fs::create_directories(m.near + "/data/voxbell/agent/inbox");
  for (const char* p : {"voxbell-hook", "voxbell-relay"}) {
    fs::copy_file(bin + "/" + p, m.far + "/tmp/bin/" + p);
  }
  m.holder = spawn({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind '" + m.far + "/home' /root && mount --bind '" + m.far +
                        "/tmp' /tmp && touch /tmp/up && exec sleep 100000"},
                   {}, "", "", "/dev/null");
  while (!fs::exists(m.far + "/tmp/up")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m.enter = {"/usr/bin/nsenter",
             "-t",
             std::to_string(m.holder),
             "-m",
             "--",
             "/usr/bin/env",
             "-u",
             "XDG_DATA_HOME",
             "-u",
             "DISPLAY",
             "-u",
             "WAYLAND_DISPLAY",
             "HOME=/root",
             "VOXBELL_SCHEME=-"};
  m.nearEnv = {"HOME=" + m.near, "XDG_DATA_HOME=" + m.near + "/data", "VOXBELL_SCHEME=-"};
  m.nearInbox = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(m.nearInbox, (m.near + "/data/voxbell/agent/inbox").c_str(), IN_MOVED_TO);
  std::vector<std::string> relay = {
      bin + "/voxbell-relay",   "--name", "bench-" + std::to_string(::getpid()), "--serve-with",
      "/tmp/bin/voxbell-relay", "--"};
  relay.insert(relay.end(), m.enter.begin(), m.enter.end());
  m.log = m.work + "/relay.log";
  m.relay = spawn(relay, m.nearEnv, "", "", m.log);
  while (readText(m.log).find("connected (far side") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// 1. A record put into the far inbox, until its twin is in the near inbox; its message file holds
// `messageBytes` of text.
void recordLatency(Machines& m, int prompts, size_t messageBytes, const char* what) {
  std::vector<double> ms;
  std::string farInbox = m.far + "/home/.local/share/voxbell/agent/inbox";
  std::string farScratch = m.far + "/tmp/voxbell-agent";
  for (int i = 0; i < prompts; ++i) {
    std::this_thread::sleep_for(kPace);
    std::string sid = "bench-record-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    std::string base = "/tmp/voxbell-agent/" + sid + "-stop";
    std::string message = "The work is done. ";
    while (message.size() < messageBytes) message += message;
    writeRenamed(farScratch + "/" + sid + "-stop-message.txt", message.substr(0, messageBytes));
    std::string record = R"({"agent":"claude-code","branch":"main","cwd":"\/root","hookPid":)" +
                         std::to_string(::getpid()) + R"(,"kind":"update","messageFile":")" + base +
                         R"(-message.txt","project":"root","requestId":")" + sid +
                         R"(-stop","responseFile":")" + base + R"(-response.txt","sessionId":")" +
                         sid + R"(","status":"completed","summary":"Task complete","title":""})";
    auto sent = Clock::now();
    writeRenamed(farInbox + "/" + sid + ".json", record);
    Arrival got = nextRecord(m.nearInbox);
    ms.push_back(std::chrono::duration<double, std::milli>(got.at - sent).count());
    fs::remove(m.near + "/data/voxbell/agent/inbox/" + got.name);
    // Withdrawn again, so that the far side holds nothing between the measurements.
    writeRenamed(farInbox + "/" + sid + "-dismiss.json",
                 R"({"kind":"dismiss","sessionId":")" + sid + "\"}");
    fs::remove(m.near + "/data/voxbell/agent/inbox/" + nextRecord(m.nearInbox).name);
  }
  report(what, ms);
}

// 2. The app's answer renamed into place, until the hook that waited for it has ended: on the far
// machine (through the relay), or on this one (`bin` given: its hook, without the relay).
void answerLatency(Machines& m, int prompts, const std::string& bin = "") {
  std::vector<double> ms;
  for (int i = 0; i < prompts; ++i) {
    std::this_thread::sleep_for(kPace);
    std::string sid = "bench-answer-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    std::vector<std::string> hook = m.enter;
    hook.push_back("/tmp/bin/voxbell-hook");
    if (!bin.empty()) hook = {bin + "/voxbell-hook"};
    std::string event = R"({"hook_event_name":"Stop","session_id":")" + sid + R"(","cwd":")" +
                        (bin.empty() ? "/root" : m.near) + R"(","last_assistant_message":"Done."})";
    std::string out = m.work + "/decision";
    pid_t pid =
        spawn(hook, bin.empty() ? std::vector<std::string>{} : m.nearEnv, event, out, "/dev/null");
    Arrival got = nextRecord(m.nearInbox);
    std::string path = m.near + "/data/voxbell/agent/inbox/" + got.name;
    std::string response = field(readText(path), "responseFile");
    fs::remove(path);
    auto answered = Clock::now();
    writeRenamed(response, "Carry on.");
    int status = 0;
    ::waitpid(pid, &status, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - answered).count());
    if (readText(out) != R"({"decision":"block","reason":"Carry on."})") {
      std::fprintf(stderr, "relay_bench: the far hook printed %s\n", readText(out).c_str());
      std::exit(1);
    }
  }
  report(bin.empty() ? "near answer -> far hook exit" : "the same, a hook here without the relay",
         ms);
}

void idle(Machines& m, int seconds) {
  std::string children = readText("/proc/" + std::to_string(m.relay) + "/task/" +
                                  std::to_string(m.relay) + "/children");
  pid_t far = std::atoi(children.c_str());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Usage nearBefore = usageOf(m.relay), farBefore = usageOf(far);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Usage nearAfter = usageOf(m.relay), farAfter = usageOf(far);
  double perMinute = 60.0 / seconds;
  for (auto [name, before, after] :
       {std::tuple{"near side (voxbell-relay -- ...)", nearBefore, nearAfter},
        std::tuple{"far side (voxbell-relay --serve)", farBefore, farAfter}}) {
    std::printf("%-34s idle %d s: CPU %.1f ms/min, %.0f wake-ups/min; RSS %ld KiB (peak %ld KiB)\n",
                name, seconds, (after.cpuSeconds - before.cpuSeconds) * 1000 * perMinute,
                static_cast<double>(after.wakeups - before.wakeups) * perMinute, after.rssKiB,
                after.peakKiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: relay_bench BIN_DIR PROMPTS [IDLE_SECONDS]\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "relay_bench: needs root (a private mount namespace)\n");
    return 2;
  }
  Machines m;
  setUp(m, argv[1]);
  int prompts = std::atoi(argv[2]);
  recordLatency(m, prompts, 18, "far inbox record -> near inbox record");
  recordLatency(m, std::max(1, prompts / 10), size_t{1} << 20, "the same with a message of 1 MiB");
  answerLatency(m, prompts);
  answerLatency(m, prompts, argv[1]);
  idle(m, argc > 3 ? std::atoi(argv[3]) : 60);
  ::kill(m.relay, SIGINT);
  ::waitpid(m.relay, nullptr, 0);
  ::kill(m.holder, SIGKILL);
  ::waitpid(m.holder, nullptr, 0);
  std::error_code ec;
  fs::remove_all(m.work, ec);
  return 0;
}
