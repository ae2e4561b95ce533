// Sizes the hook and its tools agree on.
#pragma once

#include <cstddef>

namespace voxbell::hook {

// The largest answer a waiting hook takes (the app writes it), and the largest answer and prompt
// message a relay carries (see relay/protocol.h).
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

}  // namespace voxbell::hook
