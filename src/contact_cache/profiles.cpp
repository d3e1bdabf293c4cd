/*
 * Keeps the contact listing in a JSON file and decides when that file may stand in for a fresh
 * gathering. The first request without people in memory is answered from the file if it holds any;
 * later ones gather, save and start the photo pass, and fall back to the file when nothing was
 * gathered. The gathering, photo and announcement steps are callbacks in CacheDeps, and an unset
 * one is skipped. Picture paths are never stored, but looked up on disk for each answer.
 */
#include "contact_cache/profiles.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "core/clock.h"
#include "core/siphash.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "settings/store.h"

namespace orvalo::contact_cache {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kTarget = "orvalo_app_lib::google_calendar";

// Set by the first get_contact_profiles call that finds no people in memory, whether or not the
// file could be used. It is what limits the early answer from the file to once per process.
std::atomic<bool> g_saved_listing_tried{false};
std::atomic<std::uint64_t> g_save_counter{0};

fs::path profiles_path(const fs::path& folder) { return folder / "contacts" / "profiles.json"; }

// A missing key and a null both mean absent; another type sets bad. The flag is never cleared
// here, so the caller can share one across several fields and test it once.
std::optional<std::string> optional_text(const Json& object, const char* key, bool& bad) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::string profiles_json(const std::vector<ContactProfile>& profiles) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& p : profiles) {
    nlohmann::ordered_json o;
    o["email"] = p.email;
    o["name"] = p.name ? nlohmann::ordered_json(*p.name) : nlohmann::ordered_json(nullptr);
    o["photo"] = p.photo ? nlohmann::ordered_json(*p.photo) : nlohmann::ordered_json(nullptr);
    // Written as null because a path depends on which pictures are cached at the time;
    // fill_photo_paths works it out on reading.
    o["photo_path"] = nullptr;
    array.push_back(std::move(o));
  }
  return array.dump();
}

