#include "tts/playback_state.h"

#include "shell/state.h"

namespace orvalo::tts {

PlaybackControls PlaybackControls::from(const shell::StateMap& state) {
  return {state.try_get<StopSpeaking>(), state.try_get<SpeechPaused>(), state.try_get<SeekRequest>(),
          state.try_get<SpeechRate>(),   state.try_get<JumpRequest>(),  state.try_get<Playhead>(),
          state.try_get<CurrentChunk>()};
}

PlaybackControls PlaybackControls::fresh() {
  return {std::make_shared<StopSpeaking>(), std::make_shared<SpeechPaused>(), std::make_shared<SeekRequest>(),
          std::make_shared<SpeechRate>(),   std::make_shared<JumpRequest>(),  std::make_shared<Playhead>(),
          std::make_shared<CurrentChunk>()};
}

}  // namespace orvalo::tts
