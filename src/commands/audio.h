// Command bodies of the audio settings pages: device lists, the microphone, clamshell-microphone
// and output-device choices, the microphone mode, the microphone demo, the feedback sound test and
// the recording and stream state. They store choices in the settings record and call the
// AudioRecordingManager held in the state map; register_audio_commands() binds them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "core/json/codec.h"
#include "managers/audio/manager.h"

namespace orvalo::commands {

// One row of a device list; the first row is always {"default", "Default", true}.
struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;
};
ORVALO_RECORD(AudioDevice, "", ORVALO_FIELD(index), ORVALO_FIELD(name), ORVALO_FIELD(is_default));

struct CustomSounds {
  bool start = false;
  bool stop = false;
};
ORVALO_RECORD(CustomSounds, "", ORVALO_FIELD(start), ORVALO_FIELD(stop));

template <>
inline constexpr std::string_view state_name<managers::audio::AudioRecordingManager> = "audioRecordingManager";

using AudioManager = State<managers::audio::AudioRecordingManager>;

std::expected<void, std::string> update_microphone_mode(bool always_on, AudioManager manager);
std::expected<bool, std::string> get_microphone_mode(AudioManager manager);
std::expected<std::vector<AudioDevice>, std::string> get_available_microphones(AudioManager manager);
std::expected<void, std::string> set_selected_microphone(std::string device_name, AudioManager manager);
std::expected<std::string, std::string> get_selected_microphone(AudioManager manager);
std::expected<void, std::string> set_clamshell_microphone(std::string device_name, AudioManager manager);
std::expected<std::string, std::string> get_clamshell_microphone(AudioManager manager);
std::expected<std::vector<AudioDevice>, std::string> get_available_output_devices(AudioManager manager);
std::expected<void, std::string> set_selected_output_device(std::string device_name, AudioManager manager);
std::expected<std::string, std::string> get_selected_output_device(AudioManager manager);
void play_test_sound(std::string sound_type, AudioManager manager);
CustomSounds check_custom_sounds(AudioManager manager);
bool is_recording(AudioManager manager);
bool is_microphone_stream_open(AudioManager manager);
std::expected<void, std::string> set_microphone_demo(bool active, AudioManager manager);

void register_audio_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
