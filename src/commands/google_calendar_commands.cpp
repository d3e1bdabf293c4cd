/*
 * Connects the calendar commands to google_calendar/, supplying what those functions need from the
 * call: a way to open the consent page, the current settings or the running application. Settings
 * are read anew on each call, so an answer reflects the latest stored state. Disconnecting and
 * removing an account also start the next-meeting refresh from here.
 */
#include "commands/google_calendar_commands.h"

#include "calendar_sources/sources.h"
#include "commands/dispatch/dispatcher.h"
#include "google_calendar/upcoming.h"
#include "next_meeting/next_meeting.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::commands {
namespace gc = google_calendar;

gc::UrlOpener consent_url_opener(CommandContext& ctx) {
  // A registered ConsentOpener whose function is empty is passed over, and the application's
  // opener is used instead.
  if (auto opener = ctx.state.try_get<ConsentOpener>(); opener && opener->open) return opener->open;
  auto handle = ctx.state.try_get<shell::AppHandle>();
  shell::App* app = handle ? handle->app : nullptr;
  // Captures the application pointer and not the context, so the opener does not depend on `ctx`
  // outliving this call. A missing application becomes an error when the page is opened, not here.
  return [app](const std::string& url) -> std::expected<void, std::string> {
    if (!app) return std::unexpected(std::string("the application is not available"));
    return app->open_url(url);
  };
}

void register_google_calendar_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::connect_google_calendar>(
      [](CommandContext& ctx) { return gc::connect_google_calendar(consent_url_opener(ctx)); });
  bodies.bind<CommandId::add_google_calendar>(
      [](CommandContext& ctx) { return gc::add_google_calendar(consent_url_opener(ctx)); });
  bodies.bind<CommandId::disconnect_google_calendar>([]() -> std::expected<void, std::string> {
    // A failed write is logged and the command answers as if it had worked.
    (void)gc::disconnect_google_calendar();
    next_meeting::start_next_meeting_refresh();
    return {};
  });
  bodies.bind<CommandId::list_google_calendars>(
      []() -> std::expected<std::vector<gc::GoogleCalendarConnection>, std::string> {
        return gc::list_google_calendars(settings::get_settings());
      });
  bodies.bind<CommandId::remove_google_calendar>([](std::string email) -> std::expected<void, std::string> {
    auto removed = gc::remove_google_calendar(email);
    // A failed removal goes back to the caller and starts no refresh; disconnect above starts one
    // either way.
    if (!removed) return removed;
    next_meeting::start_next_meeting_refresh();
    return {};
  });
  bodies.bind<CommandId::google_calendar_connected>(
      []() -> std::expected<bool, std::string> { return gc::google_calendar_connected(settings::get_settings()); });
  bodies.bind<CommandId::get_upcoming_meetings>(
      [](CommandContext& ctx) -> std::expected<std::vector<gc::UpcomingMeeting>, std::string> {
        // Without a registered handle the dependencies are built with a null application, and the
        // command still runs.
        auto handle = ctx.state.try_get<shell::AppHandle>();
        return gc::upcoming_with_avatars(calendar_sources::upcoming_deps_with_local(handle ? handle->app : nullptr));
      });
  bodies.bind<CommandId::google_calendar_needs_reconnect>(
      []() -> std::expected<bool, std::string> { return settings::get_settings().google_calendar_needs_reconnect; });
}

}  // namespace orvalo::commands
