/*
 * Answers the audio commands: microphone mode, device choices, test sounds and the microphone
 * demo. The bodies share one `AudioManager` handle, through which they reach both the live stream
 * and, by way of `store`, the settings. Setters save through `persist` first and touch the stream,
 * where they do so at all, after the save has succeeded. Getters for choices read the stored
 * settings, not the device in use. A choice of "default" is kept as an empty optional and turned
 * back into "default" on reading.
 */
#include "commands/audio.h"

#include <fmt/format.h>

#include "core/expected.h"
#include "logging/log.h"
#include "settings/settings_store.h"
#include "managers/audio/feedback.h"

namespace orvalo::commands {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::commands::audio";
namespace ma = managers::audio;

// Dereferences the settings pointer unchecked, so the manager must have been built with its
// `settings` dependency. The reference belongs to the manager's deps and must not outlive them.
settings::SettingsAccess& store(const AudioManager& m) { return *m->deps().settings; }

// One read-change-write through the store's update, so a concurrent change is kept; a failure is
// logged and answered as "Failed to persist settings: {}" (nothing was kept).
std::expected<void, std::string> persist(const AudioManager& m, const std::function<void(settings::AppSettings&)>& change) {
  auto saved = store(m).update_settings(change);
  if (saved) return {};
  std::string text = settings::persist_failure_text(saved.error());
  logging::error(kTarget, "{}", text);
  return std::unexpected(std::move(text));
}

// "default" (exactly) is stored as no choice.
std::optional<std::string> stored_choice(std::string name) {
  // The comparison is case-sensitive: "default" becomes empty, whereas "Default", the label shown
  // in the list, would be stored as a device name.
  if (name == "default") return std::nullopt;
  return name;
}

// Puts the system default at the top, also when no device was found, so the list is never empty.
// It is the one row whose last field is true, since callers fill theirs with false.
std::vector<AudioDevice> with_default_row(std::vector<AudioDevice> rows) {
  rows.insert(rows.begin(), AudioDevice{"default", "Default", true});
  return rows;
}

}  // namespace

std::expected<void, std::string> update_microphone_mode(bool always_on, AudioManager manager) {
  // A failed save returns here, leaving the manager in its old mode. If the save works but
  // `update_mode` fails, the caller gets an error while the new setting stays stored.
  ORVALO_TRY_VOID(persist(manager, [&](settings::AppSettings& s) { s.always_on_microphone = always_on; }));
  if (auto updated = manager->update_mode(always_on); !updated) {
    return std::unexpected(fmt::format("Failed to update microphone mode: {}", updated.error()));
  }
  return {};
}

std::expected<bool, std::string> get_microphone_mode(AudioManager manager) {
  return store(manager).get_settings().always_on_microphone;
}

std::expected<std::vector<AudioDevice>, std::string> get_available_microphones(AudioManager manager) {
  auto devices = manager->list_input_devices();
  if (!devices) return std::unexpected(fmt::format("Failed to list audio devices: {}", devices.error()));
  std::vector<AudioDevice> rows;
  for (const auto& d : *devices) rows.push_back({d.index, d.name, false});
  return with_default_row(std::move(rows));
}

std::expected<void, std::string> set_selected_microphone(std::string device_name, AudioManager manager) {
  // The callback moves `device_name` away, so it is good for a single run; a second run would see
  // a moved-from string.
  ORVALO_TRY_VOID(
      persist(manager, [&](settings::AppSettings& s) { s.selected_microphone = stored_choice(std::move(device_name)); }));
  // An open stream is closed and started again after the save, so that it is not left running on
  // the earlier device. A closed one stays closed. If the restart fails, the choice remains stored
  // and the error is returned.
  if (manager->is_stream_open()) {
    manager->stop_microphone_stream();
    if (auto opened = manager->start_microphone_stream(); !opened) {
      return std::unexpected(fmt::format("Failed to update selected device: {}", opened.error()));
    }
  }
  return {};
}

std::expected<std::string, std::string> get_selected_microphone(AudioManager manager) {
  return store(manager).get_settings().selected_microphone.value_or("default");
}

std::expected<void, std::string> set_clamshell_microphone(std::string device_name, AudioManager manager) {
  // Just stores the choice; unlike `set_selected_microphone`, it leaves an open stream as it is.
  return persist(manager,
                 [&](settings::AppSettings& s) { s.clamshell_microphone = stored_choice(std::move(device_name)); });
}

