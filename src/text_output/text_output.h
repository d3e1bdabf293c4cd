// Puts a finished text into the focused application: clipboard paste with a synthetic paste
// chord, direct typing, an external script, or nothing; the in-app path when our own window is
// in front; an optional submit key; the previous clipboard restored 500 ms later; and a confirmed
// copy for text that is to stay on the clipboard.
//
//   auto env = text_output::app_environment(app);        // shell::App: state map, main window
//   if (auto done = text_output::paste_text(env, text, true); !done) report(done.error());
//
// `SYNTHETIC_INPUT_ACTIVE` is raised around the Control+V chord and direct typing (and by other
// modules' synthetic copy and typing) so the shortcut dispatcher ignores those events.
//
// Threads: every function may run on any thread except the clipboard's serving thread. paste_text
// holds the synthesiser's mutex for delivery, submit and copy; paste_via_clipboard and
// copy_text_confirmed hold the clipboard write lock; the restore job runs on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "frontmost_app/frontmost_app.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/pasteboard.h"
#include "settings/app_settings.h"

namespace orvalo::shell {
class App;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::text_output {

inline std::atomic<bool> SYNTHETIC_INPUT_ACTIVE{false};

// Raises SYNTHETIC_INPUT_ACTIVE for its lifetime (cleared on every exit, exceptions included).
class SyntheticInputScope {
 public:
  SyntheticInputScope() { SYNTHETIC_INPUT_ACTIVE.store(true, std::memory_order_relaxed); }
  ~SyntheticInputScope() { SYNTHETIC_INPUT_ACTIVE.store(false, std::memory_order_relaxed); }
  SyntheticInputScope(const SyntheticInputScope&) = delete;
  SyntheticInputScope& operator=(const SyntheticInputScope&) = delete;
};

// The shared synthesiser, registered once in the state map by initialize_input_synthesis.
struct InputSynthState {
  explicit InputSynthState(std::unique_ptr<platform::KeyboardSynthesizer> s) : synthesizer(std::move(s)) {}
  std::mutex mutex;
  std::unique_ptr<platform::KeyboardSynthesizer> synthesizer;
};

// What the output needs from the application, as seams.
struct Environment {
  std::function<settings::AppSettings()> settings;
  std::function<std::optional<frontmost_app::FrontmostApp>()> frontmost;
  std::function<std::int32_t()> own_pid;
  std::function<std::expected<std::shared_ptr<platform::Pasteboard>, std::string>()> pasteboard;
  std::function<std::shared_ptr<InputSynthState>()> synthesizer;
  // Emits to the window "main"; nullopt when there is no such window.
  std::function<std::optional<std::expected<void, std::string>>(std::string_view event, const nlohmann::json& payload)>
      emit_to_main;
  // Starts the restore job (a detached thread in the application).
  std::function<void(std::function<void()>)> start_thread;
  core::Clock* clock = nullptr;
  core::Sleeper* sleeper = nullptr;
};

// The application's environment: its settings, the desktop's frontmost window, the shared
// pasteboard, its state map's synthesiser and its main window.
Environment app_environment(shell::App& app);

// initialize_input_synthesis: creates the synthesiser unless the state map has one.
// Error: "Failed to initialize input system: {}".
std::expected<void, std::string> initialize_input_synthesis(
    shell::StateMap& state,
    const std::function<std::expected<std::unique_ptr<platform::KeyboardSynthesizer>, std::string>()>& create =
        platform::make_keyboard_synthesizer);

struct ClipboardWriteGuard {
  std::unique_lock<std::mutex> lock;
  std::uint64_t generation = 0;
};
std::expected<ClipboardWriteGuard, std::string> lock_clipboard_write();
std::uint64_t clipboard_write_generation();
// For a clipboard write made elsewhere (a page's Copy): call it just before writing, so that a
// paste's pending restore stands down instead of putting the earlier clipboard back over it.
// Waits while a paste holds the clipboard.
void note_clipboard_write();

bool clipboard_holds_text(Environment& env, std::string_view text);

std::expected<void, std::string> paste_text(Environment& env, const std::string& text, bool apply_dictation_extras);
std::expected<void, std::string> type_text_directly(platform::KeyboardSynthesizer& synth, std::string_view text);
std::expected<void, std::string> paste_via_clipboard(Environment& env, platform::KeyboardSynthesizer& synth,
                                                     const std::string& text, settings::PasteMethod method,
                                                     std::uint64_t ceiling_ms, bool restore_previous);
// Runs the program with the text as its one argument, at most `limit` long.
std::expected<void, std::string> paste_via_external_script(const std::string& text, const std::string& script_path,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(30));
std::expected<void, std::string> copy_text_confirmed(Environment& env, const std::string& text);

// "<br><br>" for every empty line, "<br>" for every remaining line feed.
std::string html_for_text(std::string_view text);
// Unicode scalar values in `text`.
std::size_t character_count(std::string_view text);

}  // namespace orvalo::text_output
