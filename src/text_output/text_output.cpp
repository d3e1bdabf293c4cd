/*
 * Delivers a text to the focused application by clipboard paste, synthetic typing or an external
 * program, as the settings read at the start of each call decide. paste_text first tries the
 * in-app event when the frontmost process is our own; otherwise it locks the synthesiser,
 * delivers, sends the submit key and makes the closing copy, in that order. Clipboard pastes,
 * confirmed copies and delayed restores share one mutex and one write counter, by which a restore
 * sees that its paste is out of date. The synthesiser mutex is taken before the clipboard mutex,
 * so new code must keep that order.
 */
#include "text_output/text_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <thread>

#include "core/spawn.h"
#include "core/strings.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/state.h"

namespace orvalo::text_output {

namespace {

constexpr std::string_view kTarget = "orvalo::text_output";
// Counted in characters, not bytes, and inclusive: a text of 600 is still typed, one of 601 goes
// through the clipboard. An appended trailing space counts too.
constexpr std::size_t kTypingBudget = 600;
constexpr auto kChordHold = std::chrono::milliseconds(100);
constexpr auto kSubmitPause = std::chrono::milliseconds(50);
// The target has to fetch the clipboard within this time after the chord; with a shorter delay a
// slow application could receive the old text instead.
constexpr auto kRestoreDelay = std::chrono::milliseconds(500);

// Held from reading the old clipboard until the chord has been sent, and by the restore job across
// its check and its write, so neither can interleave with the other.
std::mutex g_clipboard_write;
// Raised under the mutex when a write is announced, before the write itself. It is atomic because
// clipboard_write_generation reads it without the lock.
std::atomic<std::uint64_t> g_write_generation{0};

using platform::KeyDirection;
using platform::NamedKey;
using settings::PasteMethod;

std::string_view method_log_name(PasteMethod m) {
  switch (m) {
    case PasteMethod::CtrlV: return "CtrlV";
    case PasteMethod::Direct: return "Direct";
    case PasteMethod::None: return "None";
    case PasteMethod::ShiftInsert: return "ShiftInsert";
    case PasteMethod::CtrlShiftV: return "CtrlShiftV";
    case PasteMethod::ExternalScript: return "ExternalScript";
  }
  return "?";
}

// These strings travel in the self-paste payload, so the page that receives the event depends on
// their spelling.
std::string_view submit_key_value(settings::AutoSubmitKey k) {
  switch (k) {
    case settings::AutoSubmitKey::Enter: return "enter";
    case settings::AutoSubmitKey::CtrlEnter: return "ctrl_enter";
    case settings::AutoSubmitKey::CmdEnter: return "cmd_enter";
  }
  return "enter";
}

// One step of a chord: the event and the sentence its failure is reported with.
struct Step {
  std::function<std::expected<void, std::string>()> send;
  // A view, so it must point at text that outlives the step, such as a literal. It is used as a
  // format string with one slot for the error.
  std::string_view message;
};

// Stops at the first step that fails; later steps, releases included, are not run, and it is left
// to the caller's HeldKeys to let go of what is still down.
std::expected<void, std::string> run_steps(const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    if (auto sent = step.send(); !sent) return std::unexpected(fmt::format(fmt::runtime(step.message), sent.error()));
  }
  return {};
}

// Presses and releases go through `held`: a chord that fails part-way leaves no key down.
std::expected<void, std::string> send_chord(Environment& env, platform::KeyboardSynthesizer& synth, PasteMethod method) {
  // The step lambdas refer to this object and to the synthesiser, so the steps have to run before
  // the function returns, as they do in each case below.
  platform::HeldKeys held(synth);
  auto key = [&](NamedKey k, KeyDirection d) {
    return [&held, &synth, k, d] {
      if (d == KeyDirection::Press) return held.press(k);
      if (d == KeyDirection::Release) return held.release(k);
      return synth.key(k, d);  // a click goes down and up at once
    };
  };
  auto raw = [&](std::uint16_t code) { return [&synth, code] { return synth.raw(code, KeyDirection::Click); }; };
  // The pause is a step of its own so that it falls between the key click and the modifier's
  // release. It cannot fail, hence the empty message beside it.
  auto hold = [&] {
    return [&env]() -> std::expected<void, std::string> {
      env.sleeper->sleep_for(kChordHold);
      return {};
    };
  };
  switch (method) {
    case PasteMethod::CtrlV:
    case PasteMethod::Direct: {
      SyntheticInputScope active;
      return run_steps({{key(NamedKey::Command, KeyDirection::Press), "Failed to press modifier key: {}"},
                        {raw(platform::kVirtualKeyV), "Failed to click V key: {}"},
                        {hold(), ""},
                        {key(NamedKey::Command, KeyDirection::Release), "Failed to release modifier key: {}"}});
    }
    case PasteMethod::ShiftInsert:
      return run_steps({{key(NamedKey::Shift, KeyDirection::Press), "Failed to press Shift key: {}"},
                        {key(NamedKey::Insert, KeyDirection::Click), "Failed to click Insert key: {}"},
                        {hold(), ""},
                        {key(NamedKey::Shift, KeyDirection::Release), "Failed to release Shift key: {}"}});
    case PasteMethod::CtrlShiftV:
      // Modifiers are released in the reverse order of their presses, so Shift is down only while
      // Command is.
      return run_steps({{key(NamedKey::Command, KeyDirection::Press), "Failed to press modifier key: {}"},
                        {key(NamedKey::Shift, KeyDirection::Press), "Failed to press Shift key: {}"},
                        {raw(platform::kVirtualKeyV), "Failed to click V key: {}"},
                        {hold(), ""},
                        {key(NamedKey::Shift, KeyDirection::Release), "Failed to release Shift key: {}"},
                        {key(NamedKey::Command, KeyDirection::Release), "Failed to release modifier key: {}"}});
    // None and ExternalScript end up here, since neither has a chord.
    default:
      return std::unexpected(std::string("Invalid paste method for clipboard paste"));
  }
}

// Return is sent as a separate press and release, and a chord wraps its modifier around the same
// two steps: Control down, Return down, Return up, Control up.
std::expected<void, std::string> send_submit(platform::KeyboardSynthesizer& synth, settings::AutoSubmitKey submit) {
  platform::HeldKeys held(synth);
  auto key = [&](NamedKey k, KeyDirection d) {
    return [&held, &synth, k, d] {
      if (d == KeyDirection::Press) return held.press(k);
      if (d == KeyDirection::Release) return held.release(k);
      return synth.key(k, d);  // a click goes down and up at once
    };
  };
  std::vector<Step> returns = {{key(NamedKey::Return, KeyDirection::Press), "Failed to press Return key: {}"},
                               {key(NamedKey::Return, KeyDirection::Release), "Failed to release Return key: {}"}};
  if (submit == settings::AutoSubmitKey::Enter) return run_steps(returns);
  // Command maps to Control on this desktop, so both chords send Control+Return.
  bool ctrl = submit == settings::AutoSubmitKey::CtrlEnter;
  NamedKey modifier = ctrl ? NamedKey::Control : NamedKey::Command;
  std::vector<Step> steps = {{key(modifier, KeyDirection::Press),
                              ctrl ? "Failed to press Control key: {}" : "Failed to press Meta/Cmd key: {}"}};
  steps.insert(steps.end(), returns.begin(), returns.end());
  steps.push_back({key(modifier, KeyDirection::Release),
                   ctrl ? "Failed to release Control key: {}" : "Failed to release Meta/Cmd key: {}"});
  return run_steps(steps);
}

// Folds three outcomes into nullopt: no pasteboard, a failed read, and a successful read that
// found no text. Callers cannot tell them apart.
std::optional<std::string> read_plain(Environment& env) {
  auto board = env.pasteboard();
  if (!board) return std::nullopt;
  auto text = (*board)->read_text();
  if (!text) return std::nullopt;
  return *text;
}

// Puts the earlier clipboard back unless somebody has written since. The counter catches writers
// in this program, even one that wrote the same text: a paste with generation 5 followed by a
// noted copy leaves the counter at 6, and the job gives up. Comparing the contents catches other
// applications. It sleeps before taking the lock, so other writers are not held up for the delay.
void restore_job(Environment env, std::string pasted, std::string previous, std::uint64_t generation) {
  env.sleeper->sleep_for(kRestoreDelay);
  std::lock_guard lock(g_clipboard_write);
  if (g_write_generation.load() != generation) {
    logging::debug(kTarget, "Clipboard written since the paste; not restoring");
    return;
  }
  // An unreadable clipboard counts as an empty string, which differs from a non-empty pasted text,
  // so nothing is restored then.
  if (read_plain(env).value_or(std::string()) != pasted) {
    logging::debug(kTarget, "Clipboard holds something newer; not restoring");
    return;
  }
  // The result is dropped because the paste has long since returned and nobody is left to tell.
  if (auto board = env.pasteboard()) (void)(*board)->write_text(previous);
}

// The first `limit` bytes of a stream, cut at a character boundary.
std::string cut_stream(std::string s, std::size_t limit = 1024) {
  if (s.size() <= limit) return s;
  // Steps back while the first byte to be cut is a continuation byte. If a two-byte character
  // starts at byte 1023, the cut moves from 1024 to 1023 and the whole character goes. The
  // ellipsis comes on top of the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "…";
}

// Why the program at `path` may not be run, or nothing when it may.
std::optional<std::string> unsafe_reason(const std::filesystem::path& path) {
  // stat follows symbolic links, so the type, owner and mode tested here are those of the target,
  // not of the link.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "it cannot be examined";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "it is owned by another user";
  // Either write bit is enough to refuse: mode 0755 passes, 0775 does not.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
  if (::access(path.c_str(), X_OK) != 0) return "it is not executable";
  return std::nullopt;
}

}  // namespace