std::expected<std::string, std::string> get_clamshell_microphone(AudioManager manager) {
  return store(manager).get_settings().clamshell_microphone.value_or("default");
}

std::expected<std::vector<AudioDevice>, std::string> get_available_output_devices(AudioManager manager) {
  auto devices = platform::list_output_devices(*manager->deps().audio);
  if (!devices) return std::unexpected(fmt::format("Failed to list output devices: {}", devices.error().message));
  std::vector<AudioDevice> rows;
  // The index is the device's position in this listing, taken before the row is added: the first
  // device gets "0", the next "1". The default row goes in afterwards, so device "0" ends up
  // second. A device without a name is listed as "Unknown".
  for (const auto& d : *devices) rows.push_back({std::to_string(rows.size()), d.name.value_or("Unknown"), false});
  return with_default_row(std::move(rows));
}

std::expected<void, std::string> set_selected_output_device(std::string device_name, AudioManager manager) {
  return persist(manager,
                 [&](settings::AppSettings& s) { s.selected_output_device = stored_choice(std::move(device_name)); });
}

std::expected<std::string, std::string> get_selected_output_device(AudioManager manager) {
  return store(manager).get_settings().selected_output_device.value_or("default");
}

void play_test_sound(std::string sound_type, AudioManager manager) {
  // Left unset on purpose: each branch below either assigns it or returns.
  ma::FeedbackSound sound;
  if (sound_type == "start") sound = ma::FeedbackSound::Start;
  else if (sound_type == "stop") sound = ma::FeedbackSound::Stop;
  else {
    logging::warn(kTarget, "Unknown sound type: {}", sound_type);
    return;
  }
  // Unlike the recording sounds, the test plays with sounds off and for the theme none too.
  const auto theme = store(manager).get_settings().sound_theme;
  // When no file is found for the theme and sound, the command ends quietly without playing.
  if (auto path = ma::audio_feedback::feedback_sound_path(manager->deps(), theme, sound)) {
    ma::audio_feedback::play_sound_file(manager->deps(), *path);
  }
}

CustomSounds check_custom_sounds(AudioManager manager) {
  return {ma::audio_feedback::custom_sound_exists(manager->deps(), "start"),
          ma::audio_feedback::custom_sound_exists(manager->deps(), "stop")};
}

bool is_recording(AudioManager manager) { return manager->is_recording(); }

bool is_microphone_stream_open(AudioManager manager) { return manager->is_stream_open(); }

std::expected<void, std::string> set_microphone_demo(bool active, AudioManager manager) {
  // Switching the demo on opens the stream without saving any setting, so the always-on choice is
  // unaffected.
  if (active) {
    if (auto opened = manager->start_microphone_stream(); !opened) {
      return std::unexpected(fmt::format("Failed to open microphone: {}", opened.error()));
    }
    return {};
  }
  // The stream is closed only if nobody else needs it. With always-on false, a recording begun
  // during the demo keeps it open when the demo ends; with always-on true it stays open
  // regardless.
  if (!store(manager).get_settings().always_on_microphone && !manager->is_recording()) manager->stop_microphone_stream();
  return {};
}

void register_audio_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::update_microphone_mode>(&update_microphone_mode);
  bodies.bind<CommandId::get_microphone_mode>(&get_microphone_mode);
  bodies.bind<CommandId::get_available_microphones>(&get_available_microphones);
  bodies.bind<CommandId::set_selected_microphone>(&set_selected_microphone);
  bodies.bind<CommandId::get_selected_microphone>(&get_selected_microphone);
  bodies.bind<CommandId::set_clamshell_microphone>(&set_clamshell_microphone);
  bodies.bind<CommandId::get_clamshell_microphone>(&get_clamshell_microphone);
  bodies.bind<CommandId::get_available_output_devices>(&get_available_output_devices);
  bodies.bind<CommandId::set_selected_output_device>(&set_selected_output_device);
  bodies.bind<CommandId::get_selected_output_device>(&get_selected_output_device);
  bodies.bind<CommandId::play_test_sound>(&play_test_sound);
  bodies.bind<CommandId::check_custom_sounds>(&check_custom_sounds);
  // A constant answer that needs no manager, hence the inline body in place of a named function.
  bodies.bind<CommandId::webview_audio_available>([] { return true; });
  bodies.bind<CommandId::is_recording>(&is_recording);
  bodies.bind<CommandId::is_microphone_stream_open>(&is_microphone_stream_open);
  bodies.bind<CommandId::set_microphone_demo>(&set_microphone_demo);
}

}  // namespace orvalo::commands
