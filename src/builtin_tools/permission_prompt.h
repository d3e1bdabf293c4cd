// The question on the recording overlay before the assistant or an outside agent does something
// with consequences (open a link or an application, run a command, fetch a page). Each prompt gets
// an id; the overlay is enlarged for the card, the prompt is sent as "permission-prompt" (its five
// members in this order: id, kind, title_key, primary, secondary), and the answer is the first
// "permission-response" {id, approved} (or [id, approved]) with that id that the overlay's own page
// sends within 90 s. Then "permission-prompt-close" (the id) is sent and, once no other prompt is
// open, the overlay returns to its regular size.
//
//   bool ok = request_permission(app, {next_prompt_id(), "open_url", "overlay.permission.openUrl.title",
//                                      host, address});
//   bool ok = ask_agent_action_permission(program, command, /*can_be_remembered=*/true, app);
//
// Several prompts may be open at once, each with its own id and listener; the card shows them one
// after another, oldest first. Answers from any window other than "recording_overlay" are ignored.
// request_permission waits (up to 90 s on the given clock): call it from a worker, never from the
// shell's main thread, which delivers the answer. open_permission_prompt asks the same without
// holding its caller (for a wait that must not occupy a worker, such as an agent's approvals).
// Any prompt can be withdrawn by its id (answered Deny, its card closed). Safe from any other thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::builtin_tools {

inline constexpr std::string_view kPromptEvent = "permission-prompt";
inline constexpr std::string_view kResponseEvent = "permission-response";
inline constexpr std::string_view kCloseEvent = "permission-prompt-close";
inline constexpr std::string_view kPromptWindow = "recording_overlay";
inline constexpr int kPromptTimeoutSeconds = 90;
// The overlay while a prompt is shown, and its regular size when the overlay code reports none.
inline constexpr double kPromptWidth = 344;
inline constexpr double kPromptHeight = 140;
inline constexpr double kPromptMaxHeight = 420;

struct PermissionPrompt {
  std::string id;
  std::string_view kind;       // "open_url", "open_app", or an agent request's (agent_prompt_kind)
  std::string_view title_key;  // the card's title, looked up by the web interface
  std::string primary;
  std::string secondary;       // may be empty
};

struct PermissionResponse {
  std::string id;
  bool approved = false;
};

// "prompt-<n>-<UTC ms>": n counts every id handed out in this process, from 0.
std::string next_prompt_id(const core::Clock& clock = core::Clock::system());

// The "permission-prompt" payload: the five members in their order, as JSON strings.
std::string prompt_payload(const PermissionPrompt& prompt);

// An answer object {id, approved} (other members ignored) or the array [id, approved]; nullopt for
// anything else (not JSON, a member missing or of the wrong type, text after the value).
std::optional<PermissionResponse> parse_permission_response(std::string_view json);

// True only when the user allowed within the time; false on Deny, time-out or no overlay answer.
bool request_permission(shell::App& app, PermissionPrompt prompt, const core::Clock& clock = core::Clock::system());

// The same prompt without waiting: opens it and returns its id at once. `on_answer` is called
// once, on the prompt waiter's thread (one thread for all such prompts, never a pool worker), with
// the user's choice, or false on time-out or when the prompt is withdrawn; the card is closed first.
// `clock` must outlive the prompt.
std::string open_permission_prompt(shell::App& app, PermissionPrompt prompt, std::function<void(bool)> on_answer,
                                   const core::Clock& clock = core::Clock::system());

// Answers the open prompt `id` (of either kind) with a Deny, which closes its card; false when no
// such prompt is open.
bool withdraw_permission_prompt(const std::string& id);

// What an agent asks to do. Each has a kind of its own and a title that says what Allow does:
// once, or from now on (when an Allow will be remembered).
//
//   request   kind           title (from now on / once)
//   Command   "run_command"  "overlay.permission.agentCommand.title" / "...agentCommandOnce.title"
//   Page      "fetch_url"    "overlay.permission.agentFetch.title" / "...agentFetchOnce.title"
//   File      "file_access"  "overlay.permission.agentFile.title" / "...agentFileOnce.title"
//   Host      "network"      "overlay.permission.agentHost.title" / "...agentHostOnce.title"
//   Other     "agent_action" "overlay.permission.agentAction.title" / "...agentActionOnce.title"
enum class AgentRequest { Command, Page, File, Host, Other };

struct AgentPromptKind {
  std::string_view kind;
  std::string_view title_key;
  bool operator==(const AgentPromptKind&) const = default;
};
AgentPromptKind agent_prompt_kind(AgentRequest request, bool can_be_remembered);

// An agent's request as a prompt with a fresh id: `primary` the short subject (a program, a host,
// a file), `secondary` the whole request (the command line, the address, the path).
PermissionPrompt agent_permission_prompt(AgentRequest request, bool can_be_remembered, std::string primary,
                                         std::string secondary, const core::Clock& clock = core::Clock::system());

// request_permission of an Other request (kind "agent_action").
bool ask_agent_action_permission(std::string primary, std::string secondary, bool can_be_remembered, shell::App& app,
                                 const core::Clock& clock = core::Clock::system());

// The overlay's height for `prompt`: 140 for one line of each text, taller by the lines its
// primary and secondary texts wrap to (as the card lays them out), at most kPromptMaxHeight; the
// card scrolls what is longer still.
double prompt_height(const PermissionPrompt& prompt);

// Sizes, places and shows the overlay for a prompt (344 x `height`), holding it so until the
// prompt is gone (overlay::hold_for_prompt), or gives it back its regular size (and hides it
// when it was hidden before the prompt).
void fit_overlay_for_prompt(shell::App& app, bool showing, double height = kPromptHeight);

}  // namespace orvalo::builtin_tools
