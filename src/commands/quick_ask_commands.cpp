/*
 * Binds the two Quick Ask commands to short bodies that find the application through the state map
 * and pass it the typed text or the conversation id. The start functions get a reference, so the
 * null test has to come first.
 */
#include "commands/quick_ask_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "quick_ask/reply.h"
#include "shell/app.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";

// Null in two cases: no AppHandle is registered, or the registered one holds no application.
shell::App* app_of(CommandContext& ctx) {
  auto handle = ctx.state.try_get<shell::AppHandle>();
  return handle ? handle->app : nullptr;
}

}  // namespace

void register_quick_ask_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::quick_ask_reply>([](CommandContext& ctx, std::string text) {
    shell::App* app = app_of(ctx);
    if (!app) {
      logging::warn(kTarget, "quick_ask_reply dropped: the application is not running");
      return;
    }
    (void)quick_ask::start_quick_ask_reply(*app, text);
  });
  bodies.bind<CommandId::quick_ask_resume>([](CommandContext& ctx, std::int64_t id) {
    shell::App* app = app_of(ctx);
    if (!app) {
      logging::warn(kTarget, "quick_ask_resume dropped: the application is not running");
      return;
    }
    quick_ask::start_quick_ask_resume(*app, id);
  });
}

}  // namespace orvalo::commands
