/*
 * Removes prompt files whose owning process has ended, reading the owner from the file's name.
 * tidyScratchDirectory goes through the whole directory, held back by a marker file's age;
 * replaceKeptFiles lists nothing and follows a per-session register of keys instead. Both depend
 * on the process id standing where the name parsers look for it, so a change in how files are
 * named must be matched here.
 */
#include "bridge/tidy.h"

#include <charconv>
#include <cstddef>
#include <tuple>
#include <vector>

#include "bridge/prompt_files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "text/text.h"

namespace voxbell::bridge {

namespace {

// A register names a few keys: more than this many are two terminals' worth and then some.
constexpr size_t kKeptLimit = 16;
constexpr size_t kRegisterBytes = 4096;

bool isNumber(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id that `digits` spells, whole; nullopt for anything else.
std::optional<int> processIdOf(std::string_view digits) {
  int pid = 0;
  if (!isNumber(digits)) return std::nullopt;
  // The digits check has already ruled out a minus sign, which from_chars would accept; a number
  // too big for int comes back as an error.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// "<anything>-<pid>": a request id, or a key ending in the process id.
std::optional<int> trailingOwner(std::string_view id) {
  // The last dash counts, because the part before it may hold dashes too: "a-b-42" belongs to 42.
  size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return processIdOf(id.substr(dash + 1));
}

// "<name>.tmp-<pid>-<count>".
std::optional<int> temporaryOwner(std::string_view name) {
  constexpr std::string_view kTemporary = ".tmp-";
  // "x.tmp-42-7" belongs to 42; a name with nothing before ".tmp-" has no owner.
  size_t at = name.rfind(kTemporary);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + kTemporary.size());
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !isNumber(rest.substr(dash + 1))) return std::nullopt;
  return processIdOf(rest.substr(0, dash));
}

// The hook that owns a file of the session's replaced prompts: "<replaced>-<pid>-…", or 0 for
// "<replaced>-…" (named so before each turn's end had files of its own); nullopt for any other.
std::optional<int> replacedOwner(std::string_view name, std::string_view replaced) {
  auto file = parsePromptFileName(name);
  // For "s1-stop", the id "s1-stop-42" gives 42, "s1-stop" itself gives 0 and "s1-stopper-42"
  // gives nullopt.
  if (replaced.empty() || !file || !file->id.starts_with(replaced)) return std::nullopt;
  std::string_view rest = file->id.substr(replaced.size());
  if (rest.empty()) return 0;
  if (!rest.starts_with('-')) return std::nullopt;
  return processIdOf(rest.substr(1));
}

bool removable(const platform::Directory& dir, const std::string& name, long long nowNs,
               const TidyScope& scope) {
  if (name == scope.messageName || name == scope.responseName) return false;
  // A replaced prompt's file is settled here without regard to age: a living owner keeps it, and
  // an ended one loses it at once. The grace period below applies to the other files.
  if (auto owner = replacedOwner(name, scope.replaced)) {
    return *owner == 0 || !platform::processAlive(*owner);
  }
  auto owner = fileOwner(name);
  if (!owner || platform::processAlive(*owner)) return false;
  auto stamp = dir.stamp(name);
  return stamp && nowNs - stamp->modifiedNs >= kEndedFilesGraceNs;
}

bool lookIsDue(const platform::Directory& dir, long long nowNs) {
  auto marker = dir.stamp(kTidiedMarkerName);
  if (!marker) return true;
  long long age = nowNs - marker->modifiedNs;
  // A marker up to ten minutes in the future still counts as fresh; one further ahead would
  // otherwise hold off looks until the clock caught up.
  return age >= kTidyIntervalNs || age <= -kTidyIntervalNs;
}

}  // namespace

std::optional<int> fileOwner(std::string_view name) {
  if (auto file = parsePromptFileName(name)) return trailingOwner(file->id);
  return temporaryOwner(name);
}

Tidied tidyScratchDirectory(const platform::Directory& dir, long long nowNs,
                            const TidyScope& scope) {
  Tidied done;
  // The marker is renewed before the listing, so that prompts starting meanwhile find it fresh and
  // don't look as well.
  if (!lookIsDue(dir, nowNs) || !dir.writeFileAtomic(kTidiedMarkerName, "")) return done;
  done.looked = true;
  for (const auto& name : dir.list().value_or(std::vector<std::string>{})) {
    if (done.removed == kTidyBatch || platform::caughtTerminationSignal() != 0) {
      done.more = true;
      break;
    }
    if (removable(dir, name, nowNs, scope) && dir.removeFile(name)) ++done.removed;
  }
  // What is left is the next prompt's to remove, without waiting for the interval.
  if (done.more) dir.removeFile(kTidiedMarkerName);
  return done;
}

void replaceKeptFiles(const platform::Directory& dir, const std::string& sessionId,
                      const std::string& kind, const std::string& key) {
  std::string registerName = sessionId + "-" + kind + "-kept";
  if (!platform::isEntryName(registerName)) return;
  // A register that is missing or can't be read counts as empty, and a new one is written below.
  std::string text = dir.readFile(registerName, nullptr, kRegisterBytes).value_or("");
  std::vector<std::string> inUse;
  for (const std::string& kept : text::splitSkippingEmpty(text, '\n')) {
    auto owner =
        kept.starts_with(kind + "-") ? processIdOf(kept.substr(kind.size() + 1)) : std::nullopt;
    // The prompt's own key is skipped so that its files stay and it is registered once, at the
    // end. A line not of the form "<kind>-<pid>" drops out of the register with its files
    // untouched.
    if (kept == key || !owner) continue;
    if (platform::processAlive(*owner)) {
      inUse.push_back(kept);
      continue;
    }
    for (PromptFile file : {PromptFile::message, PromptFile::response}) {
      dir.removeFile(promptFileName(sessionId + "-" + kept, file));
    }
  }
  // The oldest keys stand first and go first: of 20 in use the last 15 stay, and `key` makes 16.
  // The files of the dropped keys are not removed here.
  if (inUse.size() >= kKeptLimit) {
    inUse.erase(inUse.begin(), inUse.end() - static_cast<std::ptrdiff_t>(kKeptLimit - 1));
  }
  inUse.push_back(key);
  std::string lines;
  for (const auto& k : inUse) lines += k + "\n";
  std::ignore = dir.writeFileAtomic(registerName, lines);
}

}  // namespace voxbell::bridge
