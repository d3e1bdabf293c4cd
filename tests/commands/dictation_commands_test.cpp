// The model, dictation-input, recovery and narration commands through the dispatcher: the unload
// timeout stored (a mis-cased name refused with nothing stored), the load status, the dictation
// button before and after the coordinator exists, the recovery file's info and its discard.
#include "commands/transcription/dictation_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "recovery/recovery.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using managers::coordinator::CoordinatorCommand;

// Runs the task inside execute, on the caller's thread, so commands that are normally answered
// later have also answered by the time handle returns.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Each test gets its own fixture, so the state map starts with no managers in it and the log
// starts with no earlier messages.
class DictationCommandsTest : public ::testing::Test {
 protected:
  // Builds a new dispatcher for each call but on the shared state map, so a manager added between
  // two calls is seen by the second. The responder writes to a local variable by reference, which
  // holds only because the executor runs inline. If no answer came, the expectation fails and a
  // default result is returned, so the empty optional is not read.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state, executor);
    EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  fs::path recovery_file() {
    auto path = recovery::recovery_wav_path();
    EXPECT_TRUE(path);
    return *path;
  }
  // Truncates and rewrites the file. The temporary stream closes at the end of the statement, so
  // the size on disk is n when this returns. The bytes are all zero, so the recovery tests depend
  // on the file's size and not on a header.
  void write_bytes(const fs::path& path, std::size_t n) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(n, '\0');
  }

  // Declared first, so it is set up before the log, state and executor and torn down after them.
  testing::TempEnv env;
  logging::LogCapture log;
  shell::StateMap state;
  InlineExecutor executor;
};

TEST_F(DictationCommandsTest, UnloadTimeoutIsStoredAndAMisCasedNameIsRefused) {
  auto ok = call("set_model_unload_timeout", R"({"timeout":"sec5"})");
  EXPECT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(settings::get_settings().model_unload_timeout, settings::ModelUnloadTimeout::Sec5);
  // Covers a wrong first letter, an upper-case name, a number and a missing key. Sec5 from the
  // call above must survive each of them.
  for (const char* bad : {R"({"timeout":"Immediately"})", R"({"timeout":"MIN2"})", R"({"timeout":5})", "{}"}) {
    SCOPED_TRACE(bad);
    auto refused = call("set_model_unload_timeout", bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(settings::get_settings().model_unload_timeout, settings::ModelUnloadTimeout::Sec5) << "nothing stored";
  }
}

// Nothing is managed in this test, so both commands fail on the state lookup. Only part of the
// text is matched because the full message also names the command.
TEST_F(DictationCommandsTest, ModelCommandsNeedTheTranscriptionManager) {
  for (const char* name : {"get_model_load_status", "unload_model_manually"}) {
    auto r = call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.json.find("state not managed for field `transcriptionManager`"), std::string::npos) << r.json;
  }
}

TEST_F(DictationCommandsTest, TheDictationButtonBeforeAndAfterTheCoordinatorExists) {
  // Without a coordinator the press is dropped with a warning, yet the caller still gets a
  // success. Comparing the whole list also pins that there is just one warning.
  auto early = call("trigger_transcription_input", R"({"isPressed":true})");
  EXPECT_TRUE(early.ok);
  EXPECT_EQ(early.json, "null");
  EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{"TranscriptionCoordinator not initialized"});

  // The test keeps the receiving end, so it reads the coordinator's commands itself, in the order
  // they were sent.
  auto [coordinator, rx] = managers::coordinator::TranscriptionCoordinator::create();
  state.manage(coordinator);
  EXPECT_TRUE(call("trigger_transcription_input", R"({"isPressed":true})").ok);
  EXPECT_TRUE(call("trigger_transcription_input", R"({"isPressed":false})").ok);
  for (bool pressed : {true, false}) {
    // Five seconds is only the limit for a failure; a queued command returns sooner. The assert
    // guards the dereference on the next line.
    auto r = rx.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (CoordinatorCommand{CoordinatorCommand::Input{"transcribe", "ui_button", pressed, true}}));
  }
  EXPECT_FALSE(call("trigger_transcription_input", "{}").ok) << "the argument is required";
}

// The sizes follow a 44-byte header and 32000 bytes per second: 32044 - 44 = 32000 gives 1.0 s and
// is reported, while 32042 - 44 = 31998 falls just short and gives null.
TEST_F(DictationCommandsTest, RecoveryInfoNeedsAtLeastOneSecond) {
  EXPECT_EQ(call("get_recovery_info").json, "null") << "no file";
  const auto path = recovery_file();
  write_bytes(path, 32042);  // 0.9999 s
  EXPECT_EQ(call("get_recovery_info").json, "null");
  write_bytes(path, 32044);  // exactly 1 s
  auto info = call("get_recovery_info");
  ASSERT_TRUE(info.ok);
  EXPECT_NE(info.json.find("\"duration_secs\":1.0"), std::string::npos) << info.json;
  auto direct = recovery_info_at(path);
  ASSERT_TRUE(direct);
  // The file clock may count from another epoch than the system clock, so the difference between
  // their current readings is taken off the file time. The two readings are not taken at the same
  // instant, hence the wide tolerance of 2000 ms below.
  const auto mtime = std::chrono::duration_cast<std::chrono::milliseconds>(
      fs::last_write_time(path).time_since_epoch() - (fs::file_time_type::clock::now().time_since_epoch() -
                                                      std::chrono::system_clock::now().time_since_epoch()));
  EXPECT_NEAR(direct->saved_at_ms, static_cast<double>(mtime.count()), 2000.0);
  // 20 - 44 is below zero, so the length must be held at 0 and not wrap to a huge duration.
  write_bytes(path, 20);
  EXPECT_EQ(call("get_recovery_info").json, "null") << "under 44 bytes counts as 0 s";

  // 64044 bytes are 2 s, so the file discarded here is one that the info command would report.
  write_bytes(path, 64044);
  EXPECT_EQ(call("discard_recovery").json, "null");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(log.contains("User discarded recovery recording"));
  EXPECT_TRUE(log.contains("Recovery WAV cleared"));
  auto again = call("discard_recovery");  // a missing file is not an error
  EXPECT_TRUE(again.ok);
  // The capture spans the whole test, so this covers the short files and both discards as well.
  EXPECT_EQ(log.messages(logging::Level::Warn).size(), 0u);
}

// The text is two spaces and a line feed. No manager is in the state map, so a null answer also
// shows that blank text does not end in a missing-state error.
TEST_F(DictationCommandsTest, ABlankNarrationAnswersAtOnce) {
  EXPECT_EQ(call("speak_narration", R"({"text":"  \n"})").json, "null");
}

}  // namespace
}  // namespace orvalo::commands
