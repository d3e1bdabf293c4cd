// The three settings commands of the user's own model app, through the real dispatcher on a
// temporary data folder, with a fake OpenAI-style model app on 127.0.0.1: what the address
// command answers and stores (and that it sends nothing), and which calls start a warm-up request
// and what that request carries. Each case runs its warm-ups on a runtime of its own and ends it
// (which waits for every started request) before counting what the fake received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::local_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::AppSettings;
using testing::FakeHttpServer;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class ModelAppSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    server.route("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"Hello"}}]})", "application/json");
    });
    server.start();
  }
  void TearDown() override { settings::reset_stores_for_tests(); }

  // A fresh store: polish off (these warm-ups do not depend on it), the fake's address, `before`.
  void seed(const std::function<void(AppSettings&)>& before = nullptr) {
    settings::reset_stores_for_tests();
    fs::remove_all(env.data_home() / "com.tesk.orvalo");
    AppSettings s = settings::get_settings();
    s.ai_polish_enabled = false;
    s.local_model_server_url = server.url("/v1");
    if (before) before(s);
    ASSERT_TRUE(settings::save_settings_store(s));
  }

  // Runs the calls against one runtime, then ends it; answers the calls' results in order.
  std::vector<shell::InvokeResult> run(const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<shell::InvokeResult> answers;
    {
      shell::StateMap state;
      state.manage(std::make_shared<runtime::Runtime>());
      commands::Dispatcher dispatcher(commands::default_command_bodies(), state, executor);
      for (const auto& [name, args] : calls) {
        std::optional<shell::InvokeResult> answer;
        EXPECT_TRUE(dispatcher.handle(
            commands::Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
        EXPECT_TRUE(answer) << name;
        answers.push_back(answer.value_or(shell::InvokeResult{}));
      }
    }  // the runtime ends here, after every request it started
    return answers;
  }
  shell::InvokeResult run(const std::string& name, const json& args) { return run({{name, args}}).front(); }

  testing::TempEnv env;
  FakeHttpServer server;
  InlineExecutor executor;
};

TEST_F(ModelAppSettings, TheAddressIsNormalisedStoredAndAnsweredWithoutContactingIt) {
  const std::string port = std::to_string(server.port());
  struct Row {
    std::string url;
    std::optional<std::string> stored;  // nullopt: refused
    std::string refusal = "";
  } rows[] = {
      {"", std::nullopt, "invalid"},
      {"   ", std::nullopt, "invalid"},
      {"localhost", "http://localhost/v1"},
      {"localhost:1234", "http://localhost:1234/v1"},
      {"HTTP://LOCALHOST:11434", "http://localhost:11434/v1"},
      {"http://127.9.9.9:80/", "http://127.9.9.9/v1"},
      {"  http://127.0.0.1:8080/v1/  ", "http://127.0.0.1:8080/v1"},
      {"https://[::1]:8443/api/?x=1#top", "https://[::1]:8443/api"},
      {"http://localhost:1234/v1/chat/completions", "http://localhost:1234/v1/chat/completions"},
      {"http://[::ffff:127.0.0.1]:1234", "http://[::ffff:7f00:1]:1234/v1"},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port + "/v1"},
      {"http://192.168.1.5:1234", std::nullopt, "not_local"},
      {"http://0.0.0.0:" + port, std::nullopt, "not_local"},
      {"http://[::]:1234", std::nullopt, "not_local"},
      {"http://localhost.:1234", std::nullopt, "not_local"},
      {"ftp://localhost", std::nullopt, "invalid"},
      {"localhost://x", std::nullopt, "invalid"},
      {"http://user@localhost:1234", std::nullopt, "invalid"},
      {"http://user:secret@127.0.0.1:" + port, std::nullopt, "invalid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("'" + row.url + "'");
    // The switch is on with a model: a warm-up from this command would reach the fake.
    seed([](AppSettings& s) {
      s.local_model_server_enabled = true;
      s.local_model_server_model = "llama3.2:3b";
      s.local_model_server_url = "http://127.0.0.1:7/before";
    });
    auto r = run("change_local_model_server_url_setting", {{"url", row.url}});
    if (row.stored) {
      EXPECT_TRUE(r.ok) << r.json;
      EXPECT_EQ(r.json, json(*row.stored).dump());
      EXPECT_EQ(settings::get_settings().local_model_server_url, *row.stored);
    } else {
      EXPECT_FALSE(r.ok) << r.json;
      EXPECT_EQ(r.json, json(row.refusal).dump());
      EXPECT_EQ(settings::get_settings().local_model_server_url, "http://127.0.0.1:7/before");
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ModelAppSettings, TurningTheSwitchOnWarmsTheModelUp) {
  seed([](AppSettings& s) { s.local_model_server_model = " llama3.2:3b "; });
  auto r = run("change_local_model_server_enabled_setting", {{"enabled", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(settings::get_settings().local_model_server_enabled);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  const auto body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "llama3.2:3b");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Hi"}])"));
  EXPECT_NEAR(body["temperature"].get<double>(), 0.2, 1e-6);
  EXPECT_EQ(body["max_tokens"], 1);
  EXPECT_EQ(body["stream"], false);
}

TEST_F(ModelAppSettings, WhichCallsStartAWarmUp) {
  const std::string model_command = "change_local_model_server_model_setting";
  const std::string switch_command = "change_local_model_server_enabled_setting";
  struct Row {
    std::string label;
    std::function<void(AppSettings&)> before;
    std::vector<std::pair<std::string, json>> calls;
    std::size_t warm_ups;
    std::string stored_model;
    std::optional<std::string> warmed_model = std::nullopt;
  } rows[] = {
      {"switch on, no model", nullptr, {{switch_command, {{"enabled", true}}}}, 0, ""},
      {"switch on, blank model", [](AppSettings& s) { s.local_model_server_model = " \t "; },
       {{switch_command, {{"enabled", true}}}}, 0, " \t "},
      {"switch off", [](AppSettings& s) {
         s.local_model_server_enabled = true;
         s.local_model_server_model = "m";
       },
       {{switch_command, {{"enabled", false}}}}, 0, "m"},
      {"switch on twice", [](AppSettings& s) { s.local_model_server_model = "m"; },
       {{switch_command, {{"enabled", true}}}, {switch_command, {{"enabled", true}}}}, 2, "m", "m"},
      {"model while on", [](AppSettings& s) { s.local_model_server_enabled = true; },
       {{model_command, {{"model", "  qwen2.5:7b\xc2\xa0"}}}}, 1, "qwen2.5:7b", "qwen2.5:7b"},
      {"model while off", nullptr, {{model_command, {{"model", " qwen2.5:7b "}}}}, 0, "qwen2.5:7b"},
      {"blank model while on", [](AppSettings& s) {
         s.local_model_server_enabled = true;
         s.local_model_server_model = "m";
       },
       {{model_command, {{"model", "   "}}}}, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    seed(row.before);
    const auto before = server.request_count();
    for (const auto& answer : run(row.calls)) {
      EXPECT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(answer.json, "null");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size() - before, row.warm_ups);
    for (std::size_t i = before; i < requests.size(); ++i)
      EXPECT_EQ(json::parse(requests[i].body)["model"], row.warmed_model.value_or("")) << requests[i].body;
    EXPECT_EQ(settings::get_settings().local_model_server_model, row.stored_model);
  }
}

TEST_F(ModelAppSettings, AStoredAddressTheCheckRefusesStartsNothing) {
  // 0.0.0.0 would reach the fake here: only the check keeps the request from being sent.
  const std::string edited = "http://0.0.0.0:" + std::to_string(server.port()) + "/v1";
  seed([&](AppSettings& s) {
    s.local_model_server_url = edited;
    s.local_model_server_model = "m";
  });
  auto answers = run({{"change_local_model_server_enabled_setting", {{"enabled", true}}},
                      {"change_local_model_server_model_setting", {{"model", "other"}}}});
  for (const auto& a : answers) {
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
  }
  const auto s = settings::get_settings();
  EXPECT_TRUE(s.local_model_server_enabled);
  EXPECT_EQ(s.local_model_server_model, "other");
  EXPECT_EQ(s.local_model_server_url, edited);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ModelAppSettings, ArgumentsOfTheWrongTypeChangeNothing) {
  seed();
  const auto r = run({{"change_local_model_server_enabled_setting", {{"enabled", "true"}}},
                      {"change_local_model_server_url_setting", json::object()},
                      {"change_local_model_server_model_setting", {{"model", 3}}}});
  EXPECT_FALSE(r[0].ok);
  EXPECT_NE(r[0].json.find("invalid type"), std::string::npos) << r[0].json;
  EXPECT_EQ(r[1].json, json("command change_local_model_server_url_setting missing required key url").dump());
  EXPECT_FALSE(r[2].ok);
  const auto s = settings::get_settings();
  EXPECT_FALSE(s.local_model_server_enabled);
  EXPECT_EQ(s.local_model_server_url, server.url("/v1"));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace orvalo::local_server
