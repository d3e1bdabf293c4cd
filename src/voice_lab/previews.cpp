/*
 * Builds a sample id from a voice and a language, gets the sample's bytes from a small in-memory
 * cache or over HTTP, and plays them while reporting progress on a channel. reserve() hands out a
 * stop signal, and run_voice_lab_preview carries that one object through the fetch, the playback
 * loop and the final event, so a single stop() reaches all three. The cache is filled from the
 * playback step, once the bytes have decoded and an output has opened. An unset clock, sleeper or
 * audio system in PreviewDeps falls back to the real one.
 */
#include "voice_lab/previews.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/http.h"
#include "core/http_status.h"
#include "logging/log.h"
#include "platform/audio_pulse.h"
#include "platform/sample_source.h"
#include "settings/settings_store.h"
#include "shell/channel.h"
#include "tts/speech_decoding.h"
#include "tts/speech_limiter.h"
#include "tts/speech_output.h"
#include "tts/speech_sink.h"
#include "tts/synthesis.h"

namespace orvalo::voice_lab {
namespace {

namespace http = core::http;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "orvalo_app_lib::voice_lab";
constexpr std::string_view kSpeechifyPrefix = "speechify.";
constexpr std::size_t kMaxIdBytes = 64;

// The empty check is needed because all_of holds for an empty range. Refusing "." keeps the dots
// of the finished id as separators only.
bool allowed_part(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Made on the first call that needs it and shared by later previews; initialising a local static
// is thread-safe, so two previews starting together still get one object.
std::shared_ptr<platform::AudioSystem> process_audio() {
  static const auto audio = platform::make_pulse_audio_system();
  return audio;
}

Clock::time_point now_of(const PreviewDeps& deps) { return deps.clock ? deps.clock->monotonic() : Clock::now(); }

void watch_sleep(const PreviewDeps& deps) {
  if (deps.sleeper) deps.sleeper->sleep_for(kPreviewWatch);
  else std::this_thread::sleep_for(kPreviewWatch);
}

// The sample as the audio thread pulls it: counts the samples handed out, the playback position.
class CountingSource final : public platform::SampleSource {
 public:
  // The counter is shared because the source itself moves into the sink, while the watch loop
  // keeps reading the count from its own thread.
  CountingSource(std::unique_ptr<platform::SampleSource> inner, std::shared_ptr<std::atomic<std::uint64_t>> pulled)
      : inner_(std::move(inner)), pulled_(std::move(pulled)) {}
  std::optional<float> next() override {
    auto s = inner_->next();
    // Relaxed order is enough: the reader only compares the number with its last value and draws
    // no conclusion about other memory. The end of the sample (nullopt) isn't counted.
    if (s) pulled_->fetch_add(1, std::memory_order_relaxed);
    return s;
  }
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::expected<void, std::string> try_seek(platform::SourceTime t) override { return inner_->try_seek(t); }

 private:
  std::unique_ptr<platform::SampleSource> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> pulled_;
};

// Plays the sample; success when it played out or was stopped.
std::expected<void, std::string> play_voice_lab_preview(const PreviewDeps& deps, const Bytes& bytes, bool miss,
                                                        const std::string& id, bool cache_hit,
                                                        Clock::time_point started,
                                                        const std::optional<std::string>& device,
                                                        const PreviewStop& stop,
                                                        const std::shared_ptr<shell::Channel>& events) {
  if (stop->stopped()) return {};
  // Only a "RIFF" start selects the 9.5 dB gain; other data, including anything under 4 bytes,
  // gets 4.0 dB. The size test comes first so the indexing stays in range.
  const bool wav = bytes.size() >= 4 && bytes[0] == 'R' && bytes[1] == 'I' && bytes[2] == 'F' && bytes[3] == 'F';
  const float gain_db = wav ? 9.5f : 4.0f;
  auto decoded = tts::default_speech_decoder()(bytes);
  if (!decoded) return std::unexpected(fmt::format("Failed to decode voice preview: {}", decoded.error()));
  auto audio = deps.audio ? deps.audio : process_audio();
  auto output = tts::open_output_stream(*audio, device);
  if (!output) return std::unexpected(output.error());
  // Checked again because decoding and opening the device take time, and a stop during them must
  // not let any sound begin.
  if (stop->stopped()) return {};

  // Read before the source is moved into the limiter below, since the move leaves the decoded
  // pointer null.
  const auto channels = (*decoded)->channels();
  const auto rate = (*decoded)->sample_rate();
  auto pulled = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = std::make_shared<tts::SpeechSink>(output->mixer);
  sink->append(std::make_unique<CountingSource>(
      std::make_unique<tts::SpeechLimiter>(std::move(*decoded), gain_db, channels, rate), pulled));
  logging::info(kTarget, "voice lab: preview playback ready after {}ms (cache_hit={})",
                std::chrono::duration_cast<std::chrono::milliseconds>(now_of(deps) - started).count(), cache_hit);
  // Cached only now, so bytes that fail to decode are fetched afresh next time. A cache hit is
  // skipped because take_cached has already made it the newest.
  if (miss && !stop->stopped() && deps.previews) deps.previews->cache(id, bytes);
  send_preview_event(events, VoiceLabPreviewEvent::Playing);

  std::uint64_t last = pulled->load();
  auto last_change = now_of(deps);
  // Each tick looks for the end, then a stop, then progress. A count that stands still for
  // kPreviewStall (5 s, about 250 ticks of 20 ms) is taken as a stalled device; any movement
  // restarts that time. Without this, a device that stops pulling samples would keep the loop
  // running until someone stopped it.
  for (;;) {
    if (sink->empty()) return {};
    if (stop->stopped()) {
      sink->stop();
      return {};
    }
    const auto position = pulled->load();
    if (position != last) {
      last = position;
      last_change = now_of(deps);
    } else if (now_of(deps) - last_change >= kPreviewStall) {
      sink->stop();
      return std::unexpected(fmt::format("Voice preview stalled on {}", output->device_label));
    }
    watch_sleep(deps);
  }
}

}  // namespace

bool PreviewStopState::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void PreviewStopState::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

// The empty locked block matters: a waiter holds the mutex from testing its condition until it
// sleeps, so taking the lock once ensures the notification can't fall between the two and be lost.
void PreviewStopState::poke() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// `ready` runs with mutex_ held, so it must not call stopped(), stop() or poke() on this object,
// which would deadlock. A true result means stopped, even if `ready` holds too; false means ready
// or out of time, and the caller has to find out which.
bool PreviewStopState::wait(Clock::time_point deadline, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return stopped_ || ready(); });
  return stopped_;
}

