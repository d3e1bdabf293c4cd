// The photo pass: local copies of the pictures of the contacts the user meets. A pass picks the
// profiles whose e-mail is among the given addresses or a recorded meeting's attendees (history.db)
// or whose normalised name is a recorded participant's, skips pictures already cached or already
// tried in this run, queues at most 400 and downloads them, 8 at a time, into
// "contacts/photos/<stem>.<ext>" (written under a temporary name, then renamed).
//
//   PhotoPassOptions options;            // defaults: the product's; tests add resolve/ca/loopback
//   options.folder = account_folder;     // empty: every download fails
//   options.announce = [&] { emit contacts-updated; };
//   auto done = contact_cache::cache_contact_photos(options, profiles, attendee_emails);
//
// Picture addresses come from outside services, so a download is https only, follows no
// redirect, and each connection it opens must lead to a public address (loopback only for the
// test host names); anything else is a failed download. A failed address is never asked again in
// the run. Safe from any thread; blocks until the pass ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contact_cache/profiles.h"
#include "core/http.h"

namespace orvalo::contact_cache {

inline constexpr std::size_t kMaxPhotosPerRun = 400;
inline constexpr std::size_t kPhotoDownloadsInFlight = 8;
inline constexpr std::size_t kMaxPhotoBytes = 2'097'152;

struct PhotoPassOptions {
  std::filesystem::path folder;     // the active account's app data folder; empty: unavailable
  std::function<void()> announce;   // contacts-updated, when at least one picture was stored
  // Test configuration only; the product leaves these empty:
  std::vector<std::string> resolve;              // "host:port:address" entries replacing name lookup
  std::optional<std::filesystem::path> ca_file;  // a CA bundle trusted instead of the system's
  std::vector<std::string> loopback_hosts;       // host names that may connect to a loopback address
};

struct PhotoPassOutcome {
  std::size_t stored = 0;
  std::size_t queued = 0;
};

// The connection check of a picture download: public addresses pass, loopback only when the
// URL's host is one of `loopback_hosts`; every other class is refused.
bool photo_connect_allowed(const core::http::ConnectTarget& target, const std::vector<std::string>& loopback_hosts);

// One pass (see above); logs "contact photo cache: {stored}/{queued} photos downloaded" when it
// queued anything.
PhotoPassOutcome cache_contact_photos(const PhotoPassOptions& options, std::vector<ContactProfile> profiles,
                                      std::vector<std::string> emails);

// For tests: forgets the addresses tried so far in this process.
void reset_attempted_photo_urls();

}  // namespace orvalo::contact_cache
