#include "managers/audio/feedback.h"

#include <fmt/format.h>

#include <system_error>

#include "logging/log.h"

namespace orvalo::managers::audio {

namespace {
constexpr const char* kTarget = "orvalo_app_lib::audio_feedback";
constexpr std::string_view kind_of(FeedbackSound sound) { return sound == FeedbackSound::Start ? "start" : "stop"; }
}  // namespace

namespace audio_feedback {

std::optional<std::filesystem::path> feedback_sound_path(const AudioManagerDeps& deps, settings::SoundTheme theme,
                                                         FeedbackSound sound) {
  if (theme == settings::SoundTheme::Custom) {
    if (!deps.app_data_dir) return std::nullopt;
    auto dir = deps.app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / fmt::format("custom_{}.wav", kind_of(sound));
  }
  if (!deps.resource_dir) return std::nullopt;
  auto dir = deps.resource_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("resources/{}_{}.wav", settings::enum_name(theme), kind_of(sound));
}

void play_feedback_sound(const AudioManagerDeps& deps, FeedbackSound sound) {
  const auto s = deps.settings->get_settings();
  if (!s.audio_feedback || s.sound_theme == settings::SoundTheme::None) return;
  auto path = feedback_sound_path(deps, s.sound_theme, sound);
  if (!path) return;
  play_sound_file(deps, *path);
}

void play_sound_file(const AudioManagerDeps& deps, const std::filesystem::path& path) {
  const auto s = deps.settings->get_settings();
  std::string output;  // empty: the system default output
  if (!s.selected_output_device || *s.selected_output_device == "Default") {
    logging::debug(kTarget, "Using default device");
  } else {
    auto devices = deps.audio->list_devices();
    if (!devices) {
      logging::error(kTarget, "Failed to play sound '{}': {}", path.string(), devices.error().message);
      return;
    }
    for (const auto& d : *devices) {
      if (!d.output_configs.empty() && d.name && *d.name == *s.selected_output_device) {
        output = d.id;
        break;
      }
    }
    if (output.empty()) logging::warn(kTarget, "Device '{}' not found, using default device", *s.selected_output_device);
  }
  if (auto played = deps.audio->play_file(output, path, s.audio_feedback_volume); !played) {
    logging::error(kTarget, "Failed to play sound '{}': {}", path.string(), played.error().message);
  }
}

bool custom_sound_exists(const AudioManagerDeps& deps, std::string_view kind) {
  if (!deps.app_data_dir) return false;
  auto dir = deps.app_data_dir();
  if (!dir) return false;
  std::error_code ec;
  return std::filesystem::exists(*dir / fmt::format("custom_{}.wav", kind), ec);
}

}  // namespace audio_feedback

void set_system_output_muted(const AudioManagerDeps& deps, bool muted) {
  (void)deps.audio->set_default_output_muted(muted);
}

}  // namespace orvalo::managers::audio
