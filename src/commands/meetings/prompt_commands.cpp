/*
 * Carries out the commands around the meeting prompt: opening a meeting application, storing the
 * detection settings, and driving the prompt card and the main window. Window commands find the
 * application through the context's emitter and do nothing when there is none. Settings commands
 * go through settings::update_settings and only log a failed save. The registration at the end
 * binds the functions to their command ids.
 */
#include "commands/meetings/prompt_commands.h"

#include <algorithm>

#include "commands/dispatch/dispatcher.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "overlay/prompt_card.h"
#include "platform/app_launcher.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/panels.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands";
constexpr const char* kPromptLabel = "meeting_prompt";

// The application the dispatcher sends events through; null when a test dispatches without one.
shell::App* application(CommandContext& ctx) { return dynamic_cast<shell::App*>(ctx.emitter); }

// A launcher registered in the state takes precedence. Otherwise one is built at the first need
// and shared by later calls; the initialization of a local static is thread-safe.
std::shared_ptr<platform::AppLauncher> launcher_for(CommandContext& ctx) {
  if (auto registered = ctx.state.try_get<platform::AppLauncher>()) return registered;
  static const std::shared_ptr<platform::AppLauncher> gio = platform::make_gio_app_launcher();
  return gio;
}

// The pointer to member lets the three switches share one path. These commands return nothing, so
// a failed save shows up only in the log.
void store_flag(bool settings::AppSettings::*field, bool value) {
  auto saved = settings::update_settings([&](settings::AppSettings& s) { s.*field = value; });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // the test for c < 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls arrive as 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      // Steps over the second byte, which would otherwise be written out alone as broken UTF-8.
      ++i;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}

std::expected<void, std::string> open_meeting_app(CommandContext& ctx, std::string app_name) {
  // The name is checked before any launch, and a refused one is escaped because it may hold
  // control characters that would break up the message.
  if (auto problem = platform::application_name_problem(app_name))
    return std::unexpected(fmt::format("Failed to open {}: {}", escape_control_characters(app_name), *problem));
  auto started = launcher_for(ctx)->launch(app_name);
  if (!started) return std::unexpected(fmt::format("Failed to open {}: {}", app_name, started.error()));
  // Finding no such application is logged but still counts as success; only a launch that reports
  // an error fails the command.
  if (!*started) logging::warn(kTarget, "open_meeting_app: no installed application named {}", app_name);
  return {};
}

void change_meetings_enabled_setting(bool enabled) { store_flag(&settings::AppSettings::meetings_enabled, enabled); }
void change_meetings_detect_apps_setting(bool enabled) {
  store_flag(&settings::AppSettings::meetings_detect_apps, enabled);
}
void change_meetings_auto_file_setting(bool enabled) {
  store_flag(&settings::AppSettings::meetings_auto_file, enabled);
}

void show_meeting_prompt(CommandContext& ctx, overlay::MeetingPromptData data) {
  if (auto* app = application(ctx)) overlay::show_meeting_prompt(*app, std::move(data));
}

void hide_meeting_prompt(CommandContext& ctx) {
  if (auto* app = application(ctx)) overlay::hide_meeting_prompt(*app);
}

std::optional<overlay::MeetingPromptData> get_active_meeting_prompt() { return overlay::active_meeting_prompt(); }

// The list holds the applications that are opted out, so disabling adds the slug and enabling
// removes it.
void disable_meeting_app_detection(std::string slug) {
  auto listed = [&slug](const settings::AppSettings& s) {
    const auto& list = s.meetings_detect_disabled_apps;
    return std::find(list.begin(), list.end(), slug) != list.end();
  };
  if (listed(settings::get_settings())) return;  // already there: nothing is written
  // Checked again under the update lock, so two concurrent calls add the slug once.
  auto saved = settings::update_settings([&](settings::AppSettings& s) {
    if (!listed(s)) s.meetings_detect_disabled_apps.push_back(slug);
  });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

void enable_meeting_app_detection(std::string slug) {
  auto listed = [&slug](const settings::AppSettings& s) {
    const auto& list = s.meetings_detect_disabled_apps;
    return std::find(list.begin(), list.end(), slug) != list.end();
  };
  if (!listed(settings::get_settings())) return;  // not opted out: nothing is written
  // std::erase removes every equal entry and does nothing if there is none, so a concurrent call
  // that got there first does no harm.
  auto saved = settings::update_settings([&](settings::AppSettings& s) { std::erase(s.meetings_detect_disabled_apps, slug); });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

void set_meeting_prompt_height(CommandContext& ctx, double height) {
  auto* app = application(ctx);
  // Without an open prompt window no task is posted. The task captures the pointer and the height
  // by value, since it may run after this function has returned.
  if (!app || !app->get_window(kPromptLabel)) return;
  (void)app->post_to_main([app, height] { overlay::set_meeting_prompt_height(*app, height); });
}

void focus_main_window(CommandContext& ctx) {
  if (auto* app = application(ctx)) main_window::show_main_window(*app);
}

// The message comes from outside the core; escaping its line feeds keeps it to a single log entry
// line.
void log_bridge(std::string message) { logging::info(kTarget, "bridge: {}", escape_control_characters(message)); }

void set_prompt_cursor(CommandContext& ctx, bool pointer) {
  auto* app = application(ctx);
  if (!app) return;
  (void)app->post_to_main([app, pointer] {
    // The window is looked up inside the task, on the main thread, because it may have closed
    // between posting and running.
    if (app->get_window(kPromptLabel)) (void)shell::set_cursor(*app, kPromptLabel, pointer ? "pointer" : "default");
  });
}

// The functions are bound directly, without lambdas between, so a change to a signature above
// changes what its command takes or answers.
void register_meeting_prompt_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::open_meeting_app>(&open_meeting_app);
  bodies.bind<CommandId::change_meetings_enabled_setting>(&change_meetings_enabled_setting);
  bodies.bind<CommandId::change_meetings_detect_apps_setting>(&change_meetings_detect_apps_setting);
  bodies.bind<CommandId::change_meetings_auto_file_setting>(&change_meetings_auto_file_setting);
  bodies.bind<CommandId::show_meeting_prompt>(&show_meeting_prompt);
  bodies.bind<CommandId::hide_meeting_prompt>(&hide_meeting_prompt);
  bodies.bind<CommandId::get_active_meeting_prompt>(&get_active_meeting_prompt);
  bodies.bind<CommandId::disable_meeting_app_detection>(&disable_meeting_app_detection);
  bodies.bind<CommandId::enable_meeting_app_detection>(&enable_meeting_app_detection);
  bodies.bind<CommandId::set_meeting_prompt_height>(&set_meeting_prompt_height);
  bodies.bind<CommandId::focus_main_window>(&focus_main_window);
  bodies.bind<CommandId::log_bridge>(&log_bridge);
  bodies.bind<CommandId::set_prompt_cursor>(&set_prompt_cursor);
}

}  // namespace orvalo::commands
