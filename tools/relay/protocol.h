// What the two sides of voxbell-relay say to each other: one JSON object per line, each side
// opening with a hello that names the protocol's version. Everything that arrives is data: a line
// is bounded, checked member by member, and refused (with one log line) when it is not what the
// version says; the link goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook/limits.h"
#include "relay/identity.h"

namespace voxbell::relay {

inline constexpr int kProtocolVersion = 1;

// An answer is at most what a waiting hook takes (hook::kMaxAnswerBytes): a longer one could only
// be refused there, so it is refused here, where the prompt can be shown again. A prompt's message
// is held to the same size: a plan or a turn's last reply of a megabyte is already more than
// anyone listens to, and a far machine then makes this one store at most kMaxFarPrompts of them.
// The longest line either side takes, line feed excluded: a message or an answer of the most
// bytes, each escaped in JSON as \u00XX at worst, and the line's other members.
inline constexpr size_t kMaxLineBytes = 6 * hook::kMaxAnswerBytes + (size_t{64} << 10);

// The prompts of one far machine up in the app at once. A person answers them one by one; more
// than this many agents of one machine waiting on the user is a flood, not a workload, and each
// one beyond is refused (its hook waits at its terminal as without a relay).
inline constexpr size_t kMaxFarPrompts = 16;

// Records a far machine may make the near side write per second (updates; a burst of
// kRecordBurst first). Showing prompts again after a withdrawal or a new link stays well inside.
inline constexpr int kRecordsPerSecond = 10;
inline constexpr int kRecordBurst = 2 * static_cast<int>(kMaxFarPrompts);

// How many characters of each short text of a far prompt are shown or logged.
inline constexpr size_t kMaxLabelChars = 120;

// A session id, a prompt's key and a prompt's token: at most this many bytes.
inline constexpr size_t kMaxIdBytes = 128;

// A prompt of the far side, as the near side puts it up.
struct PromptLine {
  std::string session;  // the agent's session id
  std::string key;      // the hook's file key: its process id, or "stop"
  std::string token;    // this showing of the prompt; answers name it
  std::string agent, status, summary, message, cwd, project, branch, title;
};

struct Message {
  enum class Type {
    hello,     // version, side
    prompt,    // far -> near: prompt
    withdraw,  // far -> near: a session's prompts (token empty), or one prompt
    synced,    // far -> near: every prompt still waiting has been sent since the hello
    answer,    // near -> far: token, session, key, answer
    answered,  // far -> near: the answer of token is with its hook
    refused,   // far -> near: reason; this far side serves no link of this near side
  };
  Type type = Type::hello;
  int version = 0;
  std::string side;  // hello: "near" or "far"
  std::string program;
  Identity identity;   // hello: who the side is (absent from an earlier version's hello)
  std::string reason;  // refused
  PromptLine prompt;
  std::string session, key, token, answer;
};

// A session id or key as the hook accepts it in a file name: 1 to kMaxIdBytes bytes of UTF-8,
// no slash, no NUL, no control character.
[[nodiscard]] bool validId(std::string_view id);

// A token: 1 to 64 letters, digits and hyphens (a UUID in practice).
[[nodiscard]] bool validToken(std::string_view token);

// The message of one line, or nullopt with `why` (for the log) when the line is not JSON, not an
// object, of an unknown type, or misses or mistypes a member its type needs. Unknown members are
// ignored, so that a later version may add some.
[[nodiscard]] std::optional<Message> parseLine(std::string_view line, std::string* why);

// The lines, each ending in a line feed. nullopt when the line would exceed kMaxLineBytes.
[[nodiscard]] std::string helloLine(const std::string& side, const Identity& identity = {});
[[nodiscard]] std::string refusedLine(const std::string& reason);
[[nodiscard]] std::optional<std::string> promptLine(const PromptLine& prompt);
[[nodiscard]] std::string withdrawLine(const std::string& session, const std::string& key = "",
                                       const std::string& token = "");
[[nodiscard]] std::string syncedLine();
[[nodiscard]] std::optional<std::string> answerLine(const std::string& session,
                                                    const std::string& key,
                                                    const std::string& token,
                                                    const std::string& answer);
[[nodiscard]] std::string answeredLine(const std::string& session, const std::string& key,
                                       const std::string& token);

// `text` as one line for the app and the log: every control, line or paragraph break and tab a
// space, bidirectional controls (which could turn the machine's name around or push it out of
// view) and other invisible format characters dropped, invalid UTF-8 replaced, at most
// `maxChars` characters (an ellipsis marking the cut).
[[nodiscard]] std::string oneLine(std::string_view text, size_t maxChars = kMaxLabelChars);

// Cuts a byte stream into lines of at most kMaxLineBytes (or `limit`). A longer line is passed
// over to its end, reported once by its size.
class LineReader {
 public:
  explicit LineReader(size_t limit = kMaxLineBytes) : limit_(limit) {}
  // Takes the next bytes; calls `line` for each whole line (without its line feed) and
  // `oversized` for each line over the limit, with the bytes it had.
  void take(std::string_view bytes, const std::function<void(std::string_view)>& line,
            const std::function<void(size_t)>& oversized);
  // Bytes of an unfinished line held.
  [[nodiscard]] size_t pending() const { return partial_.size(); }

 private:
  size_t limit_;
  std::string partial_;
  bool skipping_ = false;
  size_t skipped_ = 0;
};

}  // namespace voxbell::relay
