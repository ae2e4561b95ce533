// Project name and branch of a working directory, asked of git.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace voxbell::context {

struct ProjectInfo {
  std::string projectName;
  std::string gitBranch;
};

// Runs /usr/bin/git -C `at` with `args`. Returns its standard output trimmed of Unicode white
// space and newlines, or the empty string when git cannot start, fails, or prints invalid UTF-8.
[[nodiscard]] std::string runGit(const std::vector<std::string>& args, const std::string& at);

// The repository's top-level directory, or empty.
[[nodiscard]] std::string getGitRepoRoot(const std::string& at);

// The checked-out branch, or empty (detached head, no repository).
[[nodiscard]] std::string getGitBranch(const std::string& at);

// The repository's (else the directory's own) last path component and the branch; both empty for
// an empty `cwd`, without running git. Usually one git run (top level and HEAD together); a
// branch without commits, or an answer that is not plain, is asked the two questions apart.
[[nodiscard]] ProjectInfo getProjectInfo(const std::string& cwd);

// getProjectInfo started at once and finished when asked: git runs while the caller reads the
// transcript. The result is the same as getProjectInfo's.
class ProjectInfoQuery {
 public:
  explicit ProjectInfoQuery(std::string cwd);
  [[nodiscard]] ProjectInfo result();

 private:
  std::string cwd_;
  platform::CapturingChild git_;
};

// The part after the last slash, trailing slashes ignored; "/" for the root; the path itself when
// it has no slash.
[[nodiscard]] std::string lastPathComponent(const std::string& path);

}  // namespace voxbell::context
