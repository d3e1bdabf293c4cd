// The contact cache over the running application: the active account's folder, the contact
// sources, the People cache, contacts-updated to the main window, and the background refresh on
// the given spawner; and the contact directory the upcoming-meetings list reads.
//
//   contact_cache::install_contact_directory(&app, spawn);   // start-up
//   auto profiles = contact_cache::get_contact_profiles(contact_cache::app_cache_deps(&app, spawn));
#pragma once

#include <functional>

#include "contact_cache/profiles.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::contact_cache {

using Spawner = std::function<void(std::function<void()>)>;  // runs a job in the background

CacheDeps app_cache_deps(shell::Emitter* emitter, Spawner spawn);
// Installs google_calendar::set_contact_directory: the People cache, else the saved profiles; the
// refresh (which clears the upcoming list's running flag when it ends) on `spawn`.
void install_contact_directory(shell::Emitter* emitter, Spawner spawn);

}  // namespace orvalo::contact_cache
