// Commands through the dispatcher as the web interface calls them: the arguments as JSON text,
// task commands run by a queue that the harness drains before it reads the answer.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/dispatch/dispatcher.h"
#include "history/history_fixture.h"

namespace orvalo::commands::harness {

// Runs every task the dispatcher queued once the call has been handed over.
class QueueExecutor final : public runtime::TaskExecutor {
 public:
  void execute(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void drain() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<std::function<void()>> tasks;
};

struct CommandHarness {
  shell::StateMap state;
  QueueExecutor tasks;
  Dispatcher dispatcher{default_command_bodies(), state, tasks};

  // `args` is the payload's JSON text as the page sends it.
  shell::InvokeResult call_text(const std::string& name, const std::string& args) {
    std::optional<shell::InvokeResult> answer;
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    tasks.drain();
    EXPECT_TRUE(answer) << name << " was not answered";
    return answer.value_or(shell::InvokeResult{});
  }
  shell::InvokeResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_text(name, args.dump());
  }
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return nlohmann::json::parse(r.json);
  }
  std::string error_of(const shell::InvokeResult& r, const std::string& name) {
    EXPECT_FALSE(r.ok) << name << " succeeded: " << r.json;
    auto v = nlohmann::json::parse(r.json);
    return v.is_string() ? v.get<std::string>() : r.json;
  }
  std::string error(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return error_of(call(name, args), name);
  }
  std::string error_text(const std::string& name, const std::string& args) { return error_of(call_text(name, args), name); }
};

// The history commands with a history manager on a temporary account folder.
struct Harness : orvalo::testing::HistoryFixture, CommandHarness {
  explicit Harness(bool register_manager = true) {
    if (register_manager) state.manage(history);
  }
};

}  // namespace orvalo::commands::harness
