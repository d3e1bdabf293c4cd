/*
 * Picks the voice that reads text aloud in a given language and saves that choice in the settings.
 * sync_read_aloud_voice first tries to answer from the settings alone, then asks catalog(), which
 * returns the cached list or waits for a fetch running on a detached thread. The cache and the
 * catalogue source share one mutex, which is released during that wait. The settings are read
 * before and after the catalogue is obtained, and nothing is written if they have moved on in
 * between.
 */
#include "tray/voice_sync.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"
#include "tray/tray.h"

namespace orvalo::tray {
namespace {

using Catalog = std::vector<TtsVoiceOption>;

constexpr const char* kEnglishDefaults[] = {"beatrice_32", "geffen_32", "imogen_32", "dominic_32"};
constexpr const char* kPreferredEnglish = "beatrice_32";

// One catalogue request, shared by the thread that runs it and the callers waiting on it. Shared
// ownership keeps it valid for a thread that finishes after every waiter has given up.
struct Fetch {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::expected<Catalog, std::string> result = std::unexpected(std::string());
  // Set once when the fetch starts and common to its waiters: with a limit of 5 s, a caller
  // joining 3 s in waits at most 2 s more.
  std::chrono::steady_clock::time_point deadline;
};

struct CatalogCache {
  std::mutex mutex;
  VoiceCatalogSource source;
  std::optional<Catalog> catalog;
  std::shared_ptr<Fetch> in_flight;
};

CatalogCache& cache() {
  static CatalogCache c;
  return c;
}

std::expected<Catalog, std::string> catalog() {
  auto& c = cache();
  std::shared_ptr<Fetch> fetch;
  {
    std::lock_guard lock(c.mutex);
    if (c.catalog) return *c.catalog;
    if (!c.in_flight) {
      auto f = std::make_shared<Fetch>();
      f->deadline = std::chrono::steady_clock::now() + c.source.limit;
      auto source = c.source.fetch;
      std::thread([f, source] {
        std::expected<Catalog, std::string> r = source ? source() : std::unexpected(std::string("the voice catalogue is not available"));
        {
          std::lock_guard l(f->mutex);
          f->result = std::move(r);
          f->done = true;
        }
        f->done_cv.notify_all();
      }).detach();
      c.in_flight = f;
    }
    fetch = c.in_flight;
  }
  std::expected<Catalog, std::string> result = std::unexpected(std::string("Read Aloud voice catalog timed out"));
  {
    std::unique_lock l(fetch->mutex);
    if (fetch->done_cv.wait_until(l, fetch->deadline, [&] { return fetch->done; })) result = fetch->result;
  }
  std::lock_guard lock(c.mutex);
  // Only the fetch still registered may fill the cache: if the source was replaced meanwhile, the
  // old list goes to its waiters but is not kept. A failure or timeout also clears in_flight, so
  // the next call fetches again.
  if (c.in_flight == fetch) {
    c.in_flight.reset();
    if (result) c.catalog = *result;
  }
  return result;
}

bool matches(const TtsVoiceOption& voice, const std::string& language) {
  std::function<bool(const TtsVoiceOption&, const std::string&)> m;
  {
    // The predicate is copied out so that it runs without the cache mutex held.
    std::lock_guard lock(cache().mutex);
    m = cache().source.matches;
  }
  return m ? m(voice, language) : locale_matches_language(voice, language);
}

bool is_english_default(const std::string& voice) {
  return std::any_of(std::begin(kEnglishDefaults), std::end(kEnglishDefaults),
                     [&](const char* v) { return voice == v; });
}

std::optional<std::string> entry(const settings::AppSettings& s, const std::string& language) {
  auto it = s.tts_voices_by_language.find(language);
  if (it == s.tts_voices_by_language.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void set_voice_catalog_source(VoiceCatalogSource source) {
  std::lock_guard lock(cache().mutex);
  cache().source = std::move(source);
  cache().catalog.reset();
  cache().in_flight.reset();
}

bool locale_matches_language(const TtsVoiceOption& voice, const std::string& language) {
  if (!voice.locale || language.empty()) return false;
  const std::string& locale = *voice.locale;
  auto lower = [](std::string t) {
    for (char& ch : t)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return t;
  };
  const std::string l = lower(locale), want = lower(language);
  if (l == want) return true;
  const std::string base = want.substr(0, want.find_first_of("-_"));
  // The separator check stops a longer code from passing as a prefix: for "fr", "fr-FR" has '-' at
  // index 2 and matches, while "fra" has 'a' there and does not. The size test keeps that index in
  // range.
  return l.size() > base.size() && l.compare(0, base.size(), base) == 0 && (l[base.size()] == '-' || l[base.size()] == '_');
}

std::string sync_read_aloud_voice(shell::Emitter* emitter, const std::string& language, const std::string& current_voice) {
  // 1. No language to follow.
  if (language.empty() || language == "auto") return current_voice;
  // 2, 3. An English default voice already serves English.
  const auto before = settings::get_settings();
  const auto saved = entry(before, language);
  // This answers without touching the catalogue. "geffen_32" with nothing saved for "en" is kept
  // at once, but with "imogen_32" saved the search goes on, so that the remembered voice can win.
  if (language == "en" && is_english_default(current_voice) && (!saved || *saved == current_voice)) return current_voice;
  // 4. The catalogue.
  auto voices = catalog();
  if (!voices) {
    logging::warn(kTrayTarget, "Read Aloud voice catalog unavailable: {}", voices.error());
    return current_voice;
  }
  const auto offered = [&](const std::string& id) -> const TtsVoiceOption* {
    for (const auto& v : *voices)
      if (v.id == id) return &v;
    return nullptr;
  };
  // 5. The choice.
  std::optional<std::string> chosen;
  if (saved && offered(*saved)) {
    chosen = *saved;
  } else if (auto cur = offered(current_voice); cur && matches(*cur, language)) {
    chosen = current_voice;
  } else if (language == "en" && !voices->empty() && offered(kPreferredEnglish)) {
    chosen = kPreferredEnglish;
  } else {
    for (const auto& v : *voices)
      if (matches(v, language)) {
        chosen = v.id;
        break;
      }
  }
  if (!chosen) return current_voice;
  // 6. A change made meanwhile wins.
  const auto now = settings::get_settings();
  // Obtaining the catalogue can take seconds, so the language, the voice and the remembered entry
  // are all compared again; a difference in one of them ends the call without a write or an event.
  if (now.selected_language != language || now.tts_voice != current_voice || entry(now, language) != saved)
    return *chosen != current_voice ? now.tts_voice : *chosen;
  // 7. Nothing to write.
  if (entry(now, language) == chosen && *chosen == current_voice) return *chosen;
  // 8. Store and announce.
  if (auto stored = settings::update_settings([&](settings::AppSettings& s) {
        s.tts_voice = *chosen;
        s.tts_voices_by_language[language] = *chosen;
      });
      !stored)
    logging::error(kTrayTarget, "Failed to persist settings: {}", stored.error());
  if (*chosen != current_voice && emitter) emitter->emit("read-aloud-voice-changed", *chosen);
  return *chosen;
}

}  // namespace orvalo::tray
