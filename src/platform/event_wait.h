// One blocking wait for whatever may end a prompt: entries of a directory written, a file
// appended to, a process ending, a termination signal, or a time-out. Linux uses inotify and a
// pidfd, macOS a kqueue; what either cannot tell is reported more coarsely, never lost.
#pragma once

#include <string>
#include <vector>

namespace voxbell::platform {

struct WatchSpec {
  std::string directory;             // its entries; "" for none
  std::vector<std::string> entries;  // the entries of interest (where names are told)
  std::string file;                  // appended to, truncated, replaced or removed; "" for none
  int processId = 0;                 // its exit; 0 for none
};

// What ended one wait. Entry names are reported where the system tells them (Linux); otherwise
// `directoryChanged` says that some entry may have changed.
struct WatchEvents {
  bool timedOut = false;
  bool signalled = false;  // caughtTerminationSignal() tells which
  bool processExited = false;
  bool fileChanged = false;
  bool directoryChanged = false;
  std::vector<std::string> wholeEntries;    // written and closed, or moved in: complete
  std::vector<std::string> changedEntries;  // created or written to, perhaps still being written
};

// The kernel objects of a watch, released when it ends. Each part of the watch that the system
// refuses is simply not watched (the caller's own schedule of checks still covers it).
class EventWait {
 public:
  explicit EventWait(const WatchSpec& spec);
  ~EventWait();
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  [[nodiscard]] bool watchesDirectory() const { return directoryWatched_; }
  [[nodiscard]] bool watchesFile() const { return fileWatched_; }
  [[nodiscard]] bool watchesProcess() const { return processWatched_; }

  // Blocks until something watched happens, a termination signal arrives (or has arrived) or
  // `timeoutNs` have passed. Never fails: a broken watch is reported as a time-out.
  [[nodiscard]] WatchEvents wait(long long timeoutNs);

 private:
#ifdef __APPLE__
  int queue_ = -1;        // kqueue
  int directoryFd_ = -1;  // opened for events only
  int fileFd_ = -1;
#else
  int queue_ = -1;    // inotify
  int process_ = -1;  // pidfd
  int directoryWatch_ = -1;
  int fileWatch_ = -1;
#endif
  std::vector<std::string> entries_;
  bool directoryWatched_ = false;
  bool fileWatched_ = false;
  bool processWatched_ = false;
};

}  // namespace voxbell::platform
