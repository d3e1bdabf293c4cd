/*
 * Drives the microphone and sound commands by name through a dispatcher, on top of the fake audio
 * layer. SetUp builds a recording manager and registers it in the state map; call() then sends a
 * command name with its JSON arguments and returns the answer, which the tests compare as JSON.
 * The manager shares the fixture's settings store and fake devices, so a test can change a setting
 * or a device and see the effect in the next command, or run a command and read the stored
 * setting.
 */
#include "audio_fixture.h"
#include "commands/audio.h"
#include "commands/dispatch/dispatcher.h"
#include "runtime/runtime.h"

namespace orvalo::testing::audio_tests {
namespace {

using namespace std::chrono_literals;

// Runs the task on the calling thread before execute() returns, so work handed to it is finished
// when the dispatcher gets control back.
class InlineExecutor final : public runtime::TaskExecutor {
 public:
  void execute(std::function<void()> task) override { task(); }
};

class AudioCommandsTest : public AudioManagerTest {
 protected:
  // The base constructor has already added the devices and set the volume when this runs, so the
  // manager starts with a complete audio layer.
  void SetUp() override {
    manager = std::make_shared<managers::audio::AudioRecordingManager>(deps());
    state.manage(manager);
  }
  // Runs a command through the dispatcher and returns {ok, json}.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    // The dispatcher is built anew for each call. What must last from one command to the next
    // lives in the state map and the manager.
    commands::Dispatcher dispatcher(commands::default_command_bodies(), state, tasks);
    std::optional<shell::InvokeResult> answer;
    // The callback writes to a local by reference, so the answer has to arrive before call()
    // returns; the inline executor is what makes that hold.
    EXPECT_TRUE(dispatcher.handle(commands::Call{name, args, "main", [&](shell::InvokeResult r) { answer = r; }}));
    EXPECT_TRUE(answer.has_value()) << name;
    // A missing answer has already been recorded as a failure, and the empty result lets the test
    // go on instead of throwing.
    return answer.value_or(shell::InvokeResult{});
  }

  shell::StateMap state;
  InlineExecutor tasks;
  std::shared_ptr<managers::audio::AudioRecordingManager> manager;
};

TEST_F(AudioCommandsTest, DeviceListsStartWithTheDefaultRow) {
  auto mics = call("get_available_microphones");
  ASSERT_TRUE(mics.ok) << mics.json;
  EXPECT_EQ(nlohmann::json::parse(mics.json),
            nlohmann::json::parse(R"([{"index":"default","name":"Default","is_default":true},
                                     {"index":"0","name":"Built-in Microphone","is_default":false},
                                     {"index":"1","name":"USB Mic","is_default":false}])"));
  auto outputs = call("get_available_output_devices");
  ASSERT_TRUE(outputs.ok);
  EXPECT_EQ(nlohmann::json::parse(outputs.json),
            nlohmann::json::parse(R"([{"index":"default","name":"Default","is_default":true},
                                     {"index":"0","name":"Speakers","is_default":false},
                                     {"index":"1","name":"Headphones","is_default":false}])"));
  // The listing failure stays in force, so this one setting serves both the output and the input
  // command below.
  audio->fail_listing("device list unreadable");
  auto failed = call("get_available_output_devices");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"Failed to list output devices: device list unreadable\"");
  EXPECT_EQ(call("get_available_microphones").json, "\"Failed to list audio devices: device list unreadable\"");
}

TEST_F(AudioCommandsTest, ChoicesAreStoredAndDefaultMeansNone) {
  EXPECT_EQ(call("get_selected_microphone").json, "\"default\"");
  ASSERT_TRUE(call("set_selected_microphone", R"({"deviceName":"Default"})").ok);
  EXPECT_EQ(store->get_settings().selected_microphone, "Default") << "only lower-case default means none";
  ASSERT_TRUE(call("set_selected_microphone", R"({"deviceName":"default"})").ok);
  EXPECT_FALSE(store->get_settings().selected_microphone.has_value());
  EXPECT_EQ(call("get_selected_microphone").json, "\"default\"");
  EXPECT_TRUE(mic_stream_events().empty()) << "a closed stream stays closed";
  ASSERT_TRUE(call("set_clamshell_microphone", R"({"deviceName":"USB Mic"})").ok);
  EXPECT_EQ(call("get_clamshell_microphone").json, "\"USB Mic\"");
  ASSERT_TRUE(call("set_selected_output_device", R"({"deviceName":"Headphones"})").ok);
  EXPECT_EQ(call("get_selected_output_device").json, "\"Headphones\"");
}

