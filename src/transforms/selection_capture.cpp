/*
 * Reads the current selection in two stages, each giving trimmed text or nothing.
 * capture_selection first lets wait_for_key_release decide whether going on is allowed, then tries
 * the accessibility text, and only after that borrows the clipboard: save, count, synthetic copy,
 * poll, restore. The order matters, because the saved contents and the change count must both date
 * from before the first synthetic key. Clock, sleeper, clipboard and keyboard are reached through
 * CaptureEnvironment, so the sequence itself is independent of the real desktop.
 */
#include "transforms/selection_capture.h"

#include <array>
#include <chrono>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;
namespace text = audio_toolkit::text;

// Messages of the key wait go to the first target and those of the later steps to the second, also
// when a transform asked for the selection.
constexpr std::string_view kReleaseTarget = "orvalo_app_lib::input_release";
constexpr std::string_view kReadTarget = "orvalo_app_lib::read_aloud";

constexpr auto kPoll = 10ms;
constexpr auto kReleaseSettle = 30ms;
constexpr auto kKeyHold = 100ms;
constexpr auto kClipboardPoll = 40ms;
constexpr auto kClipboardWait = 1200ms;

long long whole_ms(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Steps 1 to 4: false when the copy must not be sent.
bool wait_for_key_release(CaptureEnvironment& env) {
  // Remembered before the wait so that the process can be compared afterwards; if none was found,
  // the comparison is skipped.
  const auto noted = env.frontmost();
  const auto start = env.clock->monotonic();
  std::optional<std::chrono::steady_clock::time_point> released_at;
  for (;;) {
    const bool held = env.shortcut_held();
    const auto now = env.clock->monotonic();
    // The cast drops fractions, so the limit is two full seconds: 1999 ms counts as 1 and goes on,
    // 2000 ms counts as 2 and gives up. The test comes before the release check, so keys let go
    // just before the limit may still run out of time to settle.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - start).count() > 1) {
      logging::warn(kReleaseTarget, "selection capture: shortcut keys still held after 2000ms; copy skipped");
      return false;
    }
    // A key seen down again discards the release time, so the 30 ms must pass without a held
    // reading. First seen up at 0 ms and polled at 10, 20 and 30 ms, the loop ends at the last of
    // these.
    if (held) {
      released_at.reset();
    } else if (!released_at) {
      released_at = now;
    } else if (now - *released_at >= kReleaseSettle) {
      break;
    }
    env.sleeper->sleep_for(kPoll);
  }
  if (noted) {
    const auto again = env.frontmost();
    // Another process in front, or none, means the copy would reach something other than what the
    // user had selected in.
    if (!again || again->pid != noted->pid) {
      logging::warn(kReleaseTarget, "selection capture: frontmost app changed while waiting for key release");
      return false;
    }
  }
  logging::debug(kReleaseTarget, "selection capture: keys released after {}ms", whole_ms(env.clock->monotonic() - start));
  return true;
}

// Control(+Shift)+C with the key held 100 ms; the first failing step's text. A failure part-way
// releases the modifiers already pressed.
std::expected<void, std::string> send_copy(CaptureEnvironment& env, platform::KeyboardSynthesizer& synth, bool terminal) {
  using platform::KeyDirection;
  using platform::NamedKey;
  platform::HeldKeys held(synth);
  if (auto r = held.press(NamedKey::Command); !r) {
    return std::unexpected("Failed to press modifier key: " + r.error());
  }
  if (terminal) {
    if (auto r = held.press(NamedKey::Shift); !r) {
      return std::unexpected("Failed to press modifier key: " + r.error());
    }
  }
  // C is clicked while the modifiers stay down, and they are let go only after the pause, so an
  // application that looks at them slightly late still finds them pressed.
  if (auto r = synth.raw(platform::kVirtualKeyC, KeyDirection::Click); !r) {
    return std::unexpected("Failed to click C key: " + r.error());
  }
  env.sleeper->sleep_for(kKeyHold);
  // Released in the reverse order of pressing, Shift first.
  if (terminal) {
    if (auto r = held.release(NamedKey::Shift); !r) {
      return std::unexpected("Failed to release modifier key: " + r.error());
    }
  }
  if (auto r = held.release(NamedKey::Command); !r) {
    return std::unexpected("Failed to release modifier key: " + r.error());
  }
  return {};
}

