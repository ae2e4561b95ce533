// Helpers the benchmarks share: the median of timings, and `wc -l` of a file as the baseline.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace voxbell::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `wc -l FILE` (output discarded) and returns how long it took, in seconds.
inline double wcLines(const std::string& file) {
  auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "/usr/bin/wc";
  std::string lines = "-l";
  std::string path = file;
  char* argv[] = {program.data(), lines.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &a, nullptr, argv, environ) == 0) {
    waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&a);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace voxbell::bench
