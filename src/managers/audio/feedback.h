// Feedback sounds: the start and stop sounds of the current theme, played on the chosen output
// device at the feedback volume, and the mute of the system output while recording.
//
//   audio_feedback::play_feedback_sound(deps, FeedbackSound::Start);   // blocks for the sound
//
// Theme files: "resources/<theme>_start.wav" / "_stop.wav" in the resource folder; the custom
// theme uses "custom_start.wav" / "custom_stop.wav" in the application data folder. Every failure
// costs only the sound ("Failed to play sound '{}': {}"). Safe from any thread; playback blocks
// its caller for the length of the sound.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "managers/audio/manager.h"
#include "settings/enums.h"

namespace orvalo::managers::audio {

enum class FeedbackSound { Start, Stop };

namespace audio_feedback {

// The file of `sound` under `theme`, or nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> feedback_sound_path(const AudioManagerDeps& deps, settings::SoundTheme theme,
                                                         FeedbackSound sound);
// Plays the sound of the current theme unless sounds are off or the theme is none.
void play_feedback_sound(const AudioManagerDeps& deps, FeedbackSound sound);
// Plays `path` on the chosen output device at the feedback volume; failures are logged.
void play_sound_file(const AudioManagerDeps& deps, const std::filesystem::path& path);
// Whether the custom sound of `kind` ("start" or "stop") exists in the application data folder.
bool custom_sound_exists(const AudioManagerDeps& deps, std::string_view kind);

}  // namespace audio_feedback

// Mutes or unmutes the system output; the outcome is ignored.
void set_system_output_muted(const AudioManagerDeps& deps, bool muted);

}  // namespace orvalo::managers::audio