// What the clipboard held before the copy: its text, or else every target it offered.
struct SavedClipboard {
  std::optional<std::string> text;
  std::optional<std::vector<platform::ClipboardItem>> items;
};

// Text takes precedence: when there is some, the other formats are not read. The full read happens
// only when the clipboard answered but offered no text. If that read fails, both members stay
// empty and the restore does nothing.
SavedClipboard save_clipboard(platform::Pasteboard& board) {
  SavedClipboard saved;
  auto read = board.read_text();
  if (read && *read) {
    saved.text = std::move(**read);
    return saved;
  }
  if (!read) return saved;  // unreadable: nothing to put back
  auto all = board.read_all(kClipboardSaveLimit);
  if (!all) {
    logging::warn(kReadTarget, "read_aloud: the clipboard's other contents cannot be kept ({}); they will be replaced",
                  all.error());
  } else if (!all->empty()) {
    saved.items = std::move(*all);
  }
  return saved;
}

// With neither member set, the clipboard keeps whatever the copy left in it.
void restore_clipboard(platform::Pasteboard& board, SavedClipboard saved) {
  if (saved.text) {
    if (auto w = board.write_text(*saved.text); !w) logging::warn(kReadTarget, "read_aloud: clipboard restore failed: {}", w.error());
  } else if (saved.items) {
    if (auto w = board.write_all(std::move(*saved.items)); !w) {
      logging::warn(kReadTarget, "read_aloud: clipboard restore failed: {}", w.error());
    }
  }
}

}  // namespace

bool is_terminal_emulator(std::string_view window_class) {
  // The array size must match the list: a missing entry would be an empty name, which equals an
  // empty window class.
  static constexpr std::array<std::string_view, 30> kTerminals = {
      "gnome-terminal", "gnome-terminal-server", "xterm", "uxterm", "konsole", "xfce4-terminal", "terminator",
      "tilix", "alacritty", "kitty", "urxvt", "rxvt", "st", "st-256color", "lxterminal", "mate-terminal",
      "qterminal", "terminology", "org.wezfurlong.wezterm", "wezterm", "foot", "footclient", "sakura", "guake",
      "tilda", "yakuake", "cool-retro-term", "deepin-terminal", "com.mitchellh.ghostty", "x-terminal-emulator"};
  const auto lower = text::to_lower(window_class);
  for (auto name : kTerminals) {
    // Whole names are compared, not parts, which a short entry such as "st" depends on: "ST"
    // matches after lowering, "test" does not.
    if (lower == name) return true;
  }
  return false;
}

CaptureEnvironment app_capture_environment(shell::App& app) {
  // Static because the returned environment keeps a pointer to it. The synthesiser function refers
  // to app, which must outlive the environment too.
  static core::RealSleeper sleeper;
  CaptureEnvironment env;
  env.shortcut_held = [] {
    auto held = HELD_SELECTION_SHORTCUT.lock();
    return held->has_value();
  };
  env.frontmost = [] { return frontmost_app::detect_frontmost_app(); };
  env.selected_text_via_ax = [] { return frontmost_app::selected_text_via_ax(); };
  env.pasteboard = [] { return platform::shared_pasteboard(); };
  env.synthesizer = [&app] { return app.state().try_get<text_output::InputSynthState>(); };
  env.clock = &core::Clock::system();
  env.sleeper = &sleeper;
  return env;
}

std::optional<CapturedSelection> capture_selection(shell::App& app) {
  auto env = app_capture_environment(app);
  return capture_selection(env);
}

