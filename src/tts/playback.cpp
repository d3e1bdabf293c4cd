/*
 * Plays one piece of synthesised speech from start to end and blocks the caller until it finishes,
 * is stopped or stalls. Player::run opens the output, decodes the audio and appends a chain of
 * time stretch and limiter to a sink; its loop then polls the shared controls on each tick. The
 * rate and position counters are atomics shared between that loop and the chain. Seeking may
 * replace the sink and chain in mid-playback, so the loop adds an offset to the position it
 * reports.
 */
#include "tts/playback.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <future>

#include "audio_toolkit/audio/time_stretch.h"
#include "logging/log.h"
#include "platform/audio_pulse.h"
#include "shell/app.h"
#include "tts/speech_level_meter.h"
#include "tts/speech_limiter.h"
#include "tts/speech_output.h"
#include "tts/speech_turn.h"

namespace orvalo::tts {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kPlaybackTarget = "orvalo_app_lib::tts::playback";
// How often the seek's wait for the audio thread's answer looks again (the sink's control period).
constexpr auto kSeekPoll = 5ms;

// Made on the first call and then shared, so later playbacks reuse the same audio system.
std::shared_ptr<platform::AudioSystem> process_audio_system() {
  static const auto audio = platform::make_pulse_audio_system();
  return audio;
}

// The size test comes first because memcmp would otherwise read past the end of a very short
// buffer.
bool is_wav(const std::vector<std::uint8_t>& audio) {
  return audio.size() >= 4 && std::memcmp(audio.data(), "RIFF", 4) == 0;
}

// What the chain of one playback shares with its control loop.
struct Chain {
  std::shared_ptr<std::atomic<std::uint32_t>> rate;
  std::shared_ptr<std::atomic<std::uint64_t>> position;
  float gain_db;

  std::unique_ptr<platform::SampleSource> build(std::unique_ptr<platform::SampleSource> decoded) const {
    // Both values are read before the source is moved into the stretcher, since decoded is null
    // afterwards.
    const auto channels = decoded->channels();
    const auto sample_rate = decoded->sample_rate();
    auto stretch = std::make_unique<audio_toolkit::audio::TimeStretch>(std::move(decoded), rate, position);
    return std::make_unique<SpeechLimiter>(std::move(stretch), gain_db, channels, sample_rate);
  }
};

// Serves a single playback. It keeps a reference to the dependencies, which must outlive it;
// play_tts_audio ensures this by declaring its own copy first.
class Player {
 public:
  Player(const PlaybackDeps& deps, std::vector<std::uint8_t> audio, const SpeechTurn* turn)
      : d_(deps), audio_(std::move(audio)), turn_(turn) {}

  std::expected<void, std::string> run(const std::optional<std::string>& device) {
    const auto entry = clock().monotonic();
    auto output = open_output_stream(*d_.audio, device);
    if (!output) return std::unexpected(output.error());
    output_ = std::move(*output);

    // The gain depends on the container alone. In amplitude, 9.5 dB is about three times and 4 dB
    // about 1.6 times.
    chain_.gain_db = is_wav(audio_) ? 9.5f : 4.0f;
    auto decoded = d_.decode(audio_);
    if (!decoded) return std::unexpected(fmt::format("Failed to decode TTS audio: {}", decoded.error()));
    const auto channels = (*decoded)->channels();
    const auto sample_rate = (*decoded)->sample_rate();
    chain_.rate = std::make_shared<std::atomic<std::uint32_t>>(d_.controls.rate_percent());
    chain_.position = std::make_shared<std::atomic<std::uint64_t>>(0);
    sink_ = std::make_unique<SpeechSink>(output_.mixer);
    sink_->append(chain_.build(std::move(*decoded)));
    logging::info(kPlaybackTarget, "read_aloud: playback sink ready {}ms after play_audio_bytes entry (decode + device open)",
                  std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic() - entry).count());
    emit("tts-audio-started", nullptr);
    logging::info(kPlaybackTarget, "read_aloud: playback gain_db={} sink_volume={} channels={} sample_rate={}",
                  chain_.gain_db, 1, channels, sample_rate);
    // Created even when no level meter runs, because seek() and the end of run() write to it
    // unconditionally.
    link_ = std::make_shared<MeterLink>();
    if (d_.level_meter) {
      start_speech_level_meter(audio_, d_.decode,
                               {.emitter = d_.emitter, .overlay_window = d_.overlay_window, .link = link_,
                                .paused = d_.controls.paused, .rate = d_.controls.rate, .sleeper = d_.meter_sleeper});
    }
    auto result = loop(output_.device_label);
    link_->done.store(true);
    if (d_.controls.playhead) d_.controls.playhead->value.store(kNone64);
    // The sink was built on the output's mixer, so it is released before the output.
    sink_.reset();
    output_ = {};
    return result;
  }

 private:
  const core::Clock& clock() const { return d_.clock ? *d_.clock : core::Clock::system(); }

  void emit(std::string_view event, const nlohmann::json& payload) {
    if (d_.emitter) d_.emitter->emit(event, payload);
  }

