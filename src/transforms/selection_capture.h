// The text the user has selected in the frontmost application, read when a selection shortcut
// (a transform or Read Aloud) was pressed. It first waits until the shortcut keys are let go (a
// copy sent while Alt is still down would arrive as Alt+Control+C), then asks the accessibility
// tree for the selection and only when that gives nothing sends a synthetic copy and takes the
// text from the clipboard, putting back what the clipboard held before.
//
//   if (auto sel = transforms::capture_selection(app)) use(sel->text, sel->method);   // "ax" / "clipboard"
//
// The synthetic copy is Control+C, or Control+Shift+C when the frontmost window belongs to a
// terminal emulator (Control+C there interrupts the running program). A clipboard that held no
// text but other data (an image, say) is saved whole, up to 32 MiB, and offered again afterwards.
//
// Blocking for up to about 3.3 s (2 s key wait, 100 ms key hold, 1.2 s clipboard wait): call it
// from a worker thread. It has no error result: every failure is logged and gives nullopt. The
// synthesiser's mutex is held from the first synthetic key to the last; the synthetic-input flag
// is raised for the same stretch and cleared on every way out.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "frontmost_app/frontmost_app.h"
#include "platform/pasteboard.h"
#include "text_output/text_output.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::transforms {

// The `read_aloud` or transform binding held down now: the shortcut dispatcher stores and clears
// it; the capture asks whether one is held.
inline core::PoisonableMutex<std::optional<std::string>> HELD_SELECTION_SHORTCUT;

struct CapturedSelection {
  std::string text;         // trimmed, never empty
  std::string_view method;  // "ax" or "clipboard"
};

// The most a clipboard without text may hold to be saved and put back (all targets together).
inline constexpr std::size_t kClipboardSaveLimit = 32u << 20;

// What the capture reads and drives; app_capture_environment gives the real ones.
struct CaptureEnvironment {
  std::function<bool()> shortcut_held;  // a selection shortcut is down now
  std::function<std::optional<frontmost_app::FrontmostApp>()> frontmost;
  std::function<std::optional<std::string>()> selected_text_via_ax;
  std::function<std::expected<std::shared_ptr<platform::Pasteboard>, std::string>()> pasteboard;
  std::function<std::shared_ptr<text_output::InputSynthState>()> synthesizer;  // null: none yet
  const core::Clock* clock = nullptr;
  core::Sleeper* sleeper = nullptr;
};

// The held-shortcut record, the desktop's frontmost window and selection, the shared clipboard
// owner and the state map's synthesiser, on the real clock.
CaptureEnvironment app_capture_environment(shell::App& app);

std::optional<CapturedSelection> capture_selection(CaptureEnvironment& env);
std::optional<CapturedSelection> capture_selection(shell::App& app);

// Whether a window class (WM_CLASS, any letter case) is one of the terminal emulators known here.
bool is_terminal_emulator(std::string_view window_class);

}  // namespace orvalo::transforms