std::optional<CapturedSelection> capture_selection(CaptureEnvironment& env) {
  if (!wait_for_key_release(env)) return std::nullopt;

  if (auto via_ax = env.selected_text_via_ax()) {
    const auto trimmed = core::unicode_trim(*via_ax);
    // A selection of nothing but whitespace counts as no answer and falls through to the copy.
    if (!trimmed.empty()) {
      logging::debug(kReadTarget, "read_aloud: got {} chars via AX", trimmed.size());
      return CapturedSelection{std::string(trimmed), "ax"};
    }
  }

  // The synthesiser and the clipboard first: without either nothing is touched.
  auto synth_state = env.synthesizer();
  if (!synth_state) return std::nullopt;
  auto board = env.pasteboard();
  if (!board) {
    logging::warn(kReadTarget, "read_aloud: no clipboard: {}", board.error());
    return std::nullopt;
  }
  auto& clipboard = **board;
  const auto frontmost = env.frontmost();
  // Looked up afresh after the key wait. With no frontmost window known, the plain copy without
  // Shift is used.
  const bool terminal = frontmost && is_terminal_emulator(frontmost->name);

  SavedClipboard saved = save_clipboard(clipboard);
  // Taken before any key is sent; a count read afterwards could already include the copy, which
  // would then go unnoticed.
  const auto start_count = clipboard.change_count();

  // Raised from the first synthetic key until the copy has landed or the wait is over.
  std::optional<text_output::SyntheticInputScope> synthetic;
  {
    // The mutex is let go at the end of this block, before the clipboard wait, while the synthetic
    // flag stays up through it.
    std::unique_lock lock(synth_state->mutex);
    if (!synth_state->synthesizer) return std::nullopt;
    synthetic.emplace();
    if (auto sent = send_copy(env, *synth_state->synthesizer, terminal); !sent) {
      synthetic.reset();
      lock.unlock();
      logging::warn(kReadTarget, "read_aloud: synthetic copy failed: {}", sent.error());
      return std::nullopt;
    }
  }

  std::optional<std::string> copied;
  {
    const auto deadline = env.clock->monotonic() + kClipboardWait;
    long long waited = 0;
    bool changed = false;
    for (;;) {
      env.sleeper->sleep_for(kClipboardPoll);
      // A nominal figure for the log, repeating kClipboardPoll by hand; the deadline goes by the
      // clock.
      waited += 40;
      auto read = clipboard.read_text();
      const auto count = clipboard.change_count();
      // Both conditions are needed. The count shows that something was written, even if the
      // selection equals the old clipboard text, and the text test keeps polling past a write that
      // holds no usable text yet.
      if (count != start_count && read && *read && !core::unicode_trim(**read).empty()) {
        logging::debug(kReadTarget, "read_aloud: the synthetic copy landed after {}ms", waited);
        copied = std::move(**read);
        break;
      }
      changed = changed || count != start_count;
      // Checked after the read, so the clipboard gets a last look at the deadline: with exact 40
      // ms sleeps that is the 30th poll, at 1200 ms.
      if (env.clock->monotonic() >= deadline) {
        if (changed) {
          logging::warn(kReadTarget, "read_aloud: clipboard changed but contained no plain text after {}ms", waited);
        } else {
          logging::warn(kReadTarget, "read_aloud: no clipboard write {}ms after the synthetic copy", waited);
        }
        break;
      }
    }
  }
  synthetic.reset();

  // Runs after a timeout as well as after a success, and only once the copied text has been moved
  // out, since the restore overwrites it.
  restore_clipboard(clipboard, std::move(saved));

  if (!copied) return std::nullopt;
  const auto trimmed = core::unicode_trim(*copied);
  if (trimmed.empty()) return std::nullopt;
  logging::debug(kReadTarget, "read_aloud: got {} chars via clipboard fallback", trimmed.size());
  return CapturedSelection{std::string(trimmed), "clipboard"};
}

}  // namespace orvalo::transforms
