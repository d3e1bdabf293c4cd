/*
 * Binds the contact cache's callbacks to the running application and offers the same data and jobs
 * to the upcoming-meetings list. Background work goes through the spawner and runs inline, before
 * the call returns, when that is empty. A refresh builds its callbacks when the job runs, not when
 * it is queued, so it takes the account folder of that moment. The emitter is captured as a bare
 * pointer and must outlive the callbacks and queued jobs; a null one skips the events sent here.
 */
#include "contact_cache/wiring.h"

#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "contact_cache/gather.h"
#include "contact_cache/photos.h"
#include "google_calendar/upcoming.h"
#include "shell/emitter.h"

namespace orvalo::contact_cache {
namespace {

std::filesystem::path account_folder() {
  auto folder = accounts::app_data_folder();
  return folder ? *folder : std::filesystem::path();
}

void run_photo_pass(shell::Emitter* emitter, std::vector<ContactProfile> profiles, std::vector<std::string> emails) {
  PhotoPassOptions options;
  options.folder = account_folder();
  options.announce = [emitter] {
    if (emitter) emitter->emit_to("main", kUpdatedEvent, nlohmann::json());
  };
  (void)cache_contact_photos(options, std::move(profiles), std::move(emails));
}

void start_photo_pass(shell::Emitter* emitter, const Spawner& spawn, std::vector<ContactProfile> profiles,
                      std::vector<std::string> emails) {
  // `mutable` lets the job move its captured lists out, so it is good for one run: a second would
  // pass moved-from lists.
  auto job = [emitter, profiles = std::move(profiles), emails = std::move(emails)]() mutable {
    run_photo_pass(emitter, std::move(profiles), std::move(emails));
  };
  if (spawn) spawn(std::move(job));
  else job();
}

}  // namespace

CacheDeps app_cache_deps(shell::Emitter* emitter, Spawner spawn) {
  CacheDeps deps;
  deps.folder = account_folder();
  deps.gather = [emitter] {
    std::vector<ContactProfile> out;
    for (auto& [email, profile] : gather_contact_profiles(default_gather_options(emitter))) out.push_back(profile);
    return out;
  };
  deps.people_cached = [] { return !google_calendar::people_cache_snapshot().empty(); };
  deps.announce = [emitter] {
    if (emitter) emitter->emit_to("main", kUpdatedEvent, nlohmann::json());
  };
  // Runs the pass on the calling thread, so a refresh ends only after its pictures are done;
  // start_photos below hands the same pass to the spawner.
  deps.photos = [emitter](std::vector<ContactProfile> profiles) { run_photo_pass(emitter, std::move(profiles), {}); };
  deps.start_photos = [emitter, spawn](std::vector<ContactProfile> profiles) {
    start_photo_pass(emitter, spawn, std::move(profiles), {});
  };
  deps.start_refresh = [emitter, spawn] {
    // app_cache_deps is called inside the job, so building the callbacks does not recurse. Both
    // captures are copies because the job can outlive this CacheDeps.
    auto job = [emitter, spawn] { refresh_contacts(app_cache_deps(emitter, spawn)); };
    if (spawn) spawn(std::move(job));
    else job();
  };
  return deps;
}

void install_contact_directory(shell::Emitter* emitter, Spawner spawn) {
  google_calendar::ContactDirectory directory;
  directory.cached = [] {
    google_calendar::ContactMap out;
    for (auto& [email, profile] : google_calendar::people_cache_snapshot()) out.emplace(email, profile);
    return out;
  };
  directory.saved = [] {
    google_calendar::ContactMap out;
    // An unreadable listing gives an empty map, the same answer as a saved listing without
    // profiles.
    if (auto saved = load_contact_profiles(account_folder()))
      for (auto& profile : *saved) out.emplace(profile.email, profile);
    return out;
  };
  directory.start_refresh = [emitter, spawn] {
    auto job = [emitter, spawn] {
      refresh_contacts(app_cache_deps(emitter, spawn));
      // Comes after refresh_contacts has returned; called earlier, the upcoming list could take
      // the refresh as over while it still works. The start_refresh of app_cache_deps makes no
      // such call.
      google_calendar::contact_refresh_ended();
    };
    if (spawn) spawn(std::move(job));
    else job();
  };
  directory.start_photos = [emitter, spawn](std::vector<ContactProfile> profiles, std::vector<std::string> emails) {
    start_photo_pass(emitter, spawn, std::move(profiles), std::move(emails));
  };
  google_calendar::set_contact_directory(std::move(directory));
}

}  // namespace orvalo::contact_cache
