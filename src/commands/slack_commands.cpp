/*
 * Binds the Slack connection commands and the contact profile lookup to the functions that do the
 * work, adding what those need from the command context or the stored settings.
 */
#include "commands/slack_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "contact_cache/wiring.h"
#include "commands/google_calendar_commands.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "runtime/runtime.h"
#include "slack/slack.h"

namespace orvalo::commands {

void register_slack_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::connect_slack>(
      [](CommandContext& ctx) { return slack::connect_slack(consent_url_opener(ctx)); });
  bodies.bind<CommandId::disconnect_slack>([]() { return slack::disconnect_slack(); });
  bodies.bind<CommandId::get_contact_profiles>(
      [](CommandContext& ctx) -> std::expected<std::vector<google_calendar::ContactProfile>, std::string> {
        auto handle = ctx.state.try_get<shell::AppHandle>();
        auto runtime = ctx.state.try_get<orvalo::runtime::Runtime>();
        // Stays empty without a runtime and is passed on like that, as is a null app when there is
        // no handle. With a runtime the closure keeps its own copy of the pointer and does not
        // depend on ctx.
        contact_cache::Spawner spawn;
        if (runtime) spawn = [runtime](std::function<void()> job) { runtime->spawn_blocking(std::move(job)); };
        return contact_cache::get_contact_profiles(contact_cache::app_cache_deps(handle ? handle->app : nullptr, spawn));
      });
  bodies.bind<CommandId::slack_status>([]() -> std::expected<std::optional<std::string>, std::string> {
    return slack::slack_status(settings::get_settings());
  });
}

}  // namespace orvalo::commands
