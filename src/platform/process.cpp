/*
 * Starts child processes with posix_spawn and gathers what they leave: output, an exit status or
 * just the fact that they ended. Where a pipe is used, the child's end is closed here after the
 * spawn, so that end-of-file or an error can show when the other side goes. Captured children are
 * read to the end and then waited for; piped ones go to the caller, who ends them through
 * endChild; an exit watcher runs on with a pipe end held open here as the sign of life. A pid can
 * be waited for successfully once, so CapturingChild and endChild swap theirs for -1 as they take
 * it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/system.h"

// Declared by no header on macOS.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace voxbell::platform {

namespace {

// The hook ignores SIGPIPE and catches termination signals; children start with the defaults.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without SIGPIPE here a child writing to a
    // closed pipe would get an error instead of being ended.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal mask is inherited too: a child started while SIGTERM is blocked would not react
    // to endChild's request.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two sets above take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The array points into `program` and `args`, so both must stay alive and unchanged until the
// spawn returns. For "/bin/ls" with {"-l"} it holds three entries: the program, "-l" and the
// closing null, hence the size plus 2.
std::vector<char*> argvFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A pipe whose ends are closed in children (macOS has no pipe2; the hook has one thread, so no
// other thread can start a child between the two calls).
bool closeOnExecPipe(int fds[2]) {
#ifdef __APPLE__
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

// Gives the raw wait status, to be taken apart with WIFEXITED or statusOf, or -1 when waitpid
// fails, as for a child already waited for.
int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Reads the child's output to its end (so a chatty child can never block on a full pipe), then
// waits for it.
ChildOutput drainAndWait(pid_t pid, int outFd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(outFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of output, keeping what came so far. The end comes
    // once every copy of the writing end is closed, so a grandchild that inherited it prolongs the
    // wait.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(outFd);
  int status = waitForChild(pid);
  return ChildOutput{std::move(out), status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

namespace {

// With a null `input` the child shares this process's standard input; an empty string still gives
// it a pipe, which ends at once.
std::optional<ChildOutput> capture(const std::string& program, const std::vector<std::string>& args,
                                   const std::string* input) {
  int fds[2];
  if (!closeOnExecPipe(fds)) return std::nullopt;
  int in[2] = {-1, -1};
  if (input != nullptr && !closeOnExecPipe(in)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  SpawnSetup setup;
  // dup2 leaves the copy without close-on-exec, so the child keeps its standard output while the
  // original descriptors vanish at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (input != nullptr) posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[1]);
  // Closing the writing end is what ends the child's input. A child that reads to the end would
  // otherwise wait for more while this process waits for its output.
  if (input != nullptr) {
    ::close(in[0]);
    // Small enough for the pipe's buffer: written whole before the output is read.
    if (rc == 0) std::ignore = ::write(in[1], input->data(), input->size());
    ::close(in[1]);
  }
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  return drainAndWait(pid, fds[0]);
}

std::optional<std::string> outputOfSuccess(std::optional<ChildOutput> run) {
  if (!run || !run->succeeded) return std::nullopt;
  return std::move(run->output);
}

}  // namespace

// Returns as soon as the child runs. Nothing reads the pipe until finish, so a child that fills it
// pauses there until then.
CapturingChild CapturingChild::start(const std::string& program,
                                     const std::vector<std::string>& args) {
  int fds[2];
  if (!closeOnExecPipe(fds)) return {};
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  CapturingChild child;
  child.pid_ = pid;
  child.outFd_ = fds[0];
  return child;
}

CapturingChild::CapturingChild(CapturingChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), outFd_(std::exchange(other.outFd_, -1)) {}

CapturingChild& CapturingChild::operator=(CapturingChild&& other) noexcept {
  if (this != &other) {
    // The child held so far is waited for first, so an assignment can block until that one ends.
    std::ignore = finish();
    pid_ = std::exchange(other.pid_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
  }
  return *this;
}

CapturingChild::~CapturingChild() { std::ignore = finish(); }

std::optional<ChildOutput> CapturingChild::finish() {
  if (pid_ < 0) return std::nullopt;
  // Both members are cleared before the wait, so a second finish, or the destructor after it,
  // finds nothing to do.
  ChildOutput out = drainAndWait(std::exchange(pid_, -1), std::exchange(outFd_, -1));
  return out;
}

std::optional<std::string> runCapturingOutput(const std::string& program,
                                              const std::vector<std::string>& args) {
  return outputOfSuccess(capture(program, args, nullptr));
}

std::optional<std::string> runCapturingOutput(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& input) {
  return outputOfSuccess(capture(program, args, &input));
}

namespace {

// This very program: by its name (which `ps` shows), or, when its file has been replaced since it
// started, through the system's link to what runs.
std::string thisProgram() {
  std::string path = executablePath();
#ifdef __APPLE__
  return path;
#else
  // Linux adds this ending to the link's target once the running file is unlinked; that path can
  // no longer be started, but the link can.
  return path.empty() || path.ends_with(" (deleted)") ? "/proc/self/exe" : path;
#endif
}

}  // namespace

ExitWatcher ExitWatcher::start(const std::vector<std::string>& args) {
  ExitWatcher watcher;
  int fds[2];
  if (!closeOnExecPipe(fds)) return watcher;
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  short flags = 0;
  posix_spawnattr_getflags(&setup.attr, &flags);
  // Setting flags replaces them all, so the signal flags from SpawnSetup are read back and kept.
  flags |= POSIX_SPAWN_SETSID;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only the three set up above stay open
#else
  // File actions run in the order added: the pipe is already copied to standard input when
  // everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
  posix_spawnattr_setflags(&setup.attr, flags);
  std::string program = thisProgram();
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return watcher;
  }
  watcher.pid_ = pid;
  watcher.settleFd_ = fds[1];
  return watcher;
}

ExitWatcher::ExitWatcher(ExitWatcher&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), settleFd_(std::exchange(other.settleFd_, -1)) {}

ExitWatcher& ExitWatcher::operator=(ExitWatcher&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    settleFd_ = std::exchange(other.settleFd_, -1);
  }
  return *this;
}

void ExitWatcher::release() {
  if (settleFd_ < 0) return;
  // The byte must go before the close: it makes starterSettled's read return 1 (true), where a
  // bare close gives 0 (false). pid_ is kept, so the caller can still wait for the watcher.
  std::ignore = writeAll(settleFd_, "s");
  ::close(settleFd_);
  settleFd_ = -1;
}

bool ExitWatcher::ended() {
  if (settleFd_ < 0) return false;
  // The watcher holds the pipe's only reading end: once it is gone, the writing end reports an
  // error at once.
  pollfd fd{settleFd_, 0, 0};
  // No events are asked for, since errors and hang-ups are reported regardless; the zero timeout
  // makes this a mere look. A failed poll counts as still running.
  if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLERR | POLLHUP)) == 0) return false;
  ::close(settleFd_);
  settleFd_ = -1;
  return true;
}

bool starterSettled() {
  char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;  // a read error tells nothing: nothing is done then
  }
}

bool runQuietly(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = argvFor(program, args);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) !=
      0) {
    return false;
  }
  // The status is dropped, but without the wait the ended child would stay in the process table.
  waitForChild(pid);
  return true;
}

std::string findOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The comparison includes the size so that a trailing empty entry counts. With "/bin:" the first
  // round takes "/bin" and sets start to 5, the size; the second finds an empty entry, tries ".",
  // and start becomes 6.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder, as the shell takes it.
    std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

void closeBoth(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

std::optional<PipedChild> startPiped(const std::vector<std::string>& argv, std::string* error) {
  std::string program = argv.empty() ? std::string() : findOnPath(argv[0]);
  if (program.empty()) {
    if (error) *error = (argv.empty() ? std::string("no command") : argv[0]) + ": not found";
    return std::nullopt;
  }
  int in[2], out[2];
  if (!closeOnExecPipe(in)) return std::nullopt;
  if (!closeOnExecPipe(out)) {
    closeBoth(in);
    return std::nullopt;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  // argvFor puts the program first itself, so argv[0] is left out here. The child sees the name as
  // the caller gave it, while the spawn uses the path found.
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  auto cargv = argvFor(argv[0], args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, cargv.data(), environ);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    // posix_spawn returns its error number, so the message comes from rc, not errno.
    if (error) *error = program + ": " + std::strerror(rc);
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  // Only this process's ends are non-blocking: a pipe's two ends have separate status flags, so
  // the child's streams still block.
  return PipedChild{static_cast<int>(pid), in[1], out[0]};
}

namespace {

// A child ended by SIGTERM (15) gives 143, by SIGKILL (9) 137. A child that exits with 143 itself
// looks the same.
int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Getting a status also reaps the child: a later call for the same pid gives -1, so the first
// answer must be kept.
std::optional<int> childEnded(int pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return std::nullopt;
  return rc < 0 ? -1 : statusOf(status);
}

int endChild(PipedChild& child, long graceMs, long patienceMs) {
  for (int* fd : {&child.input, &child.output}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // To kill, 0 or -1 would mean a whole group or every process it may signal. This also makes a
  // second call return -1.
  if (child.pid <= 0) return -1;
  int pid = std::exchange(child.pid, -1);
  // Looks about every 10 ms: a patience of 25 gives looks at 0, 10 and 20, then the one after the
  // loop, which is the sole look when patience is 0.
  for (long waited = 0; waited < patienceMs; waited += 10) {
    if (auto done = childEnded(pid)) return *done;
    ::usleep(10000);
  }
  if (auto done = childEnded(pid)) return *done;
  ::kill(pid, SIGTERM);
  for (long waited = 0; waited < graceMs; waited += 10) {
    if (auto done = childEnded(pid)) return *done;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait will do. A child that ended during the last sleep
  // still reports its own status.
  int status = waitForChild(pid);
  return status < 0 ? -1 : statusOf(status);
}

// Signal 0 only checks; EPERM means the process exists but belongs to someone else. An ended child
// not yet waited for still counts as alive.
bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// True means the signal was sent, not that the process has ended.
bool askToEnd(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

}  // namespace voxbell::platform
