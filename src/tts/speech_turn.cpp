#include "tts/speech_turn.h"

#include <mutex>

#include "media_control/media_control.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"

namespace orvalo::tts {
namespace {

// Guards the hand-over: the owner number, TTS_PLAYING and whether the media hold is taken change
// together, so an ending speech and a starting one never both decide about them.
std::mutex& owner_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
bool media_held = false;        // under owner_mutex
std::function<void()> held_release;  // the release of the hold taken, under owner_mutex

SpeechTurnDeps with_defaults(SpeechTurnDeps deps) {
  if (!deps.hold_media) {
    deps.hold_media = [] {
      settings::StoreSettingsAccess settings;
      media_control::pause_media_players(settings, true);
    };
  }
  if (!deps.release_media) deps.release_media = [] { media_control::resume_media_players(); };
  return deps;
}

}  // namespace

SpeechTurn SpeechTurn::take(const shell::StateMap& state, SpeechTurnOptions options) {
  return take(SpeechTurnDeps{.controls = PlaybackControls::from(state)}, options);
}

SpeechTurn SpeechTurn::take(SpeechTurnDeps deps, SpeechTurnOptions options) {
  deps = with_defaults(std::move(deps));
  std::uint64_t number = 0;
  bool was_playing = false;
  {
    std::lock_guard lock(owner_mutex());
    number = SPEECH_OWNER.fetch_add(1) + 1;
    was_playing = overlay::TTS_PLAYING.exchange(true);
  }
  if (was_playing) {
    if (deps.controls.stop) deps.controls.stop->value.store(true);
    core::RealSleeper real;
    (deps.sleeper ? *deps.sleeper : static_cast<core::Sleeper&>(real)).sleep_for(kSpeechHandOffWait);
  }
  std::lock_guard lock(owner_mutex());
  SpeechTurn turn(std::move(deps), number);
  if (SPEECH_OWNER.load() != number) {
    turn.ended_ = true;  // a newer speech took over during the wait: this one never plays
    return turn;
  }
  const auto& c = turn.deps_.controls;
  if (c.stop) c.stop->value.store(false);
  if (c.paused) c.paused->value.store(false);
  if (c.jump) c.jump->value.store(kNone64);
  if (options.rate_percent && c.rate) c.rate->value.store(*options.rate_percent);
  if (options.hold_media && !media_held) {
    turn.deps_.hold_media();
    media_held = true;
    held_release = turn.deps_.release_media;
  }
  return turn;
}

SpeechTurn::SpeechTurn(SpeechTurn&& other) noexcept
    : deps_(std::move(other.deps_)), number_(other.number_), ended_(other.ended_) {
  other.ended_ = true;
}

SpeechTurn::~SpeechTurn() { end(); }

bool SpeechTurn::should_stop() const { return deps_.controls.stop_requested() || !current(); }

void SpeechTurn::end() {
  if (ended_) return;
  ended_ = true;
  std::lock_guard lock(owner_mutex());
  if (SPEECH_OWNER.load() != number_) return;  // taken over: the newer speech owns flag and hold
  overlay::TTS_PLAYING.store(false);
  if (media_held) {
    media_held = false;
    auto release = std::move(held_release);
    held_release = nullptr;
    if (release) release();
  }
}

}  // namespace orvalo::tts