std::string html_for_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<br><br>";
      // Skips the second feed of the pair, which would otherwise add a break of its own. Three
      // feeds in a row become a pair and a single, three breaks in all.
      ++i;
    } else if (text[i] == '\n') {
      out += "<br>";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so "é", two bytes long, adds one.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::uint64_t clipboard_write_generation() { return g_write_generation.load(); }

// Waits until the lock is free, then hands it to the caller inside the guard. The mutex is not
// recursive: a thread that holds a guard must not call this or note_clipboard_write again before
// letting it go.
std::expected<ClipboardWriteGuard, std::string> lock_clipboard_write() {
  // A std::mutex cannot be poisoned: an exception releases it through the guard's destructor.
  ClipboardWriteGuard guard{std::unique_lock(g_clipboard_write), 0};
  // fetch_add returns the old value, so one is added to get this writer's own number; the first
  // guard carries 1. Since the counter moves before the write, a pending restore stands down even
  // if that write then fails.
  guard.generation = g_write_generation.fetch_add(1) + 1;
  return guard;
}

void note_clipboard_write() {
  std::lock_guard lock(g_clipboard_write);
  g_write_generation.fetch_add(1);
}

// Compares byte for byte. A clipboard without readable text never matches, not even an empty
// `text`.
bool clipboard_holds_text(Environment& env, std::string_view text) {
  auto current = read_plain(env);
  return current && *current == text;
}

std::expected<void, std::string> initialize_input_synthesis(
    shell::StateMap& state,
    const std::function<std::expected<std::unique_ptr<platform::KeyboardSynthesizer>, std::string>()>& create) {
  if (state.contains<InputSynthState>()) {
    logging::debug(kTarget, "Input synthesiser already initialised");
    return {};
  }
  // On failure nothing is registered, so a later call tries again.
  auto synth = create();
  if (!synth) {
    logging::warn(kTarget, "Could not create the input synthesiser: {} (is the X display reachable and XTest present?)",
                  synth.error());
    return std::unexpected(fmt::format("Failed to initialize input system: {}", synth.error()));
  }
  // A false answer still counts as success; it only leaves out the log line.
  if (state.manage(std::make_shared<InputSynthState>(std::move(*synth)))) {
    logging::info(kTarget, "Input synthesiser created");
  }
  return {};
}

std::expected<void, std::string> type_text_directly(platform::KeyboardSynthesizer& synth, std::string_view text) {
  SyntheticInputScope active;
  if (text.empty()) return {};
  if (auto typed = synth.text(text); !typed) {
    return std::unexpected(fmt::format("Failed to send text directly: {}", typed.error()));
  }
  return {};
}

// Holds the clipboard lock through the whole sequence: remember the old text, write the new one,
// wait until it can be read back, send the chord, schedule the restore. `ceiling_ms` is the
// longest wait for the read-back, not a fixed pause. When the wait or the chord fails, no restore
// is scheduled.
std::expected<void, std::string> paste_via_clipboard(Environment& env, platform::KeyboardSynthesizer& synth,
                                                     const std::string& text, PasteMethod method,
                                                     std::uint64_t ceiling_ms, bool restore_previous) {
  auto guard = lock_clipboard_write();
  if (!guard) return std::unexpected(guard.error());
  auto board = env.pasteboard();
  std::string previous;
  // The first value_or covers a failed read, the second a clipboard without text; both leave
  // `previous` empty.
  if (board) previous = (*board)->read_text().value_or(std::nullopt).value_or(std::string());

  // Text with line feeds is offered as HTML beside the plain form. The wait below compares the
  // plain form in both cases.
  if (text.find('\n') != std::string::npos) {
    auto written = board ? (*board)->write_html(html_for_text(text), text)
                         : std::expected<void, std::string>(std::unexpected(board.error()));
    if (!written) return std::unexpected(fmt::format("Failed to write HTML to clipboard: {}", written.error()));
  } else {
    auto written = board ? (*board)->write_text(text) : std::expected<void, std::string>(std::unexpected(board.error()));
    if (!written) return std::unexpected(fmt::format("Failed to write to clipboard: {}", written.error()));
  }

  auto start = env.clock->monotonic();
  // The clipboard is read before the ceiling is tested, so even a ceiling of 0 gets one look and
  // succeeds if the text is already there.
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->monotonic() - start).count();
    if (clipboard_holds_text(env, text)) {
      logging::debug(kTarget, "Clipboard settled in {}ms (ceiling {}ms)", elapsed, ceiling_ms);
      break;
    }
    // Measured again because the read itself takes time; the ceiling test and the error then use
    // the true figure.
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->monotonic() - start).count();
    if (static_cast<std::uint64_t>(elapsed) >= ceiling_ms) {
      // Sending the chord now could paste whatever the clipboard held before.
      return std::unexpected(
          fmt::format("Clipboard did not confirm the transcription after {}ms; paste cancelled", elapsed));
    }
    env.sleeper->sleep_for(std::chrono::milliseconds(2));
  }

  if (auto chord = send_chord(env, synth, method); !chord) {
    logging::info(kTarget, "Paste key combo failed; leaving transcription on clipboard for manual paste");
    return chord;
  }
  if (restore_previous) {
    // The job outlives this call, so it gets copies of the environment, both texts and the
    // generation. start_thread must not run it inline: it locks the clipboard mutex, which is
    // still held here until the function returns.
    env.start_thread([env, text, previous = std::move(previous), generation = guard->generation]() mutable {
      restore_job(std::move(env), text, previous, generation);
    });
  }
  return {};
}