  std::expected<void, std::string> loop(const std::string& label) {
    auto last_progress = clock().monotonic();
    std::uint64_t last_playhead = kNone64;
    std::uint64_t ticks = 0;
    float passed = static_cast<float>(d_.controls.rate_percent()) / 100.0f;
    const auto& c = d_.controls;
    while (true) {
      const std::uint64_t playhead = chain_.position->load() + offset_;
      if (c.playhead) c.playhead->value.store(playhead);
      // The counter rises before the test, so the first event comes after a full interval and not
      // at the start. The shared playhead above is updated on every tick regardless.
      if (++ticks % kPlayheadEveryTicks == 0) emit("tts-playhead", playhead);
      if (sink_->empty()) return {};
      const bool paused = c.is_paused();
      const auto now = clock().monotonic();
      // A pause counts as progress, so the stall time starts again on resuming; otherwise a long
      // pause would be reported as a dead device.
      if (paused || playhead != last_playhead) {
        last_playhead = playhead;
        last_progress = now;
      } else if (now - last_progress >= kStallLimit) {
        logging::error(kPlaybackTarget,
                       "read_aloud: playback stalled at {}ms — no progress for {}s on output device {}; the stream "
                       "opened but never pulled audio",
                       playhead, kStallLimit.count(), label);
        sink_->stop();
        return std::unexpected("audio-stalled:" + label);
      }
      // Being stopped, or losing the turn to other speech, is a normal end and returns success.
      // Without a turn only the stop request counts.
      if (c.stop_requested() || (turn_ && !turn_->current())) {
        sink_->stop();
        return {};
      }
      // The jump value is only read here, not cleared, so the request is still there after
      // playback returns.
      if (c.jump && c.jump->value.load() != kNone64) {
        sink_->stop();
        return {};
      }
      if (paused != sink_->is_paused()) paused ? sink_->pause() : sink_->play();
      const float r = static_cast<float>(c.rate_percent()) / 100.0f;
      if (std::fabs(r - passed) > 1.1920929e-7f) {
        // Rounding matters because a percentage divided by 100 and multiplied back may land just
        // below the whole number, and plain truncation would lose one percent.
        chain_.rate->store(static_cast<std::uint32_t>(std::lround(r * 100.0f)));
        passed = r;
      }
      if (c.seek) {
        // The exchange takes the request and clears it in one step: several seeks within a tick
        // collapse into the last, and one arriving later is kept for the next tick.
        if (const auto target = c.seek->value.exchange(kNone64); target != kNone64) seek(target);
      }
      sleeper().sleep_for(kPlaybackTick);
    }
  }

  core::Sleeper& sleeper() { return d_.sleeper ? *d_.sleeper : real_sleeper_; }

  // The sink's answer; a lost one (the sink went, or no answer while the device pulls nothing for
  // the stall limit) counts as success.
  std::expected<void, std::string> await(std::future<std::expected<void, std::string>> answer) {
    const auto give_up = clock().monotonic() + kStallLimit;
    // A zero wait only polls the future, so the real waiting goes through the sleeper and the
    // limit through the clock, both of which can be supplied by the caller.
    while (answer.wait_for(0s) != std::future_status::ready) {
      if (clock().monotonic() >= give_up) return {};
      sleeper().sleep_for(kSeekPoll);
    }
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return {};
    }
  }

  // Moves playback to target, in milliseconds. The sink is asked first, with 1500 passed as 1.5
  // seconds; if it refuses, the audio is decoded again and a new chain starts at the target. The
  // meter and the listeners are told only when one of the two ways worked.
  void seek(std::uint64_t target) {
    auto sought = await(sink_->try_seek(platform::SourceTime(static_cast<double>(target) / 1000.0)));
    if (sought) {
      offset_ = 0;
    } else {
      logging::debug(kPlaybackTarget, "TTS native seek failed (\"{}\"); rebuilding source", sought.error());
      sink_->stop();
      auto fresh = d_.decode(audio_);
      if (!fresh) {
        logging::debug(kPlaybackTarget, "TTS seek rebuild failed: {}", fresh.error());
        return;
      }
      // A counter of its own: the stopped chain may still write the old one once more on the audio thread.
      chain_.position = std::make_shared<std::atomic<std::uint64_t>>(0);
      auto rebuilt = std::make_unique<SpeechSink>(output_.mixer);
      // Pausing before the source is appended keeps a seek during a pause from letting sound
      // through.
      if (d_.controls.is_paused()) rebuilt->pause();
      rebuilt->append(chain_.build(skip_start(std::move(*fresh), std::chrono::milliseconds(target))));
      sink_ = std::move(rebuilt);
      // The new counter starts at zero, so the skipped part is added back: after a rebuild at
      // 30000, a counter of 250 gives a playhead of 30250.
      offset_ = target;
    }
    link_->seek.store(target);
    emit("tts-seeked", target);
  }

  const PlaybackDeps& d_;
  std::vector<std::uint8_t> audio_;
  const SpeechTurn* turn_;
  core::RealSleeper real_sleeper_;
  SpeechOutput output_;
  Chain chain_;
  std::unique_ptr<SpeechSink> sink_;
  std::shared_ptr<MeterLink> link_;
  std::uint64_t offset_ = 0;
};

}  // namespace

std::expected<void, std::string> play_tts_audio(const PlaybackDeps& deps_in, std::vector<std::uint8_t> audio,
                                                const std::optional<std::string>& device, const SpeechTurn* turn) {
  // The defaults are filled into a copy, leaving the caller's dependencies as they were.
  PlaybackDeps deps = deps_in;
  if (!deps.audio) deps.audio = process_audio_system();
  if (!deps.decode) deps.decode = default_speech_decoder();
  Player player(deps, std::move(audio), turn);
  return player.run(device);
}

std::expected<void, std::string> play_tts_audio(shell::App& app, std::vector<std::uint8_t> audio,
                                                const std::optional<std::string>& device, const SpeechTurn* turn) {
  PlaybackDeps deps;
  // Without a registered audio system the field stays empty, and the overload above fills in the
  // one of the process.
  if (auto registered = app.state().try_get<SpeechAudioSystem>()) deps.audio = registered->audio;
  deps.emitter = app.shared_emitter();
  deps.controls = PlaybackControls::from(app.state());
  deps.overlay_window = app.get_window("recording_overlay").has_value();
  return play_tts_audio(deps, std::move(audio), device, turn);
}

}  // namespace orvalo::tts
