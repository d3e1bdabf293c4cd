// A route for end-to-end tests into the running application, off in a normal run. Only when
// ORVALO_TEST_HOOKS is exactly "1" in the application's environment at start does a second
// launch with the argument "orvalo://test-hook/invoke/<command>" call <command> (lower-case
// letters, digits and '_') without arguments, or "orvalo://test-hook/invoke/<command>?<JSON
// object>" with those arguments, as the main window's page would: through the
// page's IPC bridge with the desktop backend, as a recorded page call when headless. The log
// says only whether it answered ("Test hook: <command> answered ok" or "... answered error"); the
// answer itself goes to the headless record file ("test-hook <command> ok <json>", see
// shell::append_headless_record_line) and nowhere else.
// The hand-off socket only takes connections of this user (peer uid check), so the route is
// never open to other users either.
//
//   enable_test_hooks_from_env(app);               // start-up, before the hand-off server
//   if (handle_test_hook(app, args)) return;       // second launch, before the flags
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/test_hooks.h"
#include "shell/app.h"

namespace orvalo::app {

using core::kTestHooksEnv;
inline constexpr std::string_view kTestHookInvokePrefix = "orvalo://test-hook/invoke/";
// "orvalo://test-hook/overlay-emit?{"event":…,"payload":…}": the overlay's page emits that event
// (headless only); answered "test-hook overlay-emit ok null".
inline constexpr std::string_view kTestHookOverlayEmitPrefix = "orvalo://test-hook/overlay-emit?";
// "orvalo://test-hook/approval-endpoint": answered "test-hook approval-endpoint ok {port, token}"
// in the record file only, for a test that plays the agent's approval server.
inline constexpr std::string_view kTestHookApprovalEndpoint = "orvalo://test-hook/approval-endpoint";

using core::TestHooks;

// Registers TestHooks (and logs a warning) when ORVALO_TEST_HOOKS is "1"; otherwise nothing.
void enable_test_hooks_from_env(shell::App& app);

// The command a test-hook argument names, or nullopt when `arg` is not one.
std::optional<std::string> test_hook_command(std::string_view arg);

// The command and its arguments (the JSON object's text as written, "{}" when none are given), or
// nullopt when `arg` is not a test-hook argument or what follows '?' is not a JSON object.
struct TestHookCall {
  std::string command;
  std::string args_json;
  bool operator==(const TestHookCall&) const = default;
};
std::optional<TestHookCall> test_hook_call(std::string_view arg);

// With the route on and a test-hook argument among `args`: calls the command, waits up to 120 s for
// its answer, logs it and returns true. Otherwise false and nothing happens.
bool handle_test_hook(shell::App& app, const std::vector<std::string>& args);

}  // namespace orvalo::app
