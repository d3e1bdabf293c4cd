// Application-level commands through the dispatcher: the smart-commands refusals, the folder
// openers (with a fake opener), the update check request, the remote status check against a fake
// status service, the speech stop flag and the stored log level.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

#include "cloud_auth/endpoints.h"
#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "managers/smart_commands/manager.h"
#include "network/reachability.h"
#include "platform/opener.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "support/ed25519_test_key.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "tts/playback_state.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;

// Runs the task inside execute(), on the caller's thread. An answer is therefore there as soon as
// handle() returns, with no queue to drain.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Records the path before it looks at `failure`, so refused requests are listed in `opened` too.
// While `failure` is empty every request succeeds; a test keeps its own pointer and sets the text
// midway.
class FakeOpener final : public platform::Opener {
 public:
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> failure;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// State, emitter and captured log live as long as the test, while each call() builds a new
// dispatcher over them. Whatever a test registers in `state_` is thus seen by its later calls, and
// events and log lines add up from call to call.
class AppActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { settings::reset_stores_for_tests(); }
  void TearDown() override { settings::reset_stores_for_tests(); }

  // With `with_emitter` false the dispatcher gets a null emitter, the situation of a command that
  // has no window to tell. An unanswered call fails the test but still returns a default result,
  // so the caller can go on.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}", bool with_emitter = true) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, with_emitter ? &emitter_ : nullptr);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  std::filesystem::path data_dir() const { return env_.data_home() / "com.tesk.orvalo"; }

  testing::TempEnv env_;
  shell::StateMap state_;
  InlineExecutor executor_;
  testing::RecordingEmitter emitter_;
  logging::LogCapture logs_;
};

TEST_F(AppActionsTest, SmartCommandsModelIsComingSoon) {
  // Nothing is registered in `state_` yet, so all three commands give the same error about the
  // absent manager.
  const auto missing = json(kSmartCommandsMissing).dump();
  for (const char* command :
       {"download_smart_commands_model", "load_smart_commands_model", "delete_smart_commands_model"}) {
    auto r = call(command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json, missing) << command;
  }

  // From here on the manager is found, and the refusal changes from "missing" to "coming soon".
  // Its folder does not exist, and the last check of the test wants it to stay that way.
  state_.manage(std::make_shared<managers::smart_commands::SmartCommandsManager>(managers::smart_commands::SmartCommandsManager{env_.root() / "models"}));
  const auto info = call("get_smart_commands_model_info").json;
  // Asking twice shows that a refused download leaves nothing behind that would change the next
  // answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = call("download_smart_commands_model");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json(kSmartCommandsComingSoon).dump());
  }
  auto load = call("load_smart_commands_model");
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(load.json, json(kSmartCommandsComingSoon).dump());
  EXPECT_TRUE(logs_.contains("Smart commands model download not yet available"));
  EXPECT_TRUE(logs_.contains("Smart commands model loading not yet available"));
  // Two download attempts and one load make three warnings. The capture has run since the start of
  // the test, so the count also shows that the refusals without a manager logged none.
  EXPECT_EQ(logs_.messages(logging::Level::Warn).size(), 3u);
  // Deleting a model that was never downloaded succeeds; the answer about the model is unchanged.
  auto del = call("delete_smart_commands_model");
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.json, "null");
  EXPECT_EQ(call("get_smart_commands_model_info").json, info);
  EXPECT_FALSE(std::filesystem::exists(env_.root() / "models"));
}

TEST_F(AppActionsTest, FoldersAreHandedToTheOpenerUncreated) {
  auto opener = std::make_shared<FakeOpener>();
  // The cast makes the interface, not FakeOpener, the type under which the object is registered.
  state_.manage(std::shared_ptr<platform::Opener>(opener));

  auto r = call("open_log_dir");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  r = call("open_app_data_dir");
  EXPECT_TRUE(r.ok) << r.json;
  ASSERT_EQ(opener->opened.size(), 2u);
  EXPECT_EQ(opener->opened[0], data_dir() / "logs");
  EXPECT_EQ(opener->opened[1], data_dir());
  EXPECT_FALSE(std::filesystem::exists(data_dir()));  // the folder is not created

  // Each command puts its own prefix before the opener's message, so the same failure reads
  // differently for the two folders.
  opener->failure = "no handler for inode/directory";
  r = call("open_log_dir");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json("Failed to open log directory: no handler for inode/directory").dump());
  r = call("open_app_data_dir");
  EXPECT_EQ(r.json, json("Failed to open app data directory: no handler for inode/directory").dump());
}

TEST_F(AppActionsTest, UpdateCheckIsRequestedOnlyWhenEnabled) {
  // The settings are fresh here, so this also shows that update checks are on by default.
  auto r = call("trigger_update_check");
  EXPECT_TRUE(r.ok) << r.json;
  ASSERT_EQ(emitter_.count("check-for-updates"), 1u);
  EXPECT_EQ(emitter_.named("check-for-updates")[0].window, "*");
  EXPECT_TRUE(emitter_.named("check-for-updates")[0].payload.is_null());

  // Without a window to tell, the request is an error rather than a silent success.
  r = call("trigger_update_check", "{}", /*with_emitter=*/false);
  EXPECT_FALSE(r.ok);

  // With checks switched off the command succeeds without sending anything: the count stays at 1.
  // The missing emitter is no error then either, because there is nothing to send.
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.update_checks_enabled = false; }));
  r = call("trigger_update_check");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(emitter_.count("check-for-updates"), 1u);
  EXPECT_TRUE(call("trigger_update_check", "{}", /*with_emitter=*/false).ok);
}

