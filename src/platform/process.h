// Child processes started by absolute path, without a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace voxbell::platform {

// Starts `program` (an absolute path) with `args`, standard error to the null device, standard
// output captured through a pipe, and waits for it. Returns the captured output when the child
// exited with status 0; nullopt when it could not be started or failed.
[[nodiscard]] std::optional<std::string> runCapturingOutput(const std::string& program,
                                                            const std::vector<std::string>& args);

struct ChildOutput {
  std::string output;  // all the child wrote to its standard output
  bool succeeded;      // it exited with status 0
};

// A child started as by runCapturingOutput, not yet waited for: the caller does other work while
// it runs, and its output comes whatever its exit status. Its end is waited for (and its output
// dropped) when the handle ends unfinished.
class CapturingChild {
 public:
  CapturingChild() = default;
  // Starts `program` with `args`; not started (finish gives nullopt) when it cannot be.
  static CapturingChild start(const std::string& program, const std::vector<std::string>& args);
  CapturingChild(CapturingChild&& other) noexcept;
  CapturingChild& operator=(CapturingChild&& other) noexcept;
  CapturingChild(const CapturingChild&) = delete;
  CapturingChild& operator=(const CapturingChild&) = delete;
  ~CapturingChild();
  // Reads its output to the end and waits for it; nullopt when it was never started.
  [[nodiscard]] std::optional<ChildOutput> finish();

 private:
  int pid_ = -1;
  int outFd_ = -1;
};

// Like runCapturingOutput, with `input` (at most a few kilobytes) on the child's standard input.
[[nodiscard]] std::optional<std::string> runCapturingOutput(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const std::string& input);

// Starts `program` with `args`, standard output and error to the null device, and waits for it.
// Returns false when it could not be started; its exit status is not looked at.
bool runQuietly(const std::string& program, const std::vector<std::string>& args);

// A child process that speaks through two pipes: `input` is its standard input (ours to write),
// `output` its standard output (ours to read). Both descriptors are non-blocking and closed in
// other children.
struct PipedChild {
  int pid = -1;
  int input = -1;
  int output = -1;
};

// The absolute path of `name` on $PATH (or `name` itself when it holds a slash); empty when no
// executable file of that name is found.
[[nodiscard]] std::string findOnPath(const std::string& name);

// Starts `argv` (argv[0] looked up on $PATH) with pipes on its standard input and output, its
// standard error shared with this process. Returns nullopt (with `error` set when given) when it
// cannot be started.
[[nodiscard]] std::optional<PipedChild> startPiped(const std::vector<std::string>& argv,
                                                   std::string* error = nullptr);

// Closes the child's pipes, waits up to `patienceMs` for it to end by itself (a child that has
// closed its output is about to: its own exit status is the one that tells why), then asks it to
// end (SIGTERM), and after `graceMs` without an end makes it (SIGKILL). Returns its exit status,
// 128 + the signal that ended it, or -1 when it cannot be waited for.
int endChild(PipedChild& child, long graceMs, long patienceMs = 0);

// The exit status (or 128 + signal) of child `pid` when it has ended, nullopt while it runs.
[[nodiscard]] std::optional<int> childEnded(int pid);

// A process that outlives this one to act should this one end without saying it has settled:
// this program again, with `args`, in a session of its own (a signal to this process group does
// not reach it), its standard input the read end of a pipe whose write end only this process
// holds, its output and error the null device, every other descriptor closed (so nobody who
// reads this process's output waits for it). Nobody waits for it: once this process has ended
// it is reaped by the system.
class ExitWatcher {
 public:
  ExitWatcher() = default;
  // Starts it; not started (release does nothing) when it cannot be.
  static ExitWatcher start(const std::vector<std::string>& args);
  ExitWatcher(ExitWatcher&& other) noexcept;
  ExitWatcher& operator=(ExitWatcher&& other) noexcept;
  ExitWatcher(const ExitWatcher&) = delete;
  ExitWatcher& operator=(const ExitWatcher&) = delete;
  // Leaves the pipe open: this process's end, however it comes, is what the watcher waits for.
  ~ExitWatcher() = default;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] int pid() const { return pid_; }
  // Tells the watcher that this process has settled: it ends without acting.
  void release();
  // True once the watcher has ended (killed: it ends on its own only after this process has);
  // its pipe is then closed, and waiting for it is left to the caller (childEnded), who may start
  // its successor first. False while it runs, and once released.
  [[nodiscard]] bool ended();

 private:
  int pid_ = -1;
  int settleFd_ = -1;
};

// In the watcher: blocks until the process that started it settles (true) or ends without a
// word (false: its end of standard input closed with nothing written).
[[nodiscard]] bool starterSettled();

// True while a process with this id exists (ours or another user's).
[[nodiscard]] bool processAlive(int pid);

// Asks process `pid` to end (SIGTERM). Returns false when it cannot be signalled.
bool askToEnd(int pid);

}  // namespace voxbell::platform
