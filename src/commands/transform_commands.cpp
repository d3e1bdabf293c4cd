/*
 * Acts on the outcome of the latest transform: switches the overlay's view, copies the result or
 * reports the user's rating. Copying and rating read the same shared slot through last_transform,
 * and the application is reached through the OverlayApp link in the state map. Without an
 * application the view commands do nothing, copying answers an error and rating falls back to the
 * emitter.
 */
#include "commands/transform_commands.h"

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "shell/app.h"
#include "text_output/text_output.h"
#include "transforms/runner.h"

namespace orvalo::commands {
namespace {

// Null both when the link is not in the state map and when its app pointer is unset, so callers
// must test the result.
shell::App* app_of(CommandContext& ctx) {
  auto link = ctx.state.try_get<overlay::OverlayApp>();
  return link ? link->app : nullptr;
}

// The last transform's kind and result, copied out under the slot's lock.
std::optional<transforms::TransformResult> last_transform() {
  auto slot = transforms::LAST_TRANSFORM_RESULT.lock();
  // A poisoned slot reads the same as no transform yet.
  if (slot.poisoned()) return std::nullopt;
  return *slot;
}

}  // namespace

void register_transform_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::set_transform_view>([](CommandContext& ctx, std::string view) {
    if (auto* app = app_of(ctx)) overlay::show_transform_view(*app, view);
  });
  bodies.bind<CommandId::dismiss_transform_result>([](CommandContext& ctx) {
    if (auto* app = app_of(ctx)) {
      overlay::show_transform_view(*app, "pill");
      overlay::hide_overlay(*app);
    }
  });
  bodies.bind<CommandId::copy_transform_result>([](CommandContext& ctx) -> std::expected<void, std::string> {
    auto last = last_transform();
    if (!last) return std::unexpected(std::string("No transform to copy"));
    auto* app = app_of(ctx);
    if (!app) return std::unexpected(std::string("Unknown error while interacting with the clipboard: no application"));
    // The rewrite's own paste may still mean to put the earlier clipboard back; the person's copy wins.
    text_output::note_clipboard_write();
    return app->write_clipboard_text(last->after);
  });
  bodies.bind<CommandId::rate_transform>([](CommandContext& ctx, bool helpful) {
    auto last = last_transform();
    // A rating without a known transform is still sent, with null in its place:
    // {"transform":null,"helpful":true}.
    nlohmann::ordered_json payload = {
        {"transform", last ? nlohmann::ordered_json(last->transform) : nlohmann::ordered_json()}, {"helpful", helpful}};
    if (auto* app = app_of(ctx)) {
      // With an application but no main window, the rating is dropped; the emitter is tried only
      // when there is no application.
      if (auto main = app->get_window("main")) (void)main->emit("transform-feedback", payload.dump());
    } else if (ctx.emitter) {
      ctx.emitter->emit_to("main", "transform-feedback", nlohmann::json::parse(payload.dump()));
    }
  });
}

}  // namespace orvalo::commands
