#include "context/git.h"

#include "hook/log.h"
#include "platform/process.h"
#include "text/text.h"

namespace voxbell::context {

std::string runGit(const std::vector<std::string>& args, const std::string& at) {
  // A child that never ends must not take the run's lines with it.
  hook::flushLog();
  std::vector<std::string> argv{"-C", at};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = platform::runCapturingOutput("/usr/bin/git", argv);
  if (!out || !text::isValidUtf8(*out)) return {};
  return std::string(text::trimWhitespaceAndNewlines(*out));
}

std::string getGitRepoRoot(const std::string& at) {
  return runGit({"rev-parse", "--show-toplevel"}, at);
}

std::string getGitBranch(const std::string& at) { return runGit({"branch", "--show-current"}, at); }

ProjectInfo getProjectInfo(const std::string& cwd) {
  if (cwd.empty()) return {};
  std::string root = getGitRepoRoot(cwd);
  if (root.empty()) return {lastPathComponent(cwd), ""};
  return {lastPathComponent(root), getGitBranch(root)};
}

std::string lastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? std::string() : std::string("/");
  size_t slash = path.rfind('/', end - 1);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace voxbell::context
