// Delivering a spoken request into a live agent session: the top-level window that hosts the
// session (the first process above the agent that owns windows), brought to the front through
// the window manager, the text typed followed by Return when the host is a known terminal and the
// agent still holds its terminal's foreground; otherwise, or when typing fails, the text is left
// on the clipboard.
//
//   auto env = live_delivery::app_delivery_environment(state);
//   auto outcome = live_delivery::send_to_live_session(env, session, request);
//   if (outcome.kind == live_delivery::LiveSendKind::Sent) say("sent");
//
// Every call looks the host and its windows up afresh and blocks (window manager round trips,
// 60 ms waits); run it on a blocking pool. Typing holds the shared synthesiser's mutex from its
// first check until after Return.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "frontmost_app/frontmost_app.h"
#include "live_agent/live_agent.h"
#include "platform/desktop_focus.h"
#include "platform/process_list.h"
#include "text_output/text_output.h"

namespace orvalo::shell {
class StateMap;
}

namespace orvalo::live_delivery {

enum class LiveSendKind : std::uint8_t {
  Sent,            // typed into the session's window, Return pressed
  CopiedWindowUp,  // the window is in front, the text only on the clipboard
  Copied,          // the window could not be brought forward; the text is on the clipboard
  Failed,          // even the clipboard write failed: `message`
};

struct LiveSendOutcome {
  LiveSendKind kind = LiveSendKind::Copied;
  std::string message;  // the clipboard's error for Failed
  bool operator==(const LiveSendOutcome&) const = default;
};

// What delivery needs of the desktop, as seams.
struct DeliveryEnvironment {
  std::function<std::vector<live_agent::ProcessEntry>()> processes;
  std::function<std::int32_t()> own_pid;
  // The top-level windows whose _NET_WM_PID is the pid, in the client list's order.
  std::function<std::vector<platform::ActiveWindow>(std::int32_t pid)> windows_of_pid;
  // Asks the window manager to bring the window forward.
  std::function<std::expected<void, std::string>(std::uint64_t window)> activate_window;
  std::function<std::optional<frontmost_app::FrontmostApp>()> frontmost;
  std::function<std::optional<platform::ProcessStat>(std::int32_t pid)> process_stat;
  std::function<std::shared_ptr<text_output::InputSynthState>()> synthesizer;
  // Writes the text to the clipboard and confirms it; the clipboard's error.
  std::function<std::expected<void, std::string>(const std::string& text)> write_clipboard;
  core::Sleeper* sleeper = nullptr;
};

// The desktop: /proc, the X11 client list and _NET_ACTIVE_WINDOW, the frontmost window, the
// synthesiser of `state` and the shared clipboard. `state` must outlive the environment.
DeliveryEnvironment app_delivery_environment(shell::StateMap& state);

// The program name of the agent kind with this display name ("Claude Code" gives "claude").
std::optional<std::string> program_for_display_name(std::string_view display_name);

// The runs of letters, numbers, "-", "." and "_" of a window title, without leading and trailing
// ".", lower-cased, empty runs dropped.
std::vector<std::string> title_tokens(std::string_view title);
// Some token is the lower-cased project and, when a program is given, some token is the program
// or the program followed by ".exe".
bool title_names_session(std::string_view title, std::string_view project, std::optional<std::string_view> program);

// The host window's WM_CLASS class is that of a known terminal (a window without one is not).
bool is_terminal_host(const std::optional<std::string>& window_class);

// Writes the text to the clipboard; "Failed to write to clipboard: {}" with the clipboard's error.
std::expected<void, std::string> copy_text_to_clipboard(DeliveryEnvironment& env, const std::string& text);

// Types `text` (line breaks as spaces) into the window in front and presses Return 60 ms later.
// `still_in_front` is asked before typing and again before Return. Errors: "nothing to send",
// "the keyboard state is not initialised", "the session's window is no longer in front", the
// typing error, "focus moved while typing; Return not pressed", "could not press Return: {}".
std::expected<void, std::string> type_into_session(DeliveryEnvironment& env, std::string_view text,
                                                   const std::function<bool()>& still_in_front);

// The agent is its terminal's foreground process group, and the frontmost window is the host's
// and its title names the session's project and program.
bool session_still_in_front(DeliveryEnvironment& env, std::int32_t host_pid, const live_agent::LiveSession& session,
                            std::string_view program);

// Brings the session's window forward and types the text into it, or leaves it on the clipboard.
LiveSendOutcome send_to_live_session(DeliveryEnvironment& env, const live_agent::LiveSession& session,
                                     const std::string& text);

}  // namespace orvalo::live_delivery
