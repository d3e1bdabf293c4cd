// The contact cache of the active account: the saved listing "contacts/profiles.json" (a compact
// JSON array of ContactProfile, photo_path always null; read strictly: an element without
// "email" or a repeated key makes the file unreadable), the local picture copies under
// "contacts/photos/<stem>.<ext>", the background refresh from the contact sources and the
// get_contact_profiles answer.
//
//   auto saved = contact_cache::load_contact_profiles(folder);        // nullopt when unreadable
//   auto shown = contact_cache::get_contact_profiles(deps);           // the command
//
// Every save writes a temporary file of its own beside profiles.json and renames it into place,
// so overlapping saves never move a half-written file. Safe from any thread; blocking.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google_calendar/types.h"

namespace orvalo::core {
class Clock;
}

namespace orvalo::contact_cache {

using google_calendar::ContactProfile;

inline constexpr std::chrono::seconds kSavedListingMaxAge{86'400};
inline constexpr const char* kUpdatedEvent = "contacts-updated";
inline constexpr std::string_view kPhotoExtensions[] = {"jpg", "png", "webp", "gif"};

// The compact array text (keys email, name, photo, photo_path in this order; photo_path null).
// Throws nlohmann::json's error on text that is not UTF-8.
std::string profiles_json(const std::vector<ContactProfile>& profiles);
// The profiles of such a text; none when it is not one array of objects with a text "email",
// holds anything after the array, or repeats a key in any object.
std::optional<std::vector<ContactProfile>> parse_profiles(std::string_view text);

// <folder>/contacts/profiles.json.
std::optional<std::vector<ContactProfile>> load_contact_profiles(const std::filesystem::path& folder);
// Saves silently (a failure keeps the previous file).
void save_contact_profiles(const std::filesystem::path& folder, const std::vector<ContactProfile>& profiles);

// 16 lower-case hex digits: SipHash-1-3 of the address's bytes and 0xFF.
std::string photo_file_stem(std::string_view photo_url);
// The first existing <folder>/contacts/photos/<stem>.{jpg,png,webp,gif}.
std::optional<std::filesystem::path> cached_photo_path(const std::filesystem::path& folder, std::string_view photo_url);
// The same list with each photo_path set from the cached picture (absent without one).
std::vector<ContactProfile> fill_photo_paths(const std::filesystem::path& folder, std::vector<ContactProfile> profiles);
// White-space runs collapsed to one space, trimmed, lower-cased (full Unicode mapping).
std::string normalize_person_name(std::string_view name);

struct CacheDeps {
  std::filesystem::path folder;  // the active account's app data folder; empty: unavailable
  std::function<std::vector<ContactProfile>()> gather;      // the contact sources' profiles
  std::function<bool()> people_cached;                      // a People listing with a contact is in memory
  std::function<void()> announce;                           // contacts-updated to the main window
  std::function<void(std::vector<ContactProfile>)> photos;  // a photo pass, waited for (nothing when unset)
  std::function<void(std::vector<ContactProfile>)> start_photos;  // a photo pass in the background
  std::function<void()> start_refresh;                      // refresh_contacts in the background
  const core::Clock* clock = nullptr;                       // wall time for the listing's age
};

// Gathers; with at least one profile: save, announce, photo pass. Nothing otherwise.
void refresh_contacts(const CacheDeps& deps);
// The command's answer (see the command): the saved listing once per run while no People listing
// is in memory (a refresh started when it is a day old or its age is unknown), else a gathering.
std::vector<ContactProfile> get_contact_profiles(const CacheDeps& deps);
// For tests: the saved listing may be tried again.
void reset_saved_listing_tried();

}  // namespace orvalo::contact_cache
