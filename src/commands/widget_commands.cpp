/*
 * Binds the desktop-widget, hotkey and live-agent commands to small lambdas that give a fixed
 * answer or pass the call on. The widget answers are constants except for the prompted mark, which
 * lives in the settings. The live-agent queries start from the process id of the frontmost
 * application. Sending text is the one command with an order to keep: claim the matching offer,
 * type the text, then report the outcome to the offer.
 */
#include "commands/widget_commands.h"


#include "agent_cli/installed_agents.h"
#include "agent_cli/terminal_conversations.h"
#include "agent_cli/types.h"
#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "frontmost_app/frontmost_app.h"
#include "live_agent/live_agent.h"
#include "live_agent/offer.h"
#include "live_delivery/live_delivery.h"
#include "logging/log.h"
#include "omarchy/types.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

constexpr const char* kNotLinux = "not_linux";

std::expected<void, std::string> not_linux() { return std::unexpected(std::string(kNotLinux)); }

std::optional<std::int32_t> frontmost_pid() {
  auto app = frontmost_app::detect_frontmost_app();
  if (!app) return std::nullopt;
  return app->pid;
}

}  // namespace

void register_widget_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::omarchy_widget_status>([] {
    omarchy::OmarchyWidgetStatus status;
    status.prompted = settings::get_settings().omarchy_widget_prompted;
    return status;
  });
  bodies.bind<CommandId::install_omarchy_widget>([] { return not_linux(); });
  // A mark that is already set costs no write. A failed save is logged and returned with the same
  // text.
  bodies.bind<CommandId::mark_omarchy_widget_prompted>([]() -> std::expected<void, std::string> {
    if (settings::get_settings().omarchy_widget_prompted) return {};
    auto saved = settings::update_settings([](settings::AppSettings& s) { s.omarchy_widget_prompted = true; });
    if (saved) return {};
    std::string text = settings::persist_failure_text(saved.error());
    logging::error("orvalo_app_lib::settings", "{}", text);
    return std::unexpected(std::move(text));
  });
  bodies.bind<CommandId::system_agent_status>([] { return omarchy::SystemAgentStatus{}; });
  // An exception during detection still yields an answer: the targets worked out from an empty
  // agent list, so the page gets the same type of result either way.
  bodies.bind<CommandId::quick_ask_agent_targets>([] {
    try {
      return agent_cli::quick_ask_targets(agent_cli::detect_installed_agents());
    } catch (const std::exception& e) {
      logging::warn("orvalo_app_lib::live_agent", "quick ask agent targets: detection failed: {}", e.what());
      return agent_cli::quick_ask_targets({});
    }
  });
  bodies.bind<CommandId::setup_omarchy_hotkeys>([] { return not_linux(); });
  bodies.bind<CommandId::setup_omarchy_read_aloud>([] { return not_linux(); });
  bodies.bind<CommandId::omarchy_hotkeys_installed>([] { return false; });
  bodies.bind<CommandId::omarchy_hotkeys_outdated>([] { return false; });
  bodies.bind<CommandId::get_omarchy_palette>([] { return std::optional<omarchy::OmarchyPalette>{}; });
  bodies.bind<CommandId::detect_live_agent>(
      [] { return live_agent::detect_live_agent(frontmost_pid(), live_agent::list_processes()); });
  // This query is given a plain number, so having no frontmost application is passed as 0, whereas
  // detect_live_agent above is handed the empty optional itself.
  bodies.bind<CommandId::list_live_sessions>([] { return live_agent::find_live_sessions(frontmost_pid().value_or(0)); });
  // Types into whatever window is in front: the overlay asked the user first.
  // A dictation held back for the session is claimed first, so that it is not pasted as well; one
  // already pasted is not typed a second time.
  bodies.bind<CommandId::send_to_live_agent>([](CommandContext& ctx, std::string text) -> std::expected<void, std::string> {
    auto offers = ctx.state.try_get<live_agent::LiveAgentOffers>();
    // Empty when there is no offers state or begin_send claims nothing; the text is then typed all
    // the same, unless it was pasted already.
    const std::optional<std::uint64_t> offer = offers ? offers->begin_send(text) : std::nullopt;
    if (!offer && offers && offers->pasted_already(text)) return std::unexpected(std::string(kOfferPastedAlready));
    auto env = live_delivery::app_delivery_environment(ctx.state);
    auto typed = live_delivery::type_into_session(env, text, [] { return true; });
    // Runs after a failed typing too, so the offer hears of either outcome.
    if (offer) offers->end_send(*offer, typed.has_value());
    return typed;
  });
  bodies.bind<CommandId::open_agent_conversation>([]() -> std::expected<void, std::string> {
    return agent_cli::reopen_last_conversation();
  });
}

}  // namespace orvalo::commands
