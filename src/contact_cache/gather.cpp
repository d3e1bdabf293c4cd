/*
 * Builds one map of contacts keyed by e-mail, in two stages. The Google stage runs when the main
 * connection is marked connected, the Slack stage when a Slack token is stored. Their order
 * matters: Slack only adds people or fills gaps, so what Google put in first stays.
 */
#include "contact_cache/gather.h"

#include "google_calendar/connection.h"
#include "settings/settings_store.h"

namespace orvalo::contact_cache {
namespace {

// Lists people at most twice. Without a usable token the answer is nullopt, and a refresh that
// fails after a partial listing drops that listing too. The second listing is taken as it comes,
// even if a source failed again.
std::optional<ProfileMap> google_stage(const GatherOptions& options, std::string token) {
  auto refresh = [&]() -> std::expected<std::string, std::string> {
    if (!options.refresh_google) return std::unexpected(std::string("no token refresh"));
    return options.refresh_google();
  };
  if (token.empty()) {
    auto fresh = refresh();  // its error is logged by the refresh itself
    if (!fresh) return std::nullopt;
    token = *fresh;
  }
  auto listed = google_calendar::list_people(token, options.people);
  if (!listed.had_failure) return std::move(listed.people);
  auto fresh = refresh();
  if (!fresh) return std::nullopt;
  return google_calendar::list_people(*fresh, options.people).people;
}

}  // namespace

GatherOptions default_gather_options(shell::Emitter* emitter) {
  GatherOptions options;
  // Keeps the raw pointer, so the emitter must outlive these options and their copies.
  options.refresh_google = [emitter] {
    return google_calendar::refresh_access_token(google_calendar::refresh_deps(emitter));
  };
  return options;
}

ProfileMap gather_contact_profiles(const GatherOptions& options) {
  ProfileMap result;
  const auto s = settings::get_settings();
  if (s.google_calendar_connected)
    if (auto google = google_stage(options, s.gmail_access_token)) result = std::move(*google);
  // Read again, because the Google requests take time and the Slack token may have changed
  // meanwhile.
  const std::string slack_token = settings::get_settings().slack_access_token;
  if (slack_token.empty()) return result;
  for (auto& member : slack::list_members(slack_token, options.slack)) {
    // For a person Google lists with a name but no picture, the insert does nothing, the name
    // stays and Slack's picture is filled in. Keys compare exactly, so both sources must spell an
    // e-mail in the same case.
    auto [it, inserted] = result.try_emplace(member.email, member);
    if (inserted) continue;
    if (!it->second.name) it->second.name = member.name;
    if (!it->second.photo) it->second.photo = member.photo;
  }
  return result;
}

}  // namespace orvalo::contact_cache
