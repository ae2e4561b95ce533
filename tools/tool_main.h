// The tools' main: their work in `run`, and no exception ever let out of the program.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace voxbell::tools {

// Runs `run` on the command-line arguments (without the program name); an exception that
// escapes it is reported on standard error, and the status is 1.
inline int guardedMain(const char* name, int argc, char** argv,
                       int (*run)(const std::vector<std::string>& args)) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unexpected failure\n", name);
  }
  return 1;
}

}  // namespace voxbell::tools
