#include "app/test_hook.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context.h"
#include "approval_bridge/listener.h"
#include "logging/log.h"
#include "shell/headless_backend.h"

namespace orvalo::app {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kTarget = "orvalo_app_lib::test_hook";
// Long enough for the slowest command a test calls on a loaded machine: an on-device
// transcription (the recovery retry) took 18 s beside four busy processes, and an answer given up
// on is never recorded.
constexpr auto kAnswerDeadline = 120s;

// Headless: the recorded page call of the main window.
std::optional<shell::InvokeResult> call_headless(shell::App& app, const std::string& command,
                                                const std::string& args_json) {
  auto answer = app.headless()->page_call(kMainWindowLabel, command, args_json);
  if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Desktop: the page calls invoke() itself and keeps the answer, which is then read back.
std::optional<shell::InvokeResult> call_through_page(shell::App& app, const std::string& command,
                                                    const std::string& args_json) {
  const std::string start = fmt::format(
      "(() => {{ window.__orvaloTestAnswer = null; window.__ORVALO__.invoke({0}, {1}).then("
      "(v) => {{ window.__orvaloTestAnswer = {{ ok: true, value: v === undefined ? null : v }}; }}, "
      "(e) => {{ window.__orvaloTestAnswer = {{ ok: false, value: e === undefined ? null : e }}; }}); return null; }})()",
      nlohmann::json(command).dump(), args_json);
  if (auto started = app.evaluate_script(kMainWindowLabel, start); !started) {
    logging::warn(kTarget, "Test hook: {} could not be sent: {}", command, started.error());
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    auto read = app.evaluate_script(kMainWindowLabel, "window.__orvaloTestAnswer");
    if (!read) return std::nullopt;  // the page (or the application) is going away
    auto answer = nlohmann::json::parse(*read, nullptr, false);
    if (answer.is_object() && answer.contains("ok"))
      return shell::InvokeResult{answer["ok"].get<bool>(), answer["value"].dump()};
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

}  // namespace

void enable_test_hooks_from_env(shell::App& app) {
  const char* value = std::getenv(kTestHooksEnv);
  if (!value || std::string_view(value) != "1") return;
  app.manage(std::make_shared<TestHooks>());
  logging::warn(kTarget, "Test hooks are on ({}=1): second launches of this user may call commands", kTestHooksEnv);
}

std::optional<TestHookCall> test_hook_call(std::string_view arg) {
  const auto query = arg.find('?');
  auto command = test_hook_command(arg.substr(0, query));
  if (!command) return std::nullopt;
  if (query == std::string_view::npos) return TestHookCall{std::move(*command), "{}"};
  // The text goes on as given (a key written twice included), once it is known to be one object.
  const std::string_view text = arg.substr(query + 1);
  if (!nlohmann::json::parse(text, nullptr, false).is_object()) return std::nullopt;
  return TestHookCall{std::move(*command), std::string(text)};
}

std::optional<std::string> test_hook_command(std::string_view arg) {
  if (!arg.starts_with(kTestHookInvokePrefix)) return std::nullopt;
  std::string_view command = arg.substr(kTestHookInvokePrefix.size());
  if (command.empty()) return std::nullopt;
  for (char c : command)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  return std::string(command);
}

namespace {

// The two routes that are not commands of the main page: an event emitted by the overlay's page
// (headless only), and the approval listener's endpoint, which only the record file may hold.
bool handle_special_route(shell::App& app, std::string_view arg) {
  if (arg.starts_with(kTestHookOverlayEmitPrefix)) {
    auto args = nlohmann::json::parse(arg.substr(kTestHookOverlayEmitPrefix.size()), nullptr, false);
    std::optional<shell::InvokeResult> answer;
    if (args.is_object() && app.headless()) {
      auto call = app.headless()->page_call("recording_overlay", "plugin:event|emit", args.dump());
      if (call.wait_for(kAnswerDeadline) == std::future_status::ready) answer = call.get();
    }
    logging::info(kTarget, "Test hook: overlay-emit answered {}", answer && answer->ok ? "ok" : "error");
    shell::append_headless_record_line(
        fmt::format("test-hook overlay-emit {} {}", answer && answer->ok ? "ok" : "error", answer ? answer->json : "null"));
    return true;
  }
  if (arg == kTestHookApprovalEndpoint) {
    auto endpoint = approval_bridge::approval_endpoint();
    nlohmann::json value = endpoint ? nlohmann::json{{"port", endpoint->port}, {"token", endpoint->token}} : nlohmann::json();
    logging::info(kTarget, "Test hook: approval-endpoint answered {}", endpoint ? "ok" : "error");
    shell::append_headless_record_line(
        fmt::format("test-hook approval-endpoint {} {}", endpoint ? "ok" : "error", value.dump()));
    return true;
  }
  return false;
}

}  // namespace

bool handle_test_hook(shell::App& app, const std::vector<std::string>& args) {
  if (!app.state().try_get<TestHooks>()) return false;
  for (const auto& arg : args) {
    if (handle_special_route(app, arg)) return true;
    auto call = test_hook_call(arg);
    if (!call) continue;
    const std::string* command = &call->command;
    logging::info(kTarget, "Test hook: calling {}", *command);
    auto answer = app.headless() ? call_headless(app, *command, call->args_json)
                                 : call_through_page(app, *command, call->args_json);
    if (!answer) {
      logging::warn(kTarget, "Test hook: {} gave no answer", *command);
    } else {
      // The answer may carry settings or credentials: only the record file of the test gets it.
      logging::info(kTarget, "Test hook: {} answered {}", *command, answer->ok ? "ok" : "error");
      shell::append_headless_record_line(
          fmt::format("test-hook {} {} {}", *command, answer->ok ? "ok" : "error", answer->json));
    }
    return true;
  }
  return false;
}

}  // namespace orvalo::app
