#include "read_aloud/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_toolkit/text/unicode.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "overlay/overlay.h"
#include "narration/chunking.h"
#include "read_aloud/frontmost.h"
#include "read_aloud/session_audio.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tray/voice_sync.h"
#include "tts/playback.h"
#include "tts/speech_rate.h"
#include "tts/synthesis.h"

namespace orvalo::read_aloud {
namespace {

namespace text = audio_toolkit::text;
using tts::kNone64;
constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";
constexpr std::string_view kSignInError = "Sign in to use cloud Read Aloud";

using Fetch = core::TaskHandle<std::expected<tts::SpeechAudio, std::string>>;

// A JSON number, or null when it is not finite.
nlohmann::json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

std::size_t words_in(std::string_view chunk) { return text::split_whitespace(chunk).size(); }

// The non-negative integer member `key` of marks[index], when marks is an array and the element
// is an object holding one.
std::optional<std::uint64_t> mark_time(const nlohmann::json& marks, std::size_t index, const char* key) {
  if (!marks.is_array() || index >= marks.size()) return std::nullopt;
  const auto& mark = marks[index];
  if (!mark.is_object()) return std::nullopt;
  auto it = mark.find(key);
  if (it == mark.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string optional_ms(std::optional<std::uint64_t> ms) { return ms ? std::to_string(*ms) : std::string("None"); }

// A jump request taken from the word (exchanged with none): (chunk, word).
std::optional<std::pair<std::uint32_t, std::uint32_t>> take_jump(const tts::PlaybackControls& controls) {
  if (!controls.jump) return std::nullopt;
  const std::uint64_t request = controls.jump->value.exchange(kNone64);
  if (request == kNone64) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(request >> 32), static_cast<std::uint32_t>(request & 0xffffffffu)};
}

core::TaskSpawner spawner_of(const SessionDeps& deps) {
  if (deps.spawn) return deps.spawn;
  return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

class Session {
 public:
  Session(const SessionDeps& deps, PreparedReading reading, std::string voice, std::optional<std::string> device)
      : deps_(deps),
        spawn_(spawner_of(deps)),
        clock_(deps.clock ? *deps.clock : core::Clock::system()),
        text_(std::move(reading.text)),
        chunks_(std::move(reading.chunks)),
        voice_(std::move(voice)),
        device_(std::move(device)) {}

  void set_cloud_mode(bool cloud) { cloud_mode_ = cloud; }
  std::expected<void, std::string> run(tts::SpeechTurn& turn);

 private:
  enum class Waited { Audio, Stopped, Jumped };

  void emit(std::string_view event, const nlohmann::json& payload) const {
    if (deps_.emitter) deps_.emitter->emit(event, payload);
  }
  void emit_main(std::string_view event, const nlohmann::json& payload) const {
    if (deps_.emitter) deps_.emitter->emit_to("main", event, payload);
  }
  std::size_t target_of(std::uint32_t chunk) const { return std::min<std::size_t>(chunk, chunks_.size() - 1); }

  Fetch spawn_fetch(std::size_t index, bool continuation) {
    auto synthesize = deps_.synthesize;
    return core::spawn_task(spawn_, [synthesize, chunk = chunks_[index], voice = voice_,
                                     continuation](const core::CancelToken& cancel) {
      return synthesize(chunk, voice, continuation, cancel);
    });
  }
  // Drops the prefetch handle; the aborted task ends by itself, its result unread.
  void abort_prefetch() {
    if (prefetch_) prefetch_->abort();
    prefetch_.reset();
    prefetch_index_.reset();
  }
  void keep_for_export(std::size_t index, const std::vector<std::uint8_t>& audio);
  // Waits for `fetch`, polling stop and jump requests every 100 ms.
  Waited wait_for_audio(Fetch& fetch, const tts::SpeechTurn& turn, std::size_t& target);
  bool poll(Fetch& fetch);

  const SessionDeps& deps_;
  core::TaskSpawner spawn_;
  const core::Clock& clock_;
  std::string text_;
  std::vector<std::string> chunks_;
  std::string voice_;
  std::optional<std::string> device_;
  std::optional<Fetch> prefetch_;
  std::optional<std::size_t> prefetch_index_;
  std::optional<std::uint32_t> pending_word_;  // the word a jump asked for, until its chunk plays
  bool cloud_mode_ = false;
};

bool Session::poll(Fetch& fetch) {
  if (fetch.finished()) return true;
  if (deps_.poll_sleeper) {
    deps_.poll_sleeper->sleep_for(kAudioPoll);
    return fetch.finished();
  }
  return fetch.wait_for(kAudioPoll);
}

Session::Waited Session::wait_for_audio(Fetch& fetch, const tts::SpeechTurn& turn, std::size_t& target) {
  while (!poll(fetch)) {
    if (turn.should_stop()) {
      fetch.abort();
      return Waited::Stopped;
    }
    if (auto jump = take_jump(deps_.controls)) {
      pending_word_ = jump->second;
      const std::size_t to = target_of(jump->first);
      if (to != target) {
        fetch.abort();
        target = to;
        return Waited::Jumped;
      }
    }
  }
  return Waited::Audio;
}

void Session::keep_for_export(std::size_t index, const std::vector<std::uint8_t>& audio) {
  if (!deps_.session_audio) return;
  bool first = false;
  {
    std::lock_guard lock(deps_.session_audio->mutex);
    auto& entries = deps_.session_audio->value;
    if (index >= entries.size() || entries[index]) return;
    std::size_t held = 0;
    bool any = false;
    for (const auto& entry : entries) {
      if (!entry) continue;
      held += entry->size();
      any = true;
    }
    if (held + audio.size() > kSessionAudioCap) {
      logging::info(kTarget, "read_aloud: session audio cap reached ({} bytes held) — chunk {} not retained for export",
                    held, index + 1);
      return;
    }
    entries[index] = audio;
    first = !any;
  }
  if (first) emit_main("read-aloud-audio-available", nullptr);
}

std::expected<void, std::string> Session::run(tts::SpeechTurn& turn) {
  const std::size_t count = chunks_.size();
  const auto& controls = deps_.controls;
  if (deps_.session_audio) {
    std::lock_guard lock(deps_.session_audio->mutex);
    deps_.session_audio->value.assign(count, std::nullopt);
  }
  std::vector<std::uint64_t> offsets(count, 0);
  for (std::size_t i = 1; i < count; ++i) offsets[i] = offsets[i - 1] + words_in(chunks_[i - 1]);
  nlohmann::json text_event = nlohmann::json::object();
  text_event["text"] = text_;
  text_event["wordOffsets"] = offsets;
  text_event["voiceMode"] = cloud_mode_ ? "cloud" : "local";
  emit("read-aloud-text", text_event);

  prefetch_ = spawn_fetch(0, false);
  prefetch_index_ = 0;
  std::size_t current = 0;
  while (current < count) {
    if (auto jump = take_jump(controls)) {
      pending_word_ = jump->second;
      const std::size_t target = target_of(jump->first);
      if (target != current) {
        abort_prefetch();
        current = target;
      }
    }
    if (!prefetch_ || prefetch_index_ != current) {
      prefetch_.reset();  // released, not aborted: it may still fill the speech cache
      prefetch_ = spawn_fetch(current, current != 0);
      prefetch_index_ = current;
    }
    emit("read-aloud-buffering", true);
    Fetch fetch = std::move(*prefetch_);
    prefetch_.reset();
    prefetch_index_.reset();
    overlay::READ_ALOUD_BUFFERING.store(true);
    std::size_t target = current;
    const Waited waited = wait_for_audio(fetch, turn, target);
    overlay::READ_ALOUD_BUFFERING.store(false);
    emit("read-aloud-buffering", false);
    if (waited == Waited::Jumped) {
      current = target;
      continue;
    }
    if (waited == Waited::Stopped) return {};
    std::expected<tts::SpeechAudio, std::string> fetched;
    try {
      fetched = fetch.await();
    } catch (const std::exception& e) {
      return std::unexpected("TTS fetch task failed: " + std::string(e.what()));
    }
    if (!fetched) return std::unexpected(fetched.error());
    tts::SpeechAudio speech = std::move(*fetched);

    const std::string& chunk = chunks_[current];
    const std::size_t words = words_in(chunk);
    const std::size_t marks = speech.marks.is_array() ? speech.marks.size() : 0;
    logging::info(kTarget, "read_aloud: chunk {}/{} — {} chars, {} words, {} marks, first t0={}ms, last t1={}ms",
                  current + 1, count, chunk.size(), words, marks, optional_ms(mark_time(speech.marks, 0, "t0")),
                  optional_ms(marks ? mark_time(speech.marks, marks - 1, "t1") : std::nullopt));
    if (words != marks)
      logging::warn(kTarget, "read_aloud: MARKS/WORDS MISMATCH on chunk {} — {} marks vs {} words (highlight will drift)",
                    current + 1, marks, words);
    keep_for_export(current, speech.audio);
    if (current + 1 < count) {
      prefetch_ = spawn_fetch(current + 1, true);
      prefetch_index_ = current + 1;
    }
    if (turn.should_stop()) return {};
    if (auto jump = take_jump(controls)) {
      pending_word_ = jump->second;
      const std::size_t to = target_of(jump->first);
      if (to != current) {
        abort_prefetch();
        current = to;
        continue;
      }
    }

    nlohmann::json chunk_event = nlohmann::json::object();
    chunk_event["marks"] = speech.marks;
    chunk_event["wordOffset"] = offsets[current];
    chunk_event["chunk"] = current;
    chunk_event["total"] = count;
    emit("read-aloud-chunk", chunk_event);
    const std::optional<std::uint32_t> start_word = pending_word_;
    pending_word_.reset();
    if (start_word && controls.seek) {
      if (auto t0 = mark_time(speech.marks, *start_word, "t0")) controls.seek->value.store(*t0);
    }
    if (controls.chunk) controls.chunk->value.store(current | (static_cast<std::uint64_t>(count) << 32));

    const auto started = clock_.monotonic();
    // The session's thread plays the chunk itself: it has nothing else to do until playback
    // returns, and handing the audio to another thread only put that thread's wake-up between
    // the answer and the first sound.
    std::expected<void, std::string> played;
    try {
      played = deps_.play(std::move(speech.audio), device_, turn);
    } catch (const std::exception& e) {
      return std::unexpected("TTS playback task failed: " + std::string(e.what()));
    }
    if (!played) return std::unexpected(played.error());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - started).count();
    logging::info(kTarget, "read_aloud: chunk {}/{} playback returned after {}ms (audio {}ms, rate {:.2f}x)",
                  current + 1, count, took, optional_ms(marks ? mark_time(speech.marks, marks - 1, "t1") : std::nullopt),
                  static_cast<double>(controls.rate_percent()) / 100.0);

    if (auto jump = take_jump(controls)) {
      abort_prefetch();
      pending_word_ = jump->second;
      current = target_of(jump->first);
      continue;
    }
    if (turn.should_stop()) return {};

    double seconds = 0.0;
    if (auto t1 = marks ? mark_time(speech.marks, marks - 1, "t1") : std::nullopt) {
      std::uint64_t ms = *t1;
      if (start_word) {
        if (auto t0 = mark_time(speech.marks, *start_word, "t0")) ms = *t0 > ms ? 0 : ms - *t0;
      }
      seconds = static_cast<double>(ms) / 1000.0;
    } else {
      const std::size_t skipped = start_word.value_or(0);
      seconds = static_cast<double>(words > skipped ? words - skipped : 0) / 2.5;
    }
    if (seconds > 0.0 && deps_.emitter) emit_read_aloud_seconds(*deps_.emitter, seconds);
    ++current;
  }
  return {};
}

}  // namespace

PreparedReading prepare_reading(std::string_view raw, bool quick_start) {
  std::string stripped;
  stripped.reserve(raw.size());
  for (const auto& cp : text::decode(raw)) {
    if (cp.value == 0x200B || cp.value == 0x200C || cp.value == 0x200D || cp.value == 0xFEFF) continue;
    stripped.append(raw.substr(cp.offset, cp.length));
  }
  PreparedReading out;
  out.text = narration::clean_text_for_reading(stripped);
  out.chunks = narration::chunk_text_for_speech(out.text, quick_start);
  return out;
}

std::string reading_voice(const settings::AppSettings& settings, bool cloud_mode, const CloudVoiceResolver& resolve) {
  if (!cloud_mode || !resolve) return settings.tts_voice;
  return resolve(settings.selected_language, settings.tts_voice);
}

void emit_read_aloud_seconds(shell::Emitter& emitter, double seconds) {
  emitter.emit_to("main", "orvalo-read-aloud-seconds", finite_or_null(seconds));
}

std::expected<void, std::string> read_aloud_session(const SessionDeps& deps, const std::string& raw_text) {
  tts::SynthesisDeps synthesis;
  synthesis.settings = deps.settings;
  const bool needs_sign_in = deps.needs_sign_in ? deps.needs_sign_in() : tts::cloud_voice_needs_sign_in(synthesis);
  if (needs_sign_in) return std::unexpected(std::string(kSignInError));
  settings::StoreSettingsAccess store;
  settings::SettingsAccess& access = deps.settings ? *deps.settings : store;
  const settings::AppSettings s = access.get_settings();
  if (s.tts_provider == settings::TtsProvider::None) return {};
  const bool cloud = tts::is_read_aloud_cloud_mode(s, overlay::ONBOARDING_ACTIVE.load());
  PreparedReading reading = prepare_reading(raw_text, !cloud);
  if (reading.chunks.empty()) return {};

  const frontmost_app::FrontmostApp app = deps.frontmost ? deps.frontmost() : frontmost_app_snapshot();
  if (deps.history) {
    std::optional<managers::history::TargetApp> target;
    if (!app.name.empty() || app.bundle_id)
      target = managers::history::TargetApp{app.bundle_id, app.name.empty() ? std::nullopt : std::optional(app.name),
                                            std::nullopt};
    if (auto saved = deps.history->save_read_aloud(reading.text, target); !saved)
      logging::warn(kTarget, "Failed to save read-aloud history entry: {}", saved.error().message);
    record_app_icon(*deps.history, app.bundle_id, app.name.empty() ? std::nullopt : std::optional(app.name),
                             app.pid > 0 ? std::optional(app.pid) : std::nullopt);
  }

  std::string voice = reading_voice(s, cloud, deps.cloud_voice);
  tts::SpeechTurnDeps turn_deps{.controls = deps.controls, .sleeper = deps.turn_sleeper,
                                .hold_media = deps.hold_media, .release_media = deps.release_media};
  tts::SpeechTurn turn = tts::SpeechTurn::take(std::move(turn_deps),
                                               {.hold_media = true, .rate_percent = tts::speech_rate_percent(s.read_aloud_speed)});
  Session session(deps, std::move(reading), std::move(voice), s.selected_output_device);
  session.set_cloud_mode(cloud);
  auto result = session.run(turn);
  // A session taken over by a newer speech leaves the words, the flag and the media to it.
  const bool owner = turn.current();
  turn.end();
  if (owner) {
    if (result && deps.controls.chunk) deps.controls.chunk->value.store(kNone64);
    if (deps.controls.jump) deps.controls.jump->value.store(kNone64);
  }
  return result;
}

SessionDeps session_deps_for(shell::App& app) {
  SessionDeps deps;
  auto& state = app.state();
  deps.emitter = app.shared_emitter();
  deps.history = state.try_get<managers::history::HistoryManager>();
  deps.session_audio = state.try_get<ReadAloudSessionAudio>();
  deps.controls = tts::PlaybackControls::from(state);
  deps.synthesize = [](const std::string& chunk, const std::string& voice, bool continuation,
                       const core::CancelToken& cancel) {
    tts::SynthesisDeps synthesis;
    synthesis.client.cancel = cancel;
    return tts::synthesize(chunk, voice, continuation, synthesis);
  };
  shell::App* handle = &app;
  deps.play = [handle](std::vector<std::uint8_t> audio, const std::optional<std::string>& device,
                       const tts::SpeechTurn& turn) { return tts::play_tts_audio(*handle, std::move(audio), device, &turn); };
  auto emitter = deps.emitter;
  deps.cloud_voice = [emitter](const std::string& language, const std::string& voice) {
    return tray::sync_read_aloud_voice(emitter.get(), language, voice);
  };
  if (auto runtime = state.try_get<runtime::Runtime>()) {
    std::weak_ptr<runtime::Runtime> weak = runtime;
    deps.spawn = [weak](std::function<void()> body) {
      if (auto rt = weak.lock()) rt->spawn_blocking(std::move(body));
    };
  }
  return deps;
}

std::expected<void, std::string> read_aloud_session(shell::App& app, const std::string& text) {
  return read_aloud_session(session_deps_for(app), text);
}

}  // namespace orvalo::read_aloud
