// The program's entry point: read and decode the event, filter it, hand it to one handler.
#pragma once

#include <string>
#include <string_view>

#include "hook/input.h"

namespace voxbell {

using Handler = void (*)(const hook::HookInput&);

// One row of the dispatch table. An empty `tool` matches every tool name.
struct DispatchRow {
  std::string_view event;
  std::string_view tool;
  Handler handler;
};

// The handlers of the rows that are the entry point's own.
void skipNotification(const hook::HookInput& input);
void handleUnknownEvent(const hook::HookInput& input);

// The row that handles `input` (the unknown-event row when no row names its event).
[[nodiscard]] const DispatchRow& dispatchRowFor(const hook::HookInput& input);

// Runs the whole hook on this process's standard input and ends the process. With the one
// argument --version it prints its name, version and identity instead; other arguments are
// ignored.
[[noreturn]] void runHook(int argc = 0, char** argv = nullptr);

}  // namespace voxbell