PreviewStop VoiceLabPreviews::reserve() {
  auto fresh = std::make_shared<PreviewStopState>();
  PreviewStop previous;
  {
    std::lock_guard lock(mutex_);
    // The swap is one step under the lock, so of two reservations at once the later one receives
    // and stops the earlier one's signal. stop() is called after unlocking, so the two mutexes are
    // never held together here.
    previous = std::exchange(current_, fresh);
  }
  if (previous) previous->stop();
  return fresh;
}

void VoiceLabPreviews::stop_current() {
  PreviewStop previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(current_, nullptr);
  }
  if (previous) previous->stop();
}

// Despite the name the entry stays cached: it moves to the back, which makes eviction
// least-recently-used, and the caller gets a copy of the bytes.
std::optional<Bytes> VoiceLabPreviews::take_cached(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(cache_.begin(), cache_.end(), [&](const PreviewCacheEntry& e) { return e.id == id; });
  if (it == cache_.end()) return std::nullopt;
  PreviewCacheEntry entry = std::move(*it);
  cache_.erase(it);
  cache_.push_back(std::move(entry));
  return cache_.back().bytes;
}

void VoiceLabPreviews::cache(const std::string& id, Bytes bytes) {
  std::lock_guard lock(mutex_);
  // Removing the same id first keeps ids unique and spares the others: replacing one of 24 entries
  // leaves 23, so nothing is evicted before the push.
  std::erase_if(cache_, [&](const PreviewCacheEntry& e) { return e.id == id; });
  if (cache_.size() >= kPreviewCacheEntries) cache_.pop_front();
  cache_.push_back({id, std::move(bytes)});
}

std::vector<std::string> VoiceLabPreviews::cached_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : cache_) out.push_back(e.id);
  return out;
}

// For example "ana" with "en" gives "soniox.ana.en", and "speechify.ana" is returned unchanged
// whatever the language. "speechify." fails for its empty rest and "speechify.a.b" for the inner
// dot.
std::optional<std::string> voice_lab_preview_id(std::string_view voice, std::string_view language) {
  std::string id;
  if (voice.starts_with(kSpeechifyPrefix)) {
    if (!allowed_part(voice.substr(kSpeechifyPrefix.size()))) return std::nullopt;
    id = std::string(voice);
  } else {
    if (!allowed_part(voice) || !allowed_part(language)) return std::nullopt;
    id = fmt::format("soniox.{}.{}", voice, language);
  }
  if (id.size() > kMaxIdBytes) return std::nullopt;
  return id;
}

void stop_voice_lab_preview(VoiceLabPreviews& previews) { previews.stop_current(); }

void send_preview_event(const std::shared_ptr<shell::Channel>& events, VoiceLabPreviewEvent event) {
  if (!events) return;
  events->send(nlohmann::json::parse(core::json::encode(event)));
}

