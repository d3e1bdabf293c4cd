/*
 * Downloads pictures for the contacts the user meets. A pass gathers the wanted addresses and
 * names, picks a queue of picture URLs from the profiles, and lets a few threads work through it,
 * each picture being checked and written to disk by the thread that took it. The caller waits for
 * all threads before the result is logged and announced. The set of URLs already tried is shared
 * by all passes in the process and guarded by one mutex.
 */
#include "contact_cache/photos.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/sqlite.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "network/address_class.h"
#include "network/http_client.h"
#include "network/url.h"

namespace orvalo::contact_cache {
namespace {

namespace fs = std::filesystem;
namespace http = core::http;

constexpr std::string_view kTarget = "orvalo_app_lib::contact_cache";

std::mutex& attempted_mutex() {
  static std::mutex m;
  return m;
}
// URLs queued so far in this process. Read or change it only with attempted_mutex held.
std::unordered_set<std::string>& attempted_urls() {
  static std::unordered_set<std::string> urls;
  return urls;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Wanted {
  std::unordered_set<std::string> emails;
  std::unordered_set<std::string> names;
};

// Attendee addresses and participant names of every recorded meeting; whatever cannot be read
// contributes nothing.
void read_recorded_meetings(const fs::path& folder, Wanted& wanted) {
  std::error_code ec;
  const fs::path db_path = folder / "history.db";
  if (!fs::exists(db_path, ec)) return;  // the pass never creates the database
  auto db = core::sqlite::Database::open(db_path, core::sqlite::kOpenReadWrite | core::sqlite::kOpenUri |
                                                      core::sqlite::kOpenNoMutex);
  if (!db) return;
  auto stmt = db->prepare("SELECT attendees, participants FROM meetings");
  if (!stmt) return;
  while (true) {
    auto row = stmt->step();
    // An error and the end of the rows both stop the reading here; what was gathered before is
    // kept.
    if (!row || !*row) return;
    if (auto attendees = stmt->get<std::optional<std::string>>(0); attendees && *attendees) {
      // Exceptions are switched off, so broken JSON gives a discarded value, which is not an array
      // and is passed over. A bad entry in a good array costs only itself.
      auto parsed = nlohmann::json::parse(**attendees, nullptr, false);
      if (parsed.is_array())
        for (const auto& a : parsed)
          if (a.is_object())
            if (auto e = a.find("email"); e != a.end() && e->is_string())
              wanted.emails.insert(core::unicode_lower(e->get<std::string>()));
    }
    if (auto participants = stmt->get<std::optional<std::string>>(1); participants && *participants) {
      auto parsed = nlohmann::json::parse(**participants, nullptr, false);
      // Names count all or none: a list such as ["Ann", 3] contributes nothing, because one entry
      // is not a string.
      bool strings = parsed.is_array();
      if (strings)
        for (const auto& p : parsed) strings = strings && p.is_string();
      if (strings)
        for (const auto& p : parsed) wanted.names.insert(normalize_person_name(p.get<std::string>()));
    }
  }
}

std::vector<std::string> select_queue(const PhotoPassOptions& options, const std::vector<ContactProfile>& profiles,
                                      const Wanted& wanted) {
  std::vector<std::string> queue;
  // Held for the whole selection, so two passes running at once cannot both queue the same URL.
  std::lock_guard lock(attempted_mutex());
  auto& attempted = attempted_urls();
  for (const auto& profile : profiles) {
    if (!profile.photo) continue;
    // The wanted set holds lower-case addresses and the lookup is exact, so a profile's e-mail
    // must already be lower-case to match.
    const bool by_email = wanted.emails.contains(profile.email);
    const bool by_name = !by_email && profile.name && wanted.names.contains(normalize_person_name(*profile.name));
    if (!by_email && !by_name) continue;
    if (!options.folder.empty() && cached_photo_path(options.folder, *profile.photo)) continue;
    if (attempted.contains(*profile.photo)) continue;
    // Marked when queued, not when downloaded. This also makes two profiles that share one picture
    // take a single place in the queue.
    attempted.insert(*profile.photo);
    queue.push_back(*profile.photo);
    // Profiles after the cut are not marked as tried, so a later pass can still pick them up.
    if (queue.size() >= kMaxPhotosPerRun) break;
  }
  return queue;
}

// Compares prefixes, so "image/png; q=1" still gives "png". The general "image/" test has to come
// last: it turns the remaining image types, "image/jpeg" among them, into "jpg". An extension
// returned here must also be in kPhotoExtensions, or cached_photo_path will not find the file.
std::optional<std::string> extension_for(const std::optional<std::string>& content_type) {
  if (!content_type || !http::usable_header_value(*content_type)) return std::nullopt;
  const std::string type = ascii_lower(*content_type);
  if (type.starts_with("image/png")) return "png";
  if (type.starts_with("image/webp")) return "webp";
  if (type.starts_with("image/gif")) return "gif";
  if (type.starts_with("image/")) return "jpg";
  return std::nullopt;
}

bool download(const PhotoPassOptions& options, const std::string& address) {
  if (options.folder.empty()) return false;
  const fs::path photos = options.folder / "contacts" / "photos";
  std::error_code ec;
  fs::create_directories(photos, ec);

  auto url = network::parse_url(address);
  if (!url || url->scheme != "https") return false;

  http::Request req;
  req.url = address;
  req.follow_redirects = false;
  // Judges the address a connection goes to, because a host name in a picture URL can resolve to
  // an address inside the local network.
  req.allow_connect = [&options](const http::ConnectTarget& target) {
    return photo_connect_allowed(target, options.loopback_hosts);
  };
  req.resolve = options.resolve;
  req.ca_file = options.ca_file;
  req.buffer_error_bodies = false;
  std::string body;
  bool too_large = false;
  // Checks before appending, so the body never grows past the limit: with 2,097,000 bytes held, a
  // chunk of 152 still fits and one of 153 stops the download. The flag is tested on its own after
  // the send, whatever the send reports for a stopped transfer.
  req.on_body = [&body, &too_large](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxPhotoBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto res = network::shared_http_client().send(std::move(req));
  if (!res || too_large || !res->ok()) return false;
  const auto ext = extension_for(res->header("Content-Type"));
  if (!ext || body.empty()) return false;

  const std::string name = photo_file_stem(address) + "." + *ext;
  const fs::path target = photos / name;
  // A temporary name of this download's own: two passes fetching one picture never rename the
  // other's half-written file.
  static std::atomic<std::uint64_t> counter{0};
  const fs::path temp =
      photos / (name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing flushes the buffer, so a write error that shows up only then, such as a full disk,
    // is caught before the rename.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  // Both names are in one folder, so the rename stays within a file system and a reader never sees
  // a half-written picture under the final name.
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

// Refuses by default: an address class without a case of its own falls to the last branch. A
// loopback address needs a URL that parses and whose host is listed; the listed name is
// lower-cased before comparing, the URL's host is taken as parse_url gives it.
bool photo_connect_allowed(const http::ConnectTarget& target, const std::vector<std::string>& loopback_hosts) {
  switch (network::classify_address(target.family, target.address)) {
    case network::AddressClass::Public:
      return true;
    case network::AddressClass::Loopback: {
      auto url = network::parse_url(target.url);
      if (!url) return false;
      for (const auto& host : loopback_hosts)
        if (ascii_lower(host) == url->host) return true;
      return false;
    }
    default:
      return false;
  }
}

PhotoPassOutcome cache_contact_photos(const PhotoPassOptions& options, std::vector<ContactProfile> profiles,
                                      std::vector<std::string> emails) {
  Wanted wanted;
  for (const auto& e : emails) wanted.emails.insert(core::unicode_lower(e));
  // The recorded meetings only add to the addresses passed in, so these alone can still select
  // pictures.
  if (!options.folder.empty()) read_recorded_meetings(options.folder, wanted);

  const std::vector<std::string> queue = select_queue(options, profiles, wanted);
  PhotoPassOutcome outcome;
  outcome.queued = queue.size();
  if (queue.empty()) return outcome;

  // Workers take the next address in queue order, so at most kPhotoDownloadsInFlight run at once
  // and a new one starts as soon as one ends.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stored{0};
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kPhotoDownloadsInFlight, queue.size());
    for (std::size_t i = 0; i < count; ++i)
      workers.emplace_back([&] {
        // Each fetch_add hands out an index once. With 3 URLs there are 3 workers; they share out
        // 0, 1 and 2, then draw 3, 4 and 5 and end.
        for (std::size_t n = next.fetch_add(1); n < queue.size(); n = next.fetch_add(1))
          if (download(options, queue[n])) stored.fetch_add(1);
      });
  }
  // The block above has joined its jthreads by now, so the count is final. The counters and the
  // queue are declared outside it because the workers use them by reference.
  outcome.stored = stored.load();
  logging::info(kTarget, "contact photo cache: {}/{} photos downloaded", outcome.stored, outcome.queued);
  if (outcome.stored > 0 && options.announce) options.announce();
  return outcome;
}

void reset_attempted_photo_urls() {
  std::lock_guard lock(attempted_mutex());
  attempted_urls().clear();
}

}  // namespace orvalo::contact_cache
