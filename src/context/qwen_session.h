// Qwen Code's own folder ($QWEN_HOME) and its register of the sessions that run in a terminal.
#pragma once

#include <string>
#include <vector>

namespace voxbell::context {

// $QWEN_HOME when it is an absolute path, else ~/.qwen.
[[nodiscard]] std::string qwenHome();

// True when one of `processes` registered itself in <home>/sessions/<process id>.json as Qwen
// Code's terminal UI ("kind" "tui") running session `sessionId`. A headless run (qwen -p)
// registers nothing. False when no such record is there or it cannot be read.
[[nodiscard]] bool qwenTerminalSession(const std::string& home, const std::string& sessionId,
                                       const std::vector<int>& processes);

}  // namespace voxbell::context
