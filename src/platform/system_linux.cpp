// Linux: XDG folders, desktop application IDs from process cgroups, xdg-open, libmd.
#include <md5.h>
#include <pwd.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::platform {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// systemd and Flatpak name a launched application's unit after its desktop application ID:
// app-<launcher>-<id>-<random>.scope, app-<launcher>-<id>@<random>.service,
// app-flatpak-<id>-<n>.scope (the launcher part may be missing).
bool unitNamesApplication(std::string_view unit, std::string_view id) {
  if (unit.substr(0, 4) != "app-") return false;
  if (!endsWith(unit, ".scope") && !endsWith(unit, ".service")) return false;
  for (size_t at = unit.find(id, 4); at != std::string_view::npos; at = unit.find(id, at + 1)) {
    if (unit[at - 1] != '-') continue;
    size_t after = at + id.size();
    if (after >= unit.size() || (unit[after] != '-' && unit[after] != '@')) continue;
    // The random tail holds no further dash: "-<random>.scope" or "@<random>.service".
    if (unit.find('-', after + 1) == std::string_view::npos) return true;
  }
  return false;
}

bool cgroupNamesApplication(std::string_view cgroup, const std::vector<std::string>& ids) {
  size_t start = 0;
  while (start < cgroup.size()) {
    size_t end = cgroup.find_first_of("/\n", start);
    if (end == std::string_view::npos) end = cgroup.size();
    std::string_view unit = cgroup.substr(start, end - start);
    for (const auto& id : ids) {
      if (!id.empty() && unitNamesApplication(unit, id)) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string accountHomeDirectory() {
  // The password file read directly: the name-service modules behind getpwuid cannot be loaded
  // into a statically linked program reliably.
  std::string dir;
  if (FILE* file = std::fopen("/etc/passwd", "re")) {
    uid_t me = ::geteuid();
    while (const struct passwd* pw = ::fgetpwent(file)) {
      if (pw->pw_uid == me && pw->pw_dir != nullptr) {
        dir = pw->pw_dir;
        break;
      }
    }
    std::fclose(file);
  }
  return dir;
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string applicationDataDirectory() {
  // The XDG convention ignores a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = homeDirectory();
  if (home.empty()) return {};
  return joinPath(home, ".local/share");
}

namespace {

// The units below `dir` (directories of the cgroup tree, `depth` levels deep at most) that name
// one of `ids` and still hold processes.
bool unitTreeNamesApplication(const std::string& dir, const std::vector<std::string>& ids,
                              int depth) {
  for (const auto& name : listDirectory(dir).value_or(std::vector<std::string>{})) {
    std::string path = joinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool named = std::any_of(ids.begin(), ids.end(), [&name](const std::string& id) {
      return !id.empty() && unitNamesApplication(name, id);
    });
    if (named && !readFile(joinPath(path, "cgroup.procs")).value_or("").empty()) return true;
    if (depth > 1 && unitTreeNamesApplication(path, ids, depth - 1)) return true;
  }
  return false;
}

bool processesNameApplication(const std::vector<std::string>& ids, const std::string& procRoot) {
  auto entries = listDirectory(procRoot);
  if (!entries) return false;
  uid_t me = ::geteuid();
  for (const auto& name : *entries) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string dir = joinPath(procRoot, name);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    auto cgroup = readFile(joinPath(dir, "cgroup"));
    if (cgroup && cgroupNamesApplication(*cgroup, ids)) return true;
  }
  return false;
}

}  // namespace

bool isApplicationRunning(const std::vector<std::string>& ids, const std::string& procRoot,
                          const std::string& cgroupRoot) {
  // Where the user's systemd manager runs the desktop's applications (cgroup v2), each one in a
  // unit of its own in its tree: looking at those few directories costs far less than reading
  // every process's cgroup, whose count grows with the machine.
  std::string uid = std::to_string(::geteuid());
  std::string manager =
      joinPath(cgroupRoot, "user.slice/user-" + uid + ".slice/user@" + uid + ".service");
  struct stat st {};
  if (::stat(manager.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return unitTreeNamesApplication(manager, ids, 3);
  }
  return processesNameApplication(ids, procRoot);
}

namespace {

// The folders of $XDG_DATA_DIRS, or the convention's default when it is unset or empty; relative
// entries are ignored, as the convention says.
std::vector<std::string> dataDirectories() {
  const char* env = std::getenv("XDG_DATA_DIRS");
  std::string dirs = env != nullptr && *env != '\0' ? env : "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && dirs[start] == '/') out.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

ApplicationPresence applicationPresence(const std::vector<std::string>& ids) {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("WAYLAND_DISPLAY") && !set("DISPLAY")) {
    return {false, "no graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set"};
  }
  std::vector<std::string> dirs = dataDirectories();
  if (std::string data = applicationDataDirectory(); !data.empty()) dirs.insert(dirs.begin(), data);
  std::string names;
  for (const auto& id : ids) {
    for (const auto& dir : dirs) {
      if (pathExists(joinPath(dir, "applications/" + id + ".desktop"))) return {true, ""};
    }
    names += (names.empty() ? "" : " or ") + id + ".desktop";
  }
  return {false, "no desktop entry " + names};
}

namespace {

// The fields of /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces and
// parentheses, so it ends at the last ")".
std::optional<std::pair<std::string, int>> nameAndParent(int pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  size_t open = stat->find('(');
  size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::string name = stat->substr(open + 1, close - open - 1);
  int parent = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &parent) != 1) return std::nullopt;
  return std::make_pair(std::move(name), parent);
}

}  // namespace

int parentOf(int pid) {
  auto found = nameAndParent(pid);
  return found ? found->second : 0;
}

std::string processName(int pid) {
  auto found = nameAndParent(pid);
  return found ? found->first : std::string();
}

std::string executableName(int pid) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return processName(pid);
  std::string path(buf, static_cast<size_t>(n));
  // A file replaced while it runs reads "<path> (deleted)".
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return path.substr(path.rfind('/') + 1);
}

const char* urlOpenerPath() { return "/usr/bin/xdg-open"; }

std::string bootId() {
  std::string id = readFile("/proc/sys/kernel/random/boot_id", nullptr, 128).value_or("");
  constexpr const char* kBlank = " \t\r\n";
  size_t first = id.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  return id.substr(first, id.find_last_not_of(kBlank) - first + 1);
}

namespace {

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string md5Hex(std::string_view data) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytesOf(data), data.size());
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &ctx);
  return hexDigits(digest, MD5_DIGEST_LENGTH);
}

std::string sha256Of(std::initializer_list<std::string_view> parts) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  for (std::string_view part : parts) SHA256Update(&ctx, bytesOf(part), part.size());
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &ctx);
  return std::string(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
}

}  // namespace voxbell::platform
