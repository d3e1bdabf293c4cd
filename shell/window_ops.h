// Window operations beyond the common Window calls: maximizing and the cursor shown over a
// window's content. A backend offers them by also implementing WindowOps (the GTK backend does);
// on the headless backend maximize and unmaximize change the recorded window state, and every
// operation is written to the ORVALO_HEADLESS_RECORD file ("call maximize main",
// "call set_cursor meeting_prompt pointer").
//
//   (void)shell::maximize(*app.get_window("main"));
//   (void)shell::set_cursor(*app.get_window("meeting_prompt"), shell::CursorIcon::Pointer);
//
// Safe from any thread: the work runs on the main thread and the caller waits for it (as for
// every Window call). Each answers "window not found: <label>" for a window that is gone.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace orvalo::shell {

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual WindowResult<void> maximize(std::string_view label) = 0;
  virtual WindowResult<void> unmaximize(std::string_view label) = 0;
};

WindowResult<void> maximize(const Window& window);
WindowResult<void> unmaximize(const Window& window);

}  // namespace orvalo::shell
