// When the bytes of a prompt's response file are the answer: one rule for the hook that waits for
// it and for the relay that carries it to another machine's hook.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"

namespace voxbell::bridge {

// A response file is taken only once it has not changed for this long, unless the system told
// that it was written and closed, or moved into place: an app may write its answer in pieces.
inline constexpr long kResponseSettleMs = 100;

// How the caller reaches the response file.
struct ResponseFileAccess {
  // Its stamp now; nullopt when nothing is there.
  std::function<std::optional<platform::FileStamp>()> stamp;
  // Its content, read with the limit hook::kMaxAnswerBytes; nullopt, with `problem` set, when it
  // cannot be read.
  std::function<std::optional<std::string>(platform::FileProblem* problem)> read;
};

// The response file between two looks: the stamp it had, and since when (monotonic) it has.
struct ResponseSettling {
  std::optional<platform::FileStamp> stamp;
  long long seenSince = 0;
};

// What a look at the response file found.
struct ResponseLook {
  enum class Kind {
    notYet,   // not there, not readable, or not settled yet
    taken,    // `text` is the answer
    refused,  // it can never become an answer: `text` says why, for the log
  };
  Kind kind = Kind::notYet;
  std::string text;
  long long lookAgainAt = -1;  // notYet: when (monotonic) it will have settled; -1: once it changes
};

// Looks at the response file at `now` (monotonic). Where the system told that it is whole, it is
// read at once; otherwise it is read only once its stamp has not changed for kResponseSettleMs, by
// its modification time or, should the clocks disagree, as watched from here (`settling`, which
// the caller keeps between looks), and taken only when it did not change while it was read. A
// file larger than hook::kMaxAnswerBytes is refused, and so is one that is not UTF-8: the app
// counts the prompt answered, so waiting on would only hold the agent up. A byte-order mark some
// editors and systems put first is no part of the answer. Never fails.
[[nodiscard]] ResponseLook lookAtResponse(const ResponseFileAccess& file, bool whole,
                                          ResponseSettling& settling, long long now);

}  // namespace voxbell::bridge
