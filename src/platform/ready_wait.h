// One blocking wait for a long-running program that talks through descriptors: some of them
// readable or writable, a directory's entries created, moved in or written and closed, a
// termination signal, or a time-out. Linux uses inotify and ppoll, macOS a kqueue.
#pragma once

#include <string>
#include <vector>

namespace voxbell::platform {

// A descriptor to wait on, and what the wait found it ready for.
struct Readiness {
  int fd = -1;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // also at the end of the stream or on an error: the read tells which
  bool writable = false;  // also when the reader has gone: the write tells
};

struct ReadyEvents {
  bool timedOut = false;
  bool signalled = false;  // caughtTerminationSignal() tells which
  bool directoryChanged = false;
  // Entries the system told were written and closed, or moved in: complete (Linux only).
  std::vector<std::string> wholeEntries;
};

// Watches `directory` ("" for none) while it lives. A directory that cannot be watched is simply
// not watched: the caller's own schedule of checks covers it.
class ReadyWait {
 public:
  explicit ReadyWait(const std::string& directory);
  ~ReadyWait();
  ReadyWait(const ReadyWait&) = delete;
  ReadyWait& operator=(const ReadyWait&) = delete;

  [[nodiscard]] bool watchesDirectory() const { return directoryWatch_ >= 0; }

  // Blocks until one of `fds` is ready as asked (its flags are set), the directory changes, a
  // termination signal arrives (or has arrived) or `timeoutNs` have passed. Never fails: a broken
  // wait is reported as a time-out after sleeping it out.
  [[nodiscard]] ReadyEvents wait(std::vector<Readiness>& fds, long long timeoutNs);

 private:
  void drainQueue(ReadyEvents& events);

  int queue_ = -1;           // inotify, or the kqueue
  int directoryWatch_ = -1;  // inotify watch, or the directory's event descriptor
};

}  // namespace voxbell::platform
