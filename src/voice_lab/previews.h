// The Voice Lab's voice previews: a short sample of a cloud voice in a language, fetched from the
// speech worker's "/preview", kept in memory (the 24 most recent samples) and played on the user's
// output device through the speech loudness stage. Only the newest preview plays: starting
// another, or stopping, silences the one before, which then reports nothing more. Its outcome
// reaches the page as "playing", then "finished" or "failed", on the call's channel.
//
//   auto id = voice_lab::voice_lab_preview_id(voice, language);     // nullopt: "bad_request"
//   auto stop = voice_lab::reserve_preview(previews);                // supersedes the running one
//   deps.spawn([=] { voice_lab::run_voice_lab_preview(deps, *id, stop, events); });
//   voice_lab::stop_voice_lab_preview(previews);                     // voice_lab_stop_preview
//
// VoiceLabPreviews is one object in the shell's state map; one mutex guards its cache and its
// current stop signal, held only to swap the signal, look a sample up or add one (never across a
// network wait, a sleep or decoding). A preview runs on the blocking pool (its fetch on a thread of
// that pool beside it); the playback watch ticks every 20 ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice_lab/types.h"

namespace orvalo::core {
class Clock;
class Sleeper;
}  // namespace orvalo::core
namespace orvalo::platform {
class AudioSystem;
}
namespace orvalo::shell {
class Channel;
}
namespace orvalo::cloud_auth {
class CloudAuth;
}

namespace orvalo::voice_lab {

inline constexpr std::size_t kPreviewCacheEntries = 24;
inline constexpr std::size_t kPreviewMaxBytes = 524'288;
inline constexpr std::chrono::seconds kPreviewFetchLimit{12};
inline constexpr std::chrono::milliseconds kPreviewWatch{20};
inline constexpr std::chrono::seconds kPreviewStall{5};

// The stop signal of one preview: false when made; stop() sets it and counts as a change, as does
// the sender going away. Safe from any thread.
class PreviewStopState {
 public:
  bool stopped() const;
  // Sets the signal (once) and wakes every wait.
  void stop();
  // Wakes every wait without changing the signal (a finished fetch).
  void poke();
  // Waits until the signal changed or `ready` holds (checked under the lock), or `deadline`.
  // Returns whether the signal is set.
  bool wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};
using PreviewStop = std::shared_ptr<PreviewStopState>;

// The managed state: the samples by preview id, oldest first (no id twice), and the stop signal
// of the preview started last.
struct PreviewCacheEntry {
  std::string id;
  std::vector<std::uint8_t> bytes;
};
class VoiceLabPreviews {
 public:
  // Stops the current preview, if any, and makes a new current signal.
  PreviewStop reserve();
  // Stops the current preview and forgets its signal; nothing when there is none.
  void stop_current();
  // The sample of `id`, made newest, or nullopt.
  std::optional<std::vector<std::uint8_t>> take_cached(const std::string& id);
  // Adds (or replaces) `id`'s sample as the newest, dropping the oldest past 24.
  void cache(const std::string& id, std::vector<std::uint8_t> bytes);
  std::vector<std::string> cached_ids() const;  // oldest first

 private:
  mutable std::mutex mutex_;
  std::deque<PreviewCacheEntry> cache_;
  PreviewStop current_;
};

// The worker's id for `voice` in `language`: "speechify.<name>" as given (language unused), else
// "soniox.<voice>.<language>"; nullopt for an empty part, a character other than ASCII letters,
// digits, "-" and "_", or an id past 64 bytes.
std::optional<std::string> voice_lab_preview_id(std::string_view voice, std::string_view language);

// Stops the current preview (voice_lab_stop_preview's body).
void stop_voice_lab_preview(VoiceLabPreviews& previews);

// What a preview needs of the running application; defaults are the real services.
struct PreviewDeps {
  std::shared_ptr<VoiceLabPreviews> previews;
  std::shared_ptr<platform::AudioSystem> audio;        // null: the process's PulseAudio system
  std::function<bool()> signed_in;                     // default: a sign-in session exists
  std::function<bool()> cloud_mode;                    // default: tts::is_read_aloud_cloud_mode
  std::function<std::optional<std::string>()> output_device;  // default: selected_output_device
  std::optional<std::string> base_url;                 // default: the speech worker's address
  cloud_auth::CloudAuth* auth = nullptr;               // default: the process-wide routine
  const core::Clock* clock = nullptr;                  // the playback watch; null: the system clock
  std::shared_ptr<core::Sleeper> sleeper;              // the 20 ms watch; null: real sleeps
  std::function<void(std::function<void()>)> spawn_blocking;  // the fetch; default: a thread
};

// The sample's bytes, or "Voice preview request failed: {}", "Voice preview returned {}",
// "Voice preview response failed: {}", "Voice preview response is too large", "Voice preview
// response was empty". Reading stops early once `stop` is set.
std::expected<std::vector<std::uint8_t>, std::string> fetch_voice_lab_preview(const PreviewDeps& deps,
                                                                              const std::string& id,
                                                                              const PreviewStop& stop);

// One preview from its reservation to its outcome (blocks; run on the blocking pool). The outcome
// is sent on `events` unless the preview was stopped or superseded; a failure's text is logged as
// "voice lab: {}".
void run_voice_lab_preview(const PreviewDeps& deps, const std::string& id, const PreviewStop& stop,
                           const std::shared_ptr<shell::Channel>& events);

// Sends the event's JSON string on the channel (nothing without one).
void send_preview_event(const std::shared_ptr<shell::Channel>& events, VoiceLabPreviewEvent event);

}  // namespace orvalo::voice_lab