TEST_F(AppActionsTest, StopSpeakingSetsTheSharedFlag) {
  EXPECT_EQ(call("stop_speaking").json, "null");  // nothing registered, nothing playing
  // The test and the state map hold the same object, so the flag the command sets can be read
  // here.
  auto stop = std::make_shared<tts::StopSpeaking>();
  state_.manage(stop);
  auto r = call("stop_speaking");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(stop->value.load());
}

TEST_F(AppActionsTest, SetLogLevelIsStoredInTheSettings) {
  // Connects level changes in the logger to the settings. It has to come before the command, or
  // the new level would reach the logger without being stored.
  settings::install_log_level_store();
  auto r = call("set_log_level", R"({"level":"ERROR"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(logging::file_level(), 1);
  EXPECT_EQ(settings::get_settings().log_level, settings::LogLevel::Error);
  EXPECT_EQ(json::parse(call("get_app_settings").json)["log_level"], "error");

  // A refused level must leave the stored one as it was.
  EXPECT_FALSE(call("set_log_level", R"({"level":0})").ok);
  EXPECT_EQ(settings::get_settings().log_level, settings::LogLevel::Error);
  // The hook belongs to the process, so it is taken out again before other tests change the level.
  logging::set_log_level_store(nullptr);
}

using TestKey = testing::Ed25519TestKey;

// Adds a local status service and a signing key to the fixture and points the cloud configuration
// at both. That configuration is shared by the whole process, which is why the old one is kept in
// `saved_` and put back in TearDown.
class AppStatusCommandTest : public AppActionsTest {
 protected:
  void SetUp() override {
    AppActionsTest::SetUp();
    server_.route("GET", "/v1/app-status", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread while the test may be replacing the body, so both
      // sides take the lock.
      std::lock_guard lock(mutex_);
      res.set_content(body_, "application/json");
    });
    server_.start();
    saved_ = cloud_auth::cloud_config();
    auto config = saved_;
    config.status_service_url = server_.url("/v1/app-status");
    config.status_public_key_hex = key_.public_hex();
    cloud_auth::set_cloud_config(config);
    // Reachability is process-wide as well; it is set here so that an offline state left by
    // another test cannot decide the outcome.
    network::Reachability::global().set_network_online(true);
  }
  void TearDown() override {
    cloud_auth::set_cloud_config(saved_);
    AppActionsTest::TearDown();
  }
  void answer(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  std::filesystem::path store() const { return data_dir() / "kill_switch_store.json"; }
  // Whole seconds since the Unix epoch, the unit of `valid_until` in the store.
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  TestKey key_;
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  std::string body_;
  cloud_auth::CloudConfig saved_;
};

TEST_F(AppStatusCommandTest, SignedAnswersOfTheConfiguredService) {
  // The signature covers the text "active=true", not the JSON around it.
  answer(json{{"active", true}, {"signature", key_.sign("active=true")}}.dump());
  const auto before = now();
  auto r = call("check_app_status");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"status":"active"})");
  ASSERT_EQ(server_.request_count(), 1u);
  const auto valid_until = json::parse(testing::read_file(store()))["valid_until"].get<std::int64_t>();
  // The command reads the clock itself, so the stored time is held between two readings: not
  // before the first plus the grace period, not after the second plus the same period.
  EXPECT_GE(valid_until, before + kill_switch::kGraceSeconds);
  EXPECT_LE(valid_until, now() + kill_switch::kGraceSeconds);

  // The grace period stored a moment ago is still running, yet a signed "inactive" takes effect at
  // once.
  answer(json{{"active", false}, {"signature", key_.sign("active=false")}}.dump());
  r = call("check_app_status");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"status":"sunset","message":"Orvalo has been discontinued. Thank you for using the app."})");
}

TEST_F(AppStatusCommandTest, ExpiredGraceFollowsTheEffectiveDictationMode) {
  // Puts the end of the grace period 200 days, or 17,280,000 seconds, into the past. The unsigned
  // answer below cannot renew it, so the transcription mode is left to decide.
  testing::write_file(store(), json{{"valid_until", now() - 200 * 86'400}}.dump());
  answer(R"({"active":true})");  // unsigned: not trusted
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    // Without a dictation mode of its own, dictation follows the general mode, here Cloud, and the
    // expired grace period ends in "sunset".
    s.dictation_transcription_mode = std::nullopt;
  }));
  EXPECT_EQ(json::parse(call("check_app_status").json)["status"], "sunset");

  // The dictation mode of its own wins over the general one.
  ASSERT_TRUE(settings::update_settings(
      [](settings::AppSettings& s) { s.dictation_transcription_mode = settings::TranscriptionMode::Local; }));
  EXPECT_EQ(json::parse(call("check_app_status").json)["status"], "active");
  // The service was asked both times, even when the local mode made the answer "active".
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace orvalo::commands
