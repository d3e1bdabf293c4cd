/*
 * Fetches the speech for the first chunks of a text ahead of its reading, then cuts the speech
 * cache back to its limit. The warm-up picks chunks and voice as a cloud reading would, because
 * cache entries are keyed by both, and fetches the uncached ones one at a time on the caller's
 * thread. It yields while a reading waits for audio and retires once WARM_GENERATION differs from
 * the number it was given. Trimming happens only after every fetch has succeeded.
 */
#include "read_aloud/warm_up.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "logging/log.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"
#include "tts/cache.h"

namespace orvalo::read_aloud {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";

bool regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as no file instead of
  // throwing.
  return fs::is_regular_file(path, ec);
}

// Both files of the entry exist; nothing is cached while the cache is off.
bool is_cached(const std::string& voice, const std::string& chunk) {
  auto paths = tts::cache_paths(tts::cache_key(voice, chunk));
  // An entry with only one of its two files is a miss, so its chunk is fetched again.
  return paths && regular_file(paths->first) && regular_file(paths->second);
}

// The extension after the last '.', unless that '.' starts the name.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.b.mp3" gives "mp3", while ".mp3" and "mp3" give nothing. The caller's comparison is
  // case-sensitive, so "a.MP3" is left out of the trim.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Deletes the entries with the oldest write time until the audio fits. With a limit of 100 and
// sizes 60, 50 and 30 from old to new, the total of 140 drops to 80 after the first deletion and
// the other two stay.
void trim_speech_cache(const fs::path& folder, std::uintmax_t limit) {
  struct Entry {
    fs::path path;
    std::uintmax_t size;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& item : it) {
    const std::string name = item.path().filename().string();
    if (name == "." || name == ".." || extension_of(name) != "mp3") continue;
    std::error_code size_error, time_error;
    const auto size = fs::file_size(item.path(), size_error);
    // A file that disappears or cannot be queried during the scan is skipped and adds nothing to
    // the total.
    if (size_error) continue;
    auto modified = fs::last_write_time(item.path(), time_error);
    if (time_error) continue;
    entries.push_back({item.path(), size, modified});
  }
  std::uintmax_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= limit) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (const auto& e : entries) {
    if (total <= limit) break;
    std::error_code ignored;
    // The companion file goes with its audio, but its size is not part of the total, which counts
    // mp3 files alone.
    fs::remove(fs::path(e.path).replace_extension("json"), ignored);
    std::error_code removed;
    // Only an actual removal lowers the total, so a file that cannot be deleted makes the loop go
    // on to the next oldest. The comparison keeps the unsigned subtraction from wrapping.
    if (fs::remove(e.path, removed) && !removed) total = e.size > total ? 0 : total - e.size;
  }
}

void warm_up_read_aloud(const WarmUpDeps& deps, const std::string& text, const std::string& configured_voice,
                        std::uint64_t generation) {
  auto emit_main = [&](std::string_view event, const nlohmann::json& payload) {
    if (deps.emitter) deps.emitter->emit_to("main", event, payload);
  };
  const std::vector<std::string> chunks = prepare_reading(text, false).chunks;
  const std::size_t n = chunks.size();
  const std::size_t m = std::min(n, kWarmChunkLimit);
  if (n > kWarmChunkLimit)
    logging::info(kTarget, "read_aloud: warm-up covering first {} of {} chunks; the rest synthesize on demand",
                  kWarmChunkLimit, n);

  settings::StoreSettingsAccess store;
  settings::AppSettings s = (deps.settings ? *deps.settings : static_cast<settings::SettingsAccess&>(store)).get_settings();
  if (!overlay::ONBOARDING_ACTIVE.load() &&
      s.read_aloud_transcription_mode.value_or(s.transcription_mode) == settings::TranscriptionMode::Local) {
    logging::info(kTarget, "read_aloud: warm-up skipped — on-device voice synthesizes on demand");
    return;
  }
  // Changes only the local copy, so that reading_voice resolves the caller's voice and the stored
  // setting stays as it is.
  s.tts_voice = configured_voice;
  const std::string voice = reading_voice(s, true, deps.cloud_voice);

  std::vector<std::string> uncached;
  for (std::size_t i = 0; i < m; ++i) {
    // All chunks are tested before any fetch, so a chunk that occurs twice in the text is listed,
    // and counted, twice.
    if (!is_cached(voice, chunks[i])) uncached.push_back(chunks[i]);
  }
  if (uncached.empty()) {
    logging::info(kTarget, "read_aloud: warm-up skipped — all {} chunks already cached", n);
    return;
  }
  logging::info(kTarget, "read_aloud: warming {} of {} chunks (voice={})", uncached.size(), n, voice);

  core::RealSleeper real;
  core::Sleeper& sleeper = deps.sleeper ? *deps.sleeper : static_cast<core::Sleeper&>(real);
  auto retired = [&] {
    // Any difference retires the run, not just a higher number. A retired run sends no done event
    // and does not trim.
    if (WARM_GENERATION.load() == generation) return false;
    logging::info(kTarget, "read_aloud: warm-up retired (newer document)");
    return true;
  };
  std::uint64_t done = 0;
  for (const auto& chunk : uncached) {
    if (retired()) return;
    for (int waits = 1; overlay::READ_ALOUD_BUFFERING.load(); ++waits) {
      sleeper.sleep_for(kWarmYieldPause);
      // Limits the yielding: after kWarmYieldPauses pauses the fetch goes ahead even if the
      // reading is still buffering.
      if (waits >= kWarmYieldPauses) break;
    }
    // Tested again because the pauses above may have given a newer document time to take over.
    if (retired()) return;
    // The active flag is read afresh for each chunk, since a reading can start or end between two
    // fetches.
    auto fetched = deps.fetch(chunk, voice, overlay::READ_ALOUD_ACTIVE.load());
    if (!fetched) {
      logging::warn(kTarget, "read_aloud: warm-up stopped after {} chunks: {}", done, fetched.error());
      // The first failure ends the warm-up, and the event carries the number of chunks fetched
      // until then.
      emit_main("read-aloud-warm-done", done);
      return;
    }
    ++done;
    nlohmann::json progress = nlohmann::json::object();
    progress["done"] = done;
    // Counts only the chunks that needed fetching: with 5 chunks in range and 2 cached, progress
    // runs from 1 of 3 to 3 of 3.
    progress["total"] = uncached.size();
    emit_main("read-aloud-warm-progress", progress);
  }
  logging::info(kTarget, "read_aloud: warm-up complete — {} chunks cached", done);
  if (auto folder = tts::tts_cache_dir()) trim_speech_cache(*folder);
  emit_main("read-aloud-warm-done", done);
}

}  // namespace orvalo::read_aloud
