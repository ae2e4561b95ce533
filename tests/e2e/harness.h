// Drives the real binaries as Claude Code does: an event on standard input, the environment
// chosen per test, standard output and error captured, the exit status checked.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace voxbell::e2e {

// The hook's scratch directory, shared by every test: tests use session ids of their own.
inline constexpr const char* kScratch = "/tmp/voxbell-agent";

// The em dash of the log lines that end a run.
inline constexpr const char* kDash = "\xE2\x80\x94";

struct RunResult {
  int exitStatus = -1;  // the exit code, or 128 + signal
  std::string out;
  std::string err;
  pid_t pid = -1;  // the process run
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::vector<std::string> unsetEnv;
  bool closeStdout = false;  // standard output is a pipe nobody reads
  std::string hookProgram;   // the hook binary to run; empty: the shipped voxbell-hook
  std::string stdoutFile;    // standard output goes to this file instead of a pipe
  bool holdStdin = false;    // standard input is written but left open (closed by finish)
  std::vector<std::string> hookArgs = {};  // the hook's own command line (--agent codex ...)
};

// A started process with its standard input already written and closed.
struct Running {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  bool stdoutClosed = false;
  int inFd = -1;  // open only with holdStdin
};

[[nodiscard]] Running start(const std::vector<std::string>& argv, const std::string& input,
                            const RunOptions& options = {});
// Reads both streams to their end and waits for the process.
[[nodiscard]] RunResult finish(Running& running);
[[nodiscard]] RunResult run(const std::vector<std::string>& argv, const std::string& input,
                            const RunOptions& options = {});

// Path of a built program (voxbell-hook, voxbell-standin).
[[nodiscard]] std::string programPath(const std::string& name);
// Path of a file under tests/fixtures.
[[nodiscard]] std::string fixturePath(const std::string& relative);
// A JSON file under tests/fixtures, parsed.
[[nodiscard]] nlohmann::json fixtureJson(const std::string& relative);
// A recorded event (tests/fixtures/events), parsed.
[[nodiscard]] nlohmann::json fixtureEvent(const std::string& name);
// A session id no other test or run uses.
[[nodiscard]] std::string uniqueSessionId(const std::string& label);

// Lines of `err` that contain `needle`.
[[nodiscard]] std::vector<std::string> linesWith(const std::string& err, const std::string& needle);
// Log lines without their "[time] [pid] " prefix.
[[nodiscard]] std::vector<std::string> messages(const std::string& err);
// The lines process `pid` appended to the shared log file (and to the older one it rotated to),
// for a hook whose agent is shown none on standard error.
[[nodiscard]] std::string loggedBy(pid_t pid);
// The run's log lines: its standard error, or, when it wrote nothing there (its agent shows a
// hook's standard error to the user), what it appended to the log file.
[[nodiscard]] std::string logLines(const RunResult& r);

// A test's own home, application data folder (so its own inbox) and environment for the hook.
struct Sandbox {
  std::string root;
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();
  [[nodiscard]] std::string home() const { return root + "/home"; }
  [[nodiscard]] std::string inbox() const { return root + "/data/voxbell/agent/inbox"; }
  // HOME and XDG_DATA_HOME point into the sandbox; the wake-up scheme is unusable so that no
  // opener is ever launched from a test unless the test asks for one.
  [[nodiscard]] RunOptions options() const;
  [[nodiscard]] RunResult hook(const std::string& input, RunOptions extra = {}) const;
  [[nodiscard]] Running startHook(const std::string& input, RunOptions extra = {}) const;
  // Starts the stand-in app on this sandbox's inbox with these arguments and --verbose (its output
  // to `outputFile` when given: a long run would fill a pipe nobody reads yet).
  [[nodiscard]] Running startStandin(const std::vector<std::string>& args,
                                     const std::string& outputFile = "") const;
  // The inbox records (file contents), and names that do not end in ".json".
  [[nodiscard]] std::vector<std::string> inboxRecords() const;
  [[nodiscard]] std::vector<std::string> strayInboxFiles() const;
};

// The dismiss record the hook leaves in the inbox for session `sid`.
[[nodiscard]] std::string dismissRecord(const std::string& sid);
// True when the sandbox's inbox holds exactly this record.
[[nodiscard]] bool hasRecord(const Sandbox& box, const std::string& record);

// Checks `ready` every 10 ms until it is true (true) or `limitMs` have passed (false).
[[nodiscard]] bool waitFor(const std::function<bool()>& ready, long limitMs = 20000);

// A recorded event (tests/fixtures/`relative`) moved into the sandbox: session `sid`, working
// directory the sandbox's home, and `transcript` as its transcript (none when empty).
[[nodiscard]] nlohmann::json sessionEvent(const std::string& relative, const std::string& sid,
                                          const Sandbox& box, const std::string& transcript = "");