std::optional<std::vector<ContactProfile>> parse_profiles(std::string_view text) {
  // nlohmann keeps the last of repeated keys; the callback sees every key and spots the repeat.
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  // Holds one key set per open object, so "name" may occur in every profile, but
  // {"name":"A","name":"B"} fails its second insert and rejects the whole text. Returning true
  // keeps each parsed value.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    else if (event == Json::parse_event_t::object_end) keys.pop_back();
    else if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  Json root = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (repeated || root.is_discarded() || !root.is_array()) return std::nullopt;
  std::vector<ContactProfile> out;
  // One malformed profile rejects the whole listing, rather than leaving a shortened one that
  // looks complete.
  for (const auto& element : root) {
    if (!element.is_object()) return std::nullopt;
    auto email = element.find("email");
    if (email == element.end() || !email->is_string()) return std::nullopt;
    bool bad = false;
    ContactProfile p{email->get<std::string>(), optional_text(element, "name", bad), optional_text(element, "photo", bad),
                     optional_text(element, "photo_path", bad)};
    if (bad) return std::nullopt;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::vector<ContactProfile>> load_contact_profiles(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  auto bytes = settings::read_whole_file(profiles_path(folder));
  if (!bytes) return std::nullopt;
  return parse_profiles(*bytes);
}

// Failures are silent and leave the earlier file in place, since the target is touched only by the
// final rename.
void save_contact_profiles(const fs::path& folder, const std::vector<ContactProfile>& profiles) {
  if (folder.empty()) return;
  const fs::path target = profiles_path(folder);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. It runs before the temporary file is opened, so
    // there is nothing to remove then.
    text = profiles_json(profiles);
  } catch (const Json::exception&) {
    return;
  }
  // A temporary name of this save's own: overlapping saves never share one.
  const fs::path temp = target.parent_path() / ("profiles.json." + std::to_string(::getpid()) + "-" +
                                                std::to_string(g_save_counter.fetch_add(1)) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, so an error held back by buffering is seen before the rename.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

std::string photo_file_stem(std::string_view photo_url) { return core::siphash13_text_key(photo_url); }

// The file name is derived from the URL alone, so a changed URL counts as a picture not yet
// cached. The extension came from the server's reply and is not known here, hence one try for
// each; the first match wins.
std::optional<fs::path> cached_photo_path(const fs::path& folder, std::string_view photo_url) {
  if (folder.empty()) return std::nullopt;
  const fs::path photos = folder / "contacts" / "photos";
  const std::string stem = photo_file_stem(photo_url);
  for (auto ext : kPhotoExtensions) {
    fs::path candidate = photos / (stem + "." + std::string(ext));
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<ContactProfile> fill_photo_paths(const fs::path& folder, std::vector<ContactProfile> profiles) {
  for (auto& p : profiles) {
    // Drops a path that came with the profile, which may name a file that is gone.
    p.photo_path.reset();
    if (!p.photo) continue;
    if (auto path = cached_photo_path(folder, *p.photo)) p.photo_path = path->string();
  }
  return profiles;
}

// Makes names comparable whatever their spacing and case: the pieces "Jane", "" and "DOE" give
// "jane doe". Both sides of a comparison must go through it.
std::string normalize_person_name(std::string_view name) {
  std::string joined;
  for (auto piece : core::unicode_split(name)) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return core::unicode_lower(joined);
}

// An empty gathering changes nothing, so a failed one cannot wipe the saved listing. The
// announcement comes before the photo pass, so the new names need not wait for downloads.
void refresh_contacts(const CacheDeps& deps) {
  auto profiles = deps.gather ? deps.gather() : std::vector<ContactProfile>{};
  if (profiles.empty()) return;
  save_contact_profiles(deps.folder, profiles);
  if (deps.announce) deps.announce();
  if (deps.photos) deps.photos(std::move(profiles));
}

std::vector<ContactProfile> get_contact_profiles(const CacheDeps& deps) {
  const bool in_memory = deps.people_cached && deps.people_cached();
  // The exchange runs only when nothing is in memory, and of several callers at once only one sees
  // false and tries the file.
  if (!in_memory && !g_saved_listing_tried.exchange(true)) {
    auto saved = load_contact_profiles(deps.folder);
    if (saved && !saved->empty()) {
      std::optional<std::chrono::system_clock::duration> age;
      std::error_code ec;
      const auto modified = fs::last_write_time(profiles_path(deps.folder), ec);
      if (!ec) {
        const auto modified_wall = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified));
        const auto now = (deps.clock ? *deps.clock : core::Clock::system()).now();
        // A file time in the future, after a clock change for instance, leaves age empty. The
        // listing then counts as old and a refresh is started, though the saved listing is still
        // what this call returns.
        if (modified_wall <= now) age = now - modified_wall;
      }
      if (age && *age < kSavedListingMaxAge)
        logging::debug(kTarget, "contacts: serving the saved listing; it is under a day old");
      else if (deps.start_refresh)
        deps.start_refresh();
      return fill_photo_paths(deps.folder, std::move(*saved));
    }
  }
  auto profiles = deps.gather ? deps.gather() : std::vector<ContactProfile>{};
  if (!profiles.empty()) {
    save_contact_profiles(deps.folder, profiles);
    // start_photos is preferred. With photos alone the pass is called right here, and pictures it
    // stores before returning already appear in the paths filled in below.
    if (deps.start_photos) deps.start_photos(profiles);
    else if (deps.photos) deps.photos(profiles);
    return fill_photo_paths(deps.folder, std::move(profiles));
  }
  // Reached when nothing was gathered: an old listing of whatever age is better than none, and an
  // empty result means there is no usable file either.
  auto saved = load_contact_profiles(deps.folder);
  if (saved && !saved->empty()) return fill_photo_paths(deps.folder, std::move(*saved));
  return {};
}

void reset_saved_listing_tried() { g_saved_listing_tried.store(false); }

}  // namespace orvalo::contact_cache
