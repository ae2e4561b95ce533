/*
 * Decides whether a response file can be taken as the answer now, later or not at all. A file
 * reported whole is read at once; any other must first pass the size check and settle, with its
 * stamp remembered in the caller's ResponseSettling between looks. Both paths end in the same
 * judgement of the bytes.
 */
#include "bridge/response_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "hook/limits.h"
#include "platform/clock.h"
#include "text/text.h"

namespace voxbell::bridge {

namespace {

constexpr long long kSettleNs = kResponseSettleMs * 1000000LL;

ResponseLook notYet(long long lookAgainAt = -1) {
  return {ResponseLook::Kind::notYet, {}, lookAgainAt};
}

ResponseLook refused(std::string why) { return {ResponseLook::Kind::refused, std::move(why), -1}; }

ResponseLook refusedTooLarge() {
  return refused("Response larger than " + std::to_string(hook::kMaxAnswerBytes) +
                 " bytes refused");
}

// What the bytes of a whole response file come to.
ResponseLook judged(std::optional<std::string> bytes, platform::FileProblem problem) {
  // Too large is final, so it is told apart from other failed reads, which may succeed at a later
  // look.
  if (problem == platform::FileProblem::tooLarge) return refusedTooLarge();
  if (!bytes) return notYet();
  if (!text::isValidUtf8(*bytes)) return refused("Response that is not valid UTF-8 refused");
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(*bytes).starts_with(kByteOrderMark)) bytes->erase(0, kByteOrderMark.size());
  return {ResponseLook::Kind::taken, std::move(*bytes), -1};
}

// When (monotonic) a file of this stamp will have settled, or -1 when it has.
long long settlesAt(const platform::FileStamp& stamp, const ResponseSettling& s, long long now) {
  long long age = platform::nowNs() - stamp.modifiedNs;
  long long watched = now - s.seenSince;
  // Either clock is enough: the file's age by wall time, or the time watched by monotonic time.
  if (age >= kSettleNs || watched >= kSettleNs) return -1;
  // At an age of 30 ms, first seen 10 ms ago, the file settles in min(70, 90) = 70 ms. A
  // modification time in the future counts as age zero.
  long long byAge = age >= 0 ? now + (kSettleNs - age) : now + kSettleNs;
  return std::min(byAge, s.seenSince + kSettleNs);
}

}  // namespace

ResponseLook lookAtResponse(const ResponseFileAccess& file, bool whole, ResponseSettling& settling,
                            long long now) {
  platform::FileProblem problem = platform::FileProblem::none;
  if (whole) {
    auto bytes = file.read(&problem);
    return judged(std::move(bytes), problem);
  }
  auto stamp = file.stamp();
  if (!stamp) {
    settling = {};
    return notYet();
  }
  if (stamp->size > hook::kMaxAnswerBytes) return refusedTooLarge();
  // A new stamp starts the watch again from `now`.
  if (settling.stamp != stamp) settling = {stamp, now};
  if (long long at = settlesAt(*stamp, settling, now); at >= 0) return notYet(at);
  auto bytes = file.read(&problem);
  if (bytes && file.stamp() != stamp) return notYet(now + kSettleNs);  // changed while read
  return judged(std::move(bytes), problem);
}

}  // namespace voxbell::bridge