// The recorded Stop event, for session `sid` in the sandbox's home, with no transcript.
[[nodiscard]] nlohmann::json stopEvent(const std::string& sid, const Sandbox& box);

// One prompt answered: the hook's run and the stand-in app's.
struct Exchange {
  RunResult hook;
  RunResult app;
};

// Runs the hook on `input` while the stand-in app answers its one prompt with `answer`.
[[nodiscard]] Exchange answeredBy(const Sandbox& box, const std::string& input,
                                  const std::string& answer, RunOptions extra = {});
// The same for an event, written as Claude Code writes it (with a trailing line feed).
[[nodiscard]] Exchange answeredBy(const Sandbox& box, const nlohmann::json& event,
                                  const std::string& answer, RunOptions extra = {});

// The lines of a recorded transcript (tests/fixtures/`relative`), each with its line feed.
[[nodiscard]] std::vector<std::string> recordedLines(const std::string& relative);

// Appends `text` to the file at `path`, as Claude Code appends transcript lines.
void append(const std::string& path, const std::string& text);

// How many prompts of session `sid` the app has been shown (update records in the inbox).
[[nodiscard]] size_t promptsOf(const Sandbox& box, const std::string& sid);
[[nodiscard]] inline bool announced(const Sandbox& box, const std::string& sid) {
  return promptsOf(box, sid) > 0;
}

// Starts a hook on `waiting` (an event of session `sid`); once its prompt is up, runs one on
// `typed` (a prompt typed in the terminal) and returns how the first ended. Empty output and
// exit status -1 when the prompt never came up.
[[nodiscard]] RunResult typedWhileUp(const Sandbox& box, const std::string& sid,
                                     const nlohmann::json& waiting, const nlohmann::json& typed,
                                     const RunOptions& extra = {});

// Checks that the run ended as a hook whose wait a prompt typed in the terminal ended: status 0,
// nothing printed, and that as its last log line.
void expectEndedByTypedPrompt(const RunResult& r, const std::string& sid);

// Lets the hook write a real bypass flag for session `sid` (a Claude Code request answered
// "bypass"), then checks that `request` (of another agent, under the same id, run with `options`)
// is still put to the user, whatever command it asks to run; removes the session's files.
void expectBypassNeverHonoured(const Sandbox& box, const std::string& sid, nlohmann::json request,
                               const RunOptions& options);

// The response and message files of the session's latest turn end (<sid>-stop-<pid>-…): each
// turn's end has files of its own, found once its message file is there.
[[nodiscard]] std::string stopResponseFile(const std::string& sid);
[[nodiscard]] std::string stopMessageFile(const std::string& sid);

// Removes every file of the scratch directory whose name begins with `prefix` (a session id).
void removeSessionFiles(const std::string& prefix);

// Options that make every sleep of the hook's wait return at once (the first `calls` ones when
// not negative). A static binary cannot take a preloaded library, so these runs use the same
// hook linked dynamically.
[[nodiscard]] RunOptions fastSleep(long calls = -1);

// Options under which the system refuses file-system and process events to the hook (its
// dynamically linked twin, with a preloaded shim), so that only its schedule of checks remains.
[[nodiscard]] RunOptions withoutFileEvents();

// Options under which the hook's wall clock reads `seconds` off (negative: behind), as after the
// clock was stepped (its dynamically linked twin, with a preloaded shim).
[[nodiscard]] RunOptions clockShifted(long seconds);

// Options under which no timed wait of the hook ever runs out (its dynamically linked twin, with a
// preloaded shim): no check of its schedule comes, only what the system reports wakes it.
[[nodiscard]] RunOptions endlessWaits();

// Options that combine the preloaded shims' settings of `a` and `b`.
[[nodiscard]] RunOptions withBoth(RunOptions a, const RunOptions& b);

// Waits up to `limitMs` for the process to end on its own; kills its process group otherwise
// (`ended` then false). Returns what finish returns.
[[nodiscard]] RunResult finishWithin(Running& running, long limitMs, bool* ended = nullptr);

// True when VOXBELL_E2E_VALGRIND asks for every plain hook run to go through Valgrind memcheck.
[[nodiscard]] bool underValgrind();

// True when private mount namespaces can be made here (root with unshare).
[[nodiscard]] bool canUnshareMounts();

// A shell script (in the sandbox, named `name`) that runs `body` with sh -e in a private mount
// namespace (as root); `body` may not hold a single quote.
[[nodiscard]] std::string namespaceScript(const Sandbox& box, const std::string& name,
                                          const std::string& body);

}  // namespace voxbell::e2e