std::expected<Bytes, std::string> fetch_voice_lab_preview(const PreviewDeps& deps, const std::string& id,
                                                          const PreviewStop& stop) {
  const std::string base = deps.base_url ? *deps.base_url : cloud_auth::tts_worker_url();
  const std::string url = base + "/preview?" + http::form_urlencode({{"voice", id}});
  Bytes buffer;
  bool too_large = false;
  // These locals are captured by reference in the callbacks below, so the callbacks may run only
  // while send_authenticated has not returned.
  bool answered = false;  // the head arrived: a later transport error is a read error
  auto& auth = deps.auth ? *deps.auth : cloud_auth::CloudAuth::global();
  auto response = auth.send_authenticated(
      cloud_auth::CloudFeature::ReadAloud, /*require_session=*/true,
      [&](http::Client&) -> std::expected<http::Request, std::string> {
        buffer.clear();  // a resend after a refused token starts again
        too_large = false;
        answered = false;
        http::Request r;
        r.url = url;
        r.timeout = kPreviewFetchLimit;
        r.connect_timeout = std::chrono::seconds(5);
        r.on_head = [&](long, const std::vector<http::Header>&) {
          answered = true;
          return true;
        };
        r.on_body = [&](std::string_view piece) {
          if (stop->stopped()) return false;
          // Tested before the piece is stored, so the buffer never passes 524,288 bytes: with
          // 524,000 held, a piece of 288 fits and one of 289 ends the transfer.
          if (buffer.size() + piece.size() > kPreviewMaxBytes) {
            too_large = true;
            return false;
          }
          buffer.insert(buffer.end(), piece.begin(), piece.end());
          return true;
        };
        return r;
      });
  // Comes before the response checks so that the size is reported as the cause, not whatever
  // result the cut-off transfer gave.
  if (too_large) return std::unexpected(std::string("Voice preview response is too large"));
  if (!response) {
    if (answered && response.error().kind == cloud_auth::CloudError::Kind::Network && response.error().transport)
      return std::unexpected(fmt::format("Voice preview response failed: {}", response.error().transport->text()));
    return std::unexpected(fmt::format("Voice preview request failed: {}", response.error().text()));
  }
  if (!response->ok()) return std::unexpected(fmt::format("Voice preview returned {}", http::status_text(response->status)));
  if (buffer.empty()) return std::unexpected(std::string("Voice preview response was empty"));
  return buffer;
}

void run_voice_lab_preview(const PreviewDeps& deps, const std::string& id, const PreviewStop& stop,
                           const std::shared_ptr<shell::Channel>& events) {
  auto outcome = [&]() -> std::expected<void, std::string> {
    // These checks come before the cache lookup, so even a cached sample isn't played when signed
    // out or outside cloud mode.
    const bool signed_in = deps.signed_in ? deps.signed_in() : cloud_auth::current_session().has_value();
    if (!signed_in) return std::unexpected(std::string("signed_out"));
    const bool cloud = deps.cloud_mode ? deps.cloud_mode() : tts::is_read_aloud_cloud_mode();
    if (!cloud) return std::unexpected(std::string("on_device"));
    if (!deps.previews) return std::unexpected(std::string("unavailable"));

    auto cached = deps.previews->take_cached(id);
    const auto started = now_of(deps);
    const bool hit = cached.has_value();
    Bytes bytes;
    if (hit) {
      bytes = std::move(*cached);
    } else {
      // The fetch runs beside us; we wait for it, the stop signal or the limit, the stop first.
      struct Fetched {
        std::mutex mutex;
        std::optional<std::expected<Bytes, std::string>> result;
      };
      auto fetched = std::make_shared<Fetched>();
      // Captures by value because a stop or timeout lets this function return while the fetch
      // still runs; the shared result then outlives the call. The raw auth and clock pointers
      // inside deps are copied as pointers, so their objects must outlive the fetch.
      auto fetch = [deps, id, stop, fetched] {
        std::expected<Bytes, std::string> r;
        try {
          r = fetch_voice_lab_preview(deps, id, stop);
        } catch (const std::exception& e) {
          r = std::unexpected(std::string(e.what()));
        }
        {
          std::lock_guard lock(fetched->mutex);
          fetched->result = std::move(r);
        }
        // Called after fetched->mutex is released: the waiter takes the signal's mutex and then
        // this one inside `ready`, so poking with it held would lock in the opposite order and
        // could deadlock.
        stop->poke();
      };
      if (deps.spawn_blocking) deps.spawn_blocking(std::move(fetch));
      else std::thread(std::move(fetch)).detach();
      // Uses the real steady clock even when deps.clock is set, because the condition variable
      // waits on real time.
      const auto deadline = Clock::now() + kPreviewFetchLimit;
      auto ready = [&] {
        std::lock_guard lock(fetched->mutex);
        return fetched->result.has_value();
      };
      if (stop->wait(deadline, ready)) return {};
      std::lock_guard lock(fetched->mutex);
      if (!fetched->result) return std::unexpected(std::string("Voice preview timed out"));
      if (!*fetched->result) return std::unexpected(fetched->result->error());
      bytes = std::move(**fetched->result);
    }
    if (stop->stopped()) return {};
    const auto device = deps.output_device ? deps.output_device() : settings::get_settings().selected_output_device;
    try {
      return play_voice_lab_preview(deps, bytes, !hit, id, hit, started, device, stop, events);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }();
  // A stopped or superseded preview ends silently, whatever its outcome. The lambda returns
  // success on a stop, so without this test "finished" would be sent.
  if (stop->stopped()) return;
  if (outcome) {
    send_preview_event(events, VoiceLabPreviewEvent::Finished);
  } else {
    logging::warn(kTarget, "voice lab: {}", outcome.error());
    send_preview_event(events, VoiceLabPreviewEvent::Failed);
  }
}

}  // namespace orvalo::voice_lab
