#include "context/git.h"

#include <optional>
#include <string_view>
#include <utility>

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

namespace {

constexpr std::string_view kBranchPrefix = "refs/heads/";

// One git for the usual case, the top level and the full name of what HEAD points to together:
// each git costs about as much as the rest of a prompt's preparation.
platform::CapturingChild startProjectGit(const std::string& cwd) {
  // A child that never ends must not take the run's lines with it.
  hook::flushLog();
  return platform::CapturingChild::start(
      "/usr/bin/git", {"-C", cwd, "rev-parse", "--show-toplevel", "--symbolic-full-name", "HEAD"});
}

// What that git answered. Nullopt when the answer is not plain (a branch without a commit yet,
// output that is not UTF-8): then the two separate questions decide.
std::optional<ProjectInfo> projectInfoAtOnce(platform::CapturingChild& git, bool& isRepository) {
  auto run = git.finish();
  // The top level is printed first, so a git that printed nothing knows no repository here.
  isRepository = run && !run->output.empty();
  if (!isRepository || !run->succeeded || !text::isValidUtf8(run->output)) return std::nullopt;
  std::string_view out = text::trimWhitespaceAndNewlines(run->output);
  size_t lastLine = out.rfind('\n');
  if (lastLine == std::string_view::npos) return std::nullopt;
  std::string_view root = text::trimWhitespaceAndNewlines(out.substr(0, lastLine));
  std::string_view head = out.substr(lastLine + 1);
  if (root.empty()) return std::nullopt;
  // A detached head is named "HEAD": no branch, as `git branch --show-current` says.
  std::string branch = head.starts_with(kBranchPrefix)
                           ? std::string(head.substr(kBranchPrefix.size()))
                           : std::string();
  return ProjectInfo{lastPathComponent(std::string(root)), branch};
}

}  // namespace

ProjectInfoQuery::ProjectInfoQuery(std::string cwd) : cwd_(std::move(cwd)) {
  if (!cwd_.empty()) git_ = startProjectGit(cwd_);
}

ProjectInfo ProjectInfoQuery::result() {
  if (cwd_.empty()) return {};
  bool isRepository = false;
  if (auto info = projectInfoAtOnce(git_, isRepository)) return *info;
  if (!isRepository) return {lastPathComponent(cwd_), ""};
  std::string root = getGitRepoRoot(cwd_);
  if (root.empty()) return {lastPathComponent(cwd_), ""};
  return {lastPathComponent(root), getGitBranch(root)};
}

ProjectInfo getProjectInfo(const std::string& cwd) { return ProjectInfoQuery(cwd).result(); }

std::string lastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? std::string() : std::string("/");
  size_t slash = path.rfind('/', end - 1);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace voxbell::context
