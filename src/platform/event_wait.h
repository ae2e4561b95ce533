// One blocking wait for whatever may end a prompt: named entries of a directory created, moved in
// or written, a file appended to, processes ending, a child of this process ending, a termination
// signal, or a time-out. Linux uses inotify and pidfds, macOS a kqueue; what either cannot tell
// is reported more coarsely, never lost. Writes to other entries of the directory (another hook's
// log lines) do not wake it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace voxbell::platform {

struct WatchSpec {
  int directory = -1;                // an open directory (its descriptor), -1 for none
  std::vector<std::string> entries;  // its entries of interest
  // Each appended to, truncated, replaced or removed, or created under its name when missing.
  std::vector<std::string> files;
  std::vector<int> processes;  // their exits
};

// What ended one wait. Entry names are reported where the system tells them (Linux); otherwise
// `directoryChanged` says that some entry may have changed. The directory itself removed or moved
// away is reported as `directoryChanged` too.
struct WatchEvents {
  bool timedOut = false;
  bool signalled = false;      // caughtTerminationSignal() tells which
  bool processExited = false;  // one of WatchSpec::processes
  bool childExited = false;    // a child watched through watchChild (reported once)
  bool fileChanged = false;
  bool directoryChanged = false;
  std::vector<std::string> wholeEntries;    // written and closed, or moved in: complete
  std::vector<std::string> changedEntries;  // created or written to, perhaps still being written
};

// The kernel objects of a watch, released when it ends. Each part of the watch that the system
// refuses is simply not watched (the caller's own schedule of checks still covers it). Blocks
// the termination signals except while it waits, so that one arriving between a check and the
// wait still cuts the wait short.
class EventWait {
 public:
  explicit EventWait(const WatchSpec& spec);
  ~EventWait();
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  [[nodiscard]] bool watchesDirectory() const { return directoryWatched_; }
  [[nodiscard]] bool watchesFiles() const { return filesWatched_; }
  [[nodiscard]] bool watchesProcesses() const { return processesWatched_; }
  // What the system refused, for the log ("no inotify instance (Too many open files)"); "" when
  // everything asked for is watched.
  [[nodiscard]] const std::string& shortfall() const { return shortfall_; }

  // Also watches the end of child process `pid` of this process, one started after the watch was
  // set up, reported once as `childExited`. False when the system refuses it: its end is then
  // not reported.
  [[nodiscard]] bool watchChild(int pid);

  // Blocks until something watched happens, a termination signal arrives (or has arrived) or
  // `timeoutNs` have passed. Never fails: a broken watch is reported as a time-out.
  [[nodiscard]] WatchEvents wait(long long timeoutNs);

 private:
  // Watches the entry's file itself, for writes in place.
  void watchEntry(const std::string& name);
  // Takes what the system reported about the directory (Linux: every inotify event; macOS: names
  // came or went, so the entries' files are watched anew).
  void readQueue(WatchEvents& events);

  void noteShortfall(const std::string& what);
  // Ends the watch of a child whose end was reported (`watch`: its pidfd, or its process id).
  void forgetChild(int watch);
  // Watches a followed file itself, and its folder for the name coming in; false when neither.
  bool watchFile(size_t index);
  // Takes an event of a followed file's watches (`gone`: that watch ended): true when it
  // concerns one.
  bool fileEvent(int watch, const char* name, bool gone, WatchEvents& events);

  struct FollowedFile {
    std::string path;
    std::string name;  // in its folder
    int watch = -1;    // the file's (inotify watch, or event descriptor)
    int folder = -1;   // its folder's, for the name coming in
  };

  int directory_ = -1;
  std::vector<std::string> entries_;
  int queue_ = -1;  // inotify, or the kqueue
  std::vector<int> processFds_;
  std::vector<int> children_;  // children watched: pidfds (Linux), process ids (macOS)
  int directoryWatch_ = -1;    // inotify watch, or the directory's event descriptor
  std::vector<FollowedFile> files_;
  std::map<int, std::string> entryWatches_;  // watch (or event descriptor) -> entry name
  bool directoryWatched_ = false;
  bool filesWatched_ = false;
  bool processesWatched_ = false;
  std::string shortfall_;
};

}  // namespace voxbell::platform
