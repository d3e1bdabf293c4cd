// The two transform settings through the dispatcher on a temporary data folder: the limits of the
// list (first failure wins, stored exactly as sent) and the switch, which registers or releases
// the transform shortcuts on the active backend only when it changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "shortcut/implementation_switch.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

json transform(std::string id, std::string name, std::optional<std::string> instruction = "Make it shorter") {
  json t = {{"id", std::move(id)}, {"name", std::move(name)}};
  if (instruction) t["instruction"] = *instruction;
  return t;
}

json valid_list(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(transform("t" + std::to_string(i), "Name " + std::to_string(i)));
  return list;
}

class TransformSettings : public ::testing::Test {
 protected:
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override { settings::reset_stores_for_tests(); }

  shell::InvokeResult call(const std::string& name, const json& args) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_);
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    return answer.value_or(shell::InvokeResult{});
  }
  json stored_transforms() const {
    const auto text = testing::read_file(env_.data_home() / "com.tesk.orvalo" / "settings_store.json");
    return text.empty() ? json() : json::parse(text)["settings"].value("transforms", json());
  }

  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
};

TEST_F(TransformSettings, TheListIsCheckedInOrderAndStoredAsSent) {
  const std::string accented = repeat("\xC3\xA9", 40);  // 40 characters, 80 bytes
  const std::string names = "Names are 1 to 40 characters";
  const std::string instructions = "Instructions are 1 to 2000 characters";
  const std::string ids = "Each transform needs its own id";
  json third_name_fifth_id = valid_list(5);
  third_name_fifth_id[2]["name"] = " ";
  third_name_fifth_id[4]["id"] = "t0";
  struct Row {
    std::string label;
    json list;
    std::optional<std::string> error;  // none: stored
  } rows[] = {
      {"20 transforms", valid_list(20), std::nullopt},
      {"21 transforms", valid_list(21), "At most 20 transforms"},
      {"empty list", json::array(), std::nullopt},
      {"ids a and a space", json::array({transform("a", "One"), transform("a ", "Two")}), std::nullopt},
      {"ids a and a", json::array({transform("a", "One"), transform("a", "Two")}), ids},
      {"blank id", json::array({transform("   ", "One")}), ids},
      {"40 accented letters", json::array({transform("a", accented)}), std::nullopt},
      {"41 accented letters", json::array({transform("a", accented + "\xC3\xA9")}), names},
      {"name of spaces", json::array({transform("a", "\u3000 \t")}), names},
      {"instruction of 2000", json::array({transform("a", "A", repeat("x", 2000))}), std::nullopt},
      {"instruction of 2001", json::array({transform("a", "A", repeat("x", 2001))}), instructions},
      {"no instruction", json::array({transform("a", "A", std::nullopt)}), instructions},
      {"first failure wins", third_name_fifth_id, names},
      {"names untrimmed", json::array({transform("a", "  Spaced  ", "  Do it  ")}), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.transforms = {{"keep", "Keep", "Keep"}}; }));
    auto r = call("change_transforms_setting", {{"transforms", row.list}});
    if (row.error) {
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(json::parse(r.json), *row.error);
      EXPECT_EQ(stored_transforms(), json::parse(R"([{"id":"keep","name":"Keep","instruction":"Keep"}])"));
    } else {
      ASSERT_TRUE(r.ok) << r.json;
      json expected = row.list;
      for (auto& t : expected)
        if (!t.contains("instruction")) t["instruction"] = "";
      EXPECT_EQ(stored_transforms(), expected);
    }
  }
  auto missing = call("change_transforms_setting", json::object());
  EXPECT_EQ(json::parse(missing.json), "command change_transforms_setting missing required key transforms");
}

TEST_F(TransformSettings, TheSwitchMovesTheShortcutsOnlyWhenItChanges) {
  std::vector<std::string> calls;
  auto record = [&](std::string what) {
    return [&calls, what](const settings::ShortcutBinding& b) -> std::expected<void, std::string> {
      calls.push_back(what + " " + b.id);
      return {};
    };
  };
  auto ok = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  state_.manage(std::make_shared<shortcut::SwitchBackends>(shortcut::SwitchBackends{
      .nimbo_keys_running = [] { return true; },
      .init_nimbo_keys = [] { return std::expected<void, std::string>{}; },
      .register_nimbo_keys = record("nimbo+"),
      .unregister_nimbo_keys = record("nimbo-"),
      .validate_nimbo_keys = ok,
      .init_plugin = [] {},
      .register_plugin = record("plugin+"),
      .unregister_plugin = record("plugin-"),
      .validate_plugin = ok,
  }));
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.transforms_enabled = false;
    s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
  }));

  logging::LogCapture logs;
  ASSERT_TRUE(call("change_transforms_enabled_setting", {{"enabled", false}}).ok);
  EXPECT_TRUE(logs.contains("Transforms turned off"));
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(call("change_transforms_enabled_setting", {{"enabled", true}}).ok);
  EXPECT_TRUE(logs.contains("Transforms turned on"));
  EXPECT_TRUE(settings::get_settings().transforms_enabled);
  EXPECT_EQ(calls, (std::vector<std::string>{"nimbo+ transform_1", "nimbo+ transform_2", "nimbo+ transform_3",
                                             "nimbo+ transform_4", "nimbo+ transform_5"}));

  calls.clear();
  ASSERT_TRUE(call("change_transforms_enabled_setting", {{"enabled", true}}).ok);
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(settings::update_settings(
      [](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Shell; }));
  ASSERT_TRUE(call("change_transforms_enabled_setting", {{"enabled", false}}).ok);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.front(), "plugin- transform_1");
  EXPECT_FALSE(settings::get_settings().transforms_enabled);
}

}  // namespace
}  // namespace orvalo::commands
