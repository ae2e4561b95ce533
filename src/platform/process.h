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

// Like runCapturingOutput, but the output is returned whatever the exit status; nullopt only when
// the child could not be started.
[[nodiscard]] std::optional<ChildOutput> runCapturingAnyOutput(
    const std::string& program, const std::vector<std::string>& args);

// A child started as by runCapturingAnyOutput, not yet waited for: the caller does other work
// while it runs. Its end is waited for (and its output dropped) when the handle ends unfinished.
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

}  // namespace voxbell::platform