// Works in two phases under the lock: the text must become readable within 250 ms, then stay there
// for 100 ms. The lock keeps out writers of this program that take it, while the second phase
// notices other applications, such as a clipboard manager that replaces the text.
std::expected<void, std::string> copy_text_confirmed(Environment& env, const std::string& text) {
  auto guard = lock_clipboard_write();
  if (!guard) return std::unexpected(guard.error());
  auto board = env.pasteboard();
  auto written = board ? (*board)->write_text(text) : std::expected<void, std::string>(std::unexpected(board.error()));
  if (!written) return std::unexpected(fmt::format("Failed to copy text: {}", written.error()));

  auto start = env.clock->monotonic();
  while (!clipboard_holds_text(env, text)) {
    if (env.clock->monotonic() - start >= std::chrono::milliseconds(250)) {
      return std::unexpected(std::string("Clipboard did not confirm the copied transcript"));
    }
    env.sleeper->sleep_for(std::chrono::milliseconds(2));
  }
  auto confirmed = env.clock->monotonic();
  for (;;) {
    // Each round reads before it looks at the clock, so the loop cannot end without a matching
    // read in its last round.
    if (!clipboard_holds_text(env, text)) {
      return std::unexpected(std::string("Another clipboard write replaced the copied transcript"));
    }
    if (env.clock->monotonic() - confirmed >= std::chrono::milliseconds(100)) break;
    env.sleeper->sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

std::expected<void, std::string> paste_via_external_script(const std::string& text, const std::string& script_path,
                                                           std::chrono::milliseconds limit) {
  std::error_code ec;
  std::filesystem::path path(script_path);
  // The error_code overloads report trouble through `ec` instead of throwing, so a path that
  // cannot be looked up is reported as missing.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(fmt::format("External script '{}' does not exist", script_path));
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(fmt::format("External script path '{}' is not a file", script_path));
  }
  if (auto reason = unsafe_reason(path)) {
    return std::unexpected(fmt::format("External script '{}' is not safe to run: {}", script_path, *reason));
  }
  logging::info(kTarget, "Pasting via external script: {}", script_path);

  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other children started meanwhile; a stray copy of
  // a write end would keep the read loop from seeing the end of the stream.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(fmt::format("Failed to execute external script '{}': {}", script_path, std::strerror(errno)));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return std::unexpected(fmt::format("Failed to execute external script '{}': {}", script_path, std::strerror(errno)));
  }
  const auto spawned = core::spawn_process({.argv = {script_path, text},
                                            .input = core::ChildStream::null(),
                                            .output = core::ChildStream::from(out[1]),
                                            .error = core::ChildStream::from(err[1])});
  // The parent has to give up its write ends, or the pipes would never report end of file and each
  // run would last until the deadline.
  close(out[1]);
  close(err[1]);
  if (!spawned) {
    close(out[0]);
    close(err[0]);
    return std::unexpected(fmt::format("Failed to execute external script '{}': {} (os error {})", script_path,
                                       std::strerror(spawned.error()), spawned.error()));
  }
  const pid_t pid = *spawned;
  std::string streams[2];
  // Index 0 is standard output and index 1 standard error, matching `streams`. A finished stream
  // gets the descriptor -1, which poll ignores.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  int open = 2;
  // Runs until both streams are closed, not until the program exits: a background process that
  // inherited them keeps the loop going up to the limit.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // Waiting in slices of at most a second also keeps a very large limit within the range of int.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since data may still be in the pipe; only a read that yields
      // nothing closes the stream.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          // Past 64 KiB the output is still read but thrown away, so a talkative program does not
          // block on a full pipe. The size is tested before the append, so a stream can exceed the
          // mark by one buffer.
          if (streams[i].size() < 64 * 1024) streams[i].append(buffer, static_cast<std::size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  // The kill has to come before the wait, which would otherwise block on a program that is still
  // running.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (timed_out) {
    // Whole seconds are shown as such: 30000 ms reads "30s", 1500 ms stays "1500ms".
    auto shown = limit.count() % 1000 == 0 ? fmt::format("{}s", limit.count() / 1000) : fmt::format("{}ms", limit.count());
    return std::unexpected(fmt::format("External script '{}' timed out after {}", script_path, shown));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // A program ended by a signal has no exit code and is shown as "None"; an exit with 3 is shown
  // as "Some(3)".
  std::string code = WIFEXITED(status) ? fmt::format("Some({})", WEXITSTATUS(status)) : std::string("None");
  auto tidy = [](const std::string& s) {
    // Output may be arbitrary bytes, and the capture may have stopped inside a character, so it is
    // made valid UTF-8 before it is trimmed and cut.
    std::string t = core::lossy_utf8(s);
    auto first = t.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string();
    t = t.substr(first, t.find_last_not_of(" \t\r\n\f\v") - first + 1);
    return cut_stream(std::move(t));
  };
  return std::unexpected(fmt::format("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", script_path,
                                     code, tidy(streams[1]), tidy(streams[0])));
}

std::expected<void, std::string> paste_text(Environment& env, const std::string& original, bool apply_dictation_extras) {
  auto s = env.settings();
  // With the method None nothing reaches the application, so there is nothing to submit.
  bool submit = apply_dictation_extras && s.auto_submit && s.paste_method != PasteMethod::None;
  std::string text = apply_dictation_extras && s.append_trailing_space ? original + " " : original;
  logging::info(kTarget, "Using paste method: {}, delay: {}ms", method_log_name(s.paste_method), s.paste_delay_ms);
  bool copy = s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard;

  // None and ExternalScript skip this test, so a configured script runs even when our own window
  // is in front.
  if (s.paste_method != PasteMethod::None && s.paste_method != PasteMethod::ExternalScript) {
    auto front = env.frontmost();
    if (front && front->pid > 0 && front->pid == env.own_pid()) {
      logging::info(kTarget, "Frontmost target is Orvalo; using in-app paste path");
      // The submit key goes along as data for the page; no synthetic key is sent on this path.
      nlohmann::json payload = {{"text", text}, {"autoSubmit", submit}, {"autoSubmitKey", submit_key_value(s.auto_submit_key)}};
      auto emitted = env.emit_to_main("orvalo-self-paste", payload);
      // The outer optional tells whether there is a main window, the inner result whether the
      // event was sent.
      if (!emitted) return std::unexpected(std::string("Main window not found"));
      if (!*emitted) return std::unexpected(fmt::format("Failed to emit self-paste event: {}", emitted->error()));
      if (copy) return copy_text_confirmed(env, text);
      return {};
    }
  }

  // Needed for every method that gets this far, including None and ExternalScript, which send no
  // text through it. The shared pointer keeps the mutex alive while it is locked.
  auto state = env.synthesizer();
  if (!state || !state->synthesizer) {
    return std::unexpected(std::string("Input synthesiser is not initialised; call initialize_input_synthesis first"));
  }
  // Held to the end, so another paste cannot slip in between this text and its submit key. An
  // external script keeps it locked for its whole run.
  std::lock_guard lock(state->mutex);
  auto& synth = *state->synthesizer;
  bool restore = s.clipboard_handling == settings::ClipboardHandling::DontModify;

  std::expected<void, std::string> delivered;
  switch (s.paste_method) {
    case PasteMethod::Direct:
      if (auto n = character_count(text); n > kTypingBudget) {
        logging::info(kTarget, "Direct paste: {} chars exceeds the typing budget — using clipboard paste", n);
        // The long text is pasted with the Control+V chord, and the paste delay becomes the
        // ceiling for the clipboard wait.
        delivered = paste_via_clipboard(env, synth, text, PasteMethod::CtrlV, s.paste_delay_ms, restore);
      } else {
        delivered = type_text_directly(synth, text);
      }
      break;
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV:
      delivered = paste_via_clipboard(env, synth, text, s.paste_method, s.paste_delay_ms, restore);
      break;
    case PasteMethod::None:
      logging::info(kTarget, "PasteMethod::None selected - skipping paste action");
      break;
    case PasteMethod::ExternalScript:
      if (!s.external_script_path || s.external_script_path->empty()) {
        return std::unexpected(std::string("External script path is not configured"));
      }
      delivered = paste_via_external_script(text, *s.external_script_path);
      break;
  }
  // Leaving here keeps the submit key from being pressed on a text that did not arrive, and skips
  // the closing copy.
  if (!delivered) return delivered;

  if (submit) {
    // Gives the application time to take in the text before the submit key follows.
    env.sleeper->sleep_for(kSubmitPause);
    if (auto sent = send_submit(synth, s.auto_submit_key); !sent) return sent;
  }
  // For typed text, script output and the method None, this is the step that puts the text on the
  // clipboard.
  if (copy) {
    auto board = env.pasteboard();
    auto written = board ? (*board)->write_text(text) : std::expected<void, std::string>(std::unexpected(board.error()));
    if (!written) return std::unexpected(fmt::format("Failed to copy to clipboard: {}", written.error()));
  }
  return {};
}

// Two of the functions keep a reference to `app`, so it must outlive the environment and its
// copies, including the one a restore job holds.
Environment app_environment(shell::App& app) {
  // Static because the environment stores a plain pointer, which a detached restore job still uses
  // after the caller has gone.
  static core::RealSleeper sleeper;
  Environment env;
  env.settings = [] { return settings::get_settings(); };
  env.frontmost = [] { return frontmost_app::detect_frontmost_app(); };
  env.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
  env.pasteboard = [] { return platform::shared_pasteboard(); };
  // Looked up at each call, so the environment may be built before the synthesiser is registered.
  env.synthesizer = [&app] { return app.state().try_get<InputSynthState>(); };
  env.emit_to_main = [&app](std::string_view event,
                            const nlohmann::json& payload) -> std::optional<std::expected<void, std::string>> {
    auto window = app.get_window("main");
    if (!window) return std::nullopt;
    return window->emit(event, payload.dump());
  };
  env.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  env.clock = &core::Clock::system();
  env.sleeper = &sleeper;
  return env;
}

}  // namespace orvalo::text_output