// The demo opens the stream, and the new choice closes and reopens it, which gives the events
// true, false, true.
TEST_F(AudioCommandsTest, ChangingTheMicrophoneReopensAnOpenStream) {
  ASSERT_TRUE(call("set_microphone_demo", R"({"active":true})").ok);
  EXPECT_EQ(call("is_microphone_stream_open").json, "true");
  ASSERT_TRUE(call("set_selected_microphone", R"({"deviceName":"USB Mic"})").ok);
  EXPECT_EQ(mic_stream_events(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(audio->wait_for_playing_input("usb", 10s));
  // The old stream is gone by the time the unknown name fails, so a failed choice leaves the
  // microphone closed rather than on the previous device.
  auto failed = call("set_selected_microphone", R"({"deviceName":"Ghost"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json,
            "\"Failed to update selected device: No usable input device found (selected microphone unavailable)\"");
  EXPECT_EQ(call("is_microphone_stream_open").json, "false");
}

TEST_F(AudioCommandsTest, ModeAndDemo) {
  EXPECT_EQ(call("get_microphone_mode").json, "false");
  ASSERT_TRUE(call("update_microphone_mode", R"({"alwaysOn":true})").ok);
  EXPECT_TRUE(store->get_settings().always_on_microphone);
  EXPECT_EQ(call("is_microphone_stream_open").json, "true");
  // Ending the demo closes nothing here, because always-on mode still needs the stream.
  ASSERT_TRUE(call("set_microphone_demo", R"({"active":false})").ok);
  EXPECT_EQ(call("is_microphone_stream_open").json, "true") << "always-on keeps the stream";
  ASSERT_TRUE(call("update_microphone_mode", R"({"alwaysOn":false})").ok);
  EXPECT_EQ(call("is_microphone_stream_open").json, "false");
  EXPECT_EQ(call("is_recording").json, "false");

  // With no default input the open must fail. The setting is stored all the same, so settings and
  // stream can disagree after an error.
  audio->set_default_input(std::nullopt);
  auto failed = call("update_microphone_mode", R"({"alwaysOn":true})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json,
            "\"Failed to update microphone mode: No usable input device found (selected microphone unavailable)\"");
  EXPECT_TRUE(store->get_settings().always_on_microphone) << "the setting is not rolled back";
  EXPECT_EQ(call("set_microphone_demo", R"({"active":true})").json,
            "\"Failed to open microphone: No usable input device found (selected microphone unavailable)\"");
}

TEST_F(AudioCommandsTest, TestSoundsAndCustomSounds) {
  // Sounds are switched off first, to show that the test command ignores that setting but still
  // follows the theme.
  store->change([](settings::AppSettings& s) {
    s.audio_feedback = false;
    s.sound_theme = settings::SoundTheme::Transcribe;
  });
  EXPECT_EQ(call("play_test_sound", R"({"soundType":"start"})").json, "null");
  // The sound type is case-sensitive. An unknown one is only logged and still answers null, so the
  // caller can't tell it from success.
  EXPECT_EQ(call("play_test_sound", R"({"soundType":"Start"})").json, "null");
  EXPECT_TRUE(log.contains("Unknown sound type: Start"));
  ASSERT_EQ(audio->played().size(), 1u) << "the test plays even with sounds off";
  EXPECT_EQ(audio->played()[0].path.filename(), "transcribe_start.wav");
  store->change([](settings::AppSettings& s) { s.sound_theme = settings::SoundTheme::None; });
  call("play_test_sound", R"({"soundType":"stop"})");
  EXPECT_TRUE(log.contains("none_stop.wav"));  // no such file is shipped: the failure is logged

  EXPECT_EQ(nlohmann::json::parse(call("check_custom_sounds").json), nlohmann::json::parse(R"({"start":false,"stop":false})"));
  // Four bytes are enough for a true answer: the command doesn't need the file to be a playable
  // sound.
  write_file(env.data_home() / "custom_start.wav", "RIFF");
  EXPECT_EQ(call("check_custom_sounds").json, R"({"start":true,"stop":false})");
  EXPECT_EQ(call("webview_audio_available").json, "true");
}

}  // namespace
}  // namespace orvalo::testing::audio_tests
