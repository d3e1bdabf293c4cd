// The Quick Ask voice: the speech stream of one turn, prepared before anything is said, and the
// short fixed lines the turn speaks through it.
//
//   auto speech = quick_ask::prepare_quick_ask_voice(app, {settings.tts_voice, settings.selected_output_device});
//   tts::quick_ask_reply_in_panel(*speech, answer_segment);   // as often as text arrives
//   auto spoken = tts::finish_quick_ask_speech(*speech);
//
//   quick_ask::speak_quick_ask_line(app, "Which one?");        // a whole line, spoken and awaited
//
// Every Quick Ask speech takes the one-speech turn (tts::SpeechTurn) with the rate 125: a newer
// speech stops an older one at once, and only the current owner clears the speech-active flag and
// releases the media pause. Safe from any thread; preparing blocks only for the hand-off wait.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.h"
#include "settings/app_settings.h"
#include "tts/quick_ask_speech.h"
#include "tts/speech_turn.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

inline constexpr std::uint32_t kQuickAskRatePercent = 125;
inline constexpr double kQuickAskRate = 1.25;

struct VoiceRequest {
  std::string voice;                           // tts_voice
  std::optional<std::string> output_device;    // selected_output_device
};

// What the voice reaches beyond the stream; empty members take the application's own.
struct VoiceSeams {
  std::function<tts::SpeechTurn(tts::SpeechTurnOptions)> take_turn;  // default: SpeechTurn::take(app.state())
  std::function<std::expected<tts::SpeechAudio, std::string>(const std::string& text, const std::string& voice,
                                                             bool continuation)>
      synthesize;                                                    // default: tts::synthesize
  std::function<std::expected<void, std::string>(std::vector<std::uint8_t>, const std::optional<std::string>& device,
                                                 const tts::SpeechTurn& turn)>
      play;                                                          // default: tts::play_tts_audio
  core::TaskSpawner spawn;                                           // default: the runtime's blocking pool
};

// The process-wide seams (tests replace members; the application leaves them empty).
VoiceSeams& voice_seams();

// The stream's quick_chunks rule: onboarding is not on screen and the read-aloud voice mode
// (read_aloud_transcription_mode, else transcription_mode) is on-device.
bool quick_chunks_for(const settings::AppSettings& settings, bool onboarding_active);

// Takes the speech turn (stopping an older speech), sets the rate 125 and announces "tts-rate"
// 1.25, then creates the stream and starts its player. Never fails.
std::shared_ptr<tts::QuickAskSpeech> prepare_quick_ask_voice(shell::App& app, VoiceRequest request);

// Starts the synthesis of one chunk of an answer in `voice` as a task; its handle.
tts::ChunkSynthesis spawn_chunk_speech(shell::App& app, const std::string& voice, std::string text, bool continuation);

// Speaks `text` and returns when it has been spoken; at once, with nothing sent, when
// tts_provider is none. Sends the "speaking" phase and shows the overlay's "speaking" state first.
void speak_quick_ask_line(shell::App& app, std::string_view text);

}  // namespace orvalo::quick_ask
