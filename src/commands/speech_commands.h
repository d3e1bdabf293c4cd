// The speaking commands: the reading panel's pause, seek, skip and jump act on a speech that is
// playing (overlay::TTS_PLAYING) only through the shared playback words, and with nothing playing
// change nothing (the toggle sets SpeechPaused back to false); the live rate; speaking a handed-over
// text, narration and the warm-ups that fetch speech ahead of time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// Flips SpeechPaused while speech plays and sends "tts-paused" with the new value to every window;
// otherwise sets it to false. The new value (false when nothing plays or the word is missing).
bool toggle_pause_speaking(CommandContext& ctx);
// SeekRequest := `ms` as whole milliseconds (negative or not a number: 0).
void seek_speaking(CommandContext& ctx, double ms);
// A seek relative to Playhead; below 0 it goes to the start of the previous chunk (JumpRequest), or
// to 0 in the first chunk.
void skip_speaking(CommandContext& ctx, double delta_ms);
// JumpRequest := `chunk` in the high 32 bits, `word` in the low 32 bits.
void jump_read_aloud(CommandContext& ctx, std::uint32_t chunk, std::uint32_t word);

// "local_mode", "tts_disabled", "empty_text", else a read-aloud session of the trimmed text, awaited.
std::expected<void, std::string> speak_custom_text(CommandContext& ctx, std::string text);
// SpeechRate := the rate clamped to 0.5 .. 3.0 in whole percent; "tts-rate" with the clamped rate.
void set_tts_rate(CommandContext& ctx, double rate);
// Starts the read-aloud warm-up of `text` in the stored `tts_voice` and returns at once.
void warm_read_aloud(CommandContext& ctx, std::string text);
// Speaks `text` in the narration voice and answers when it has ended (null for a blank text).
std::expected<void, std::string> speak_narration(CommandContext& ctx, std::string text,
                                                 std::optional<std::string> language);
// Starts fetching the lines' narration into the speech cache and returns at once.
void prewarm_narration(CommandContext& ctx, std::vector<std::string> lines, std::optional<std::string> language);

void register_speech_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
