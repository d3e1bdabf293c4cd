// The candidate contacts of the contact cache: Google People (the main Google connection only,
// with one token refresh and re-listing when a source failed) and the Slack workspace's members,
// merged by lower-case e-mail: Google's name and picture win, Slack fills what Google left absent
// and adds people Google does not know. Never fails; a failing source contributes nothing.
//
//   auto profiles = contact_cache::gather_contact_profiles(contact_cache::default_gather_options(&app));
//
// Blocking (HTTP): run it on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "google_calendar/people.h"
#include "slack/slack.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::contact_cache {

using google_calendar::ProfileMap;

struct GatherOptions {
  google_calendar::PeopleOptions people;
  slack::SlackOptions slack;
  // A new Google access token for the main connection (stored in the settings), or the error.
  std::function<std::expected<std::string, std::string>()> refresh_google;
};
GatherOptions default_gather_options(shell::Emitter* emitter);

ProfileMap gather_contact_profiles(const GatherOptions& options);

}  // namespace orvalo::contact_cache
