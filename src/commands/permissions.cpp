/*
 * Carries out the permission guide's commands: opening settings panes and folders, reading
 * permission states, and resetting or revealing the application's accessibility entry. Handlers
 * that need replaceable services look them up in the state map on each call, so a record
 * registered there takes effect without rebinding. Most helpers return std::expected with text
 * ready to show, while dismissing the disk prompt only logs its failures.
 */
#include "commands/permissions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "frontmost_app/frontmost_app.h"
#include "local_calendar/local_calendar.h"
#include "logging/log.h"
#include "platform/local_calendar.h"
#include "platform/opener.h"
#include "settings/store.h"

namespace orvalo::commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands";
constexpr std::string_view kAgentDiskPromptKey = "agent_disk_prompt_dismissed";

// A registered PermissionProbes record replaces the whole set of dependencies. Otherwise only the
// desktop is filled in, and the other members keep their defaults.
accessibility_diagnostic::DiagnosticDeps diagnostic_deps(CommandContext& ctx) {
  if (auto probes = ctx.state.try_get<PermissionProbes>()) return probes->diagnostic;
  accessibility_diagnostic::DiagnosticDeps deps;
  deps.desktop = frontmost_app::desktop();
  return deps;
}

}  // namespace

std::string calendar_status_value(int status) { return local_calendar::status_text(status); }

// Both functions capture the shared pointer by value, so the store lives as long as either of them
// does. The pointer must not be null, because both dereference it unchecked.
LocalCalendarAccess local_calendar_access(std::shared_ptr<platform::LocalCalendarStore> store) {
  return LocalCalendarAccess{[store] { return store->authorization_status(); },
                             [store] { return local_calendar::request_access(*store); }};
}

// The folder must exist before the opener is asked to show it, hence the creation step first. All
// three failures use the Calendars pane's error format, although its address is not opened here.
std::expected<void, std::string> open_local_calendar_folder(CommandContext& ctx) {
  auto folder = local_calendar::calendars_folder();
  if (!folder) return std::unexpected(fmt::format(fmt::runtime(kCalendarsPane.error_format), "no application data folder"));
  if (auto made = core::create_private_folders(*folder); !made)
    return std::unexpected(fmt::format(fmt::runtime(kCalendarsPane.error_format), made.error()));
  if (auto opened = opener_for(ctx)->open_path(*folder); !opened)
    return std::unexpected(fmt::format(fmt::runtime(kCalendarsPane.error_format), opened.error()));
  return {};
}

std::expected<void, std::string> open_settings_pane(CommandContext& ctx, const SettingsPane& pane) {
  // The address is copied into a std::string because the pane holds only a view.
  if (auto opened = opener_for(ctx)->open_address(std::string(pane.address)); !opened) {
    // The format comes from the pane at run time, so fmt::runtime is needed to skip the
    // compile-time check. Its "{}" must take exactly the one argument given.
    return std::unexpected(fmt::format(fmt::runtime(pane.error_format), opened.error()));
  }
  return {};
}

// The command has no error answer, so a store that cannot be opened or saved shows up only in the
// log.
void dismiss_agent_disk_prompt() {
  auto store = settings::settings_store_at(settings::kTopStoreName);
  if (!store) {
    logging::error(kTarget, "Failed to persist {}: {}", kAgentDiskPromptKey, store.error());
    return;
  }
  (void)(*store)->reload();  // a failed re-read keeps the cached contents
  (*store)->set(std::string(kAgentDiskPromptKey), true);
  if (auto saved = settings::save_store(**store); !saved) {
    logging::error(kTarget, "Failed to persist {}: {}", kAgentDiskPromptKey, saved.error());
  }
}

// The checks run from cheap to costly: the bundle path must be known and end in ".app" before
// tccutil is started. A path such as "/tmp/build/orvalo" is refused with kDevelopmentExecutable
// and nothing is reset.
std::expected<void, std::string> reset_accessibility_cache(const accessibility_diagnostic::DiagnosticDeps& deps) {
  auto bundle = deps.bundle_path();
  if (!bundle) return std::unexpected(bundle.error());
  if (!bundle->ends_with(".app")) return std::unexpected(std::string(kDevelopmentExecutable));
  const std::string identifier(frontmost_app::kOwnBundleId);
  logging::info(kTarget, "Resetting TCC accessibility cache for {}", identifier);
  // The arguments are passed as a list, so the identifier needs no quoting. A program that could
  // not start is an error here, while one that ran and failed is caught by its exit code below.
  auto ran = deps.run({"tccutil", "reset", "Accessibility", identifier});
  if (!ran) return std::unexpected("Failed to run tccutil: " + ran.error());
  if (ran->exit_code != 0) {
    const std::string err = core::lossy_utf8(ran->err);
    logging::warn(kTarget, "tccutil returned non-zero: {}", err);
    // Tool output usually ends in a line break; the trim turns "denied\n" into "denied" before it
    // joins the message, while the log line keeps the raw text.
    return std::unexpected("Could not reset Accessibility permission: " + std::string(core::unicode_trim(err)));
  }
  logging::info(kTarget, "TCC accessibility cache reset successfully");
  return {};
}

std::expected<void, std::string> reveal_permission_target(CommandContext& ctx,
                                                          const accessibility_diagnostic::DiagnosticDeps& deps) {
  auto bundle = deps.bundle_path();
  if (!bundle) return std::unexpected(bundle.error());
  std::error_code ec;
  // canonical resolves symbolic links and fails when the path does not exist, so the opener is
  // given the real location; the error_code overload reports this without throwing.
  const fs::path real = fs::canonical(fs::path(*bundle), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto shown = opener_for(ctx)->reveal_path(real); !shown) return std::unexpected(shown.error());
  return {};
}

void register_permission_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::open_automation_settings>(
      [](CommandContext& ctx) { return open_settings_pane(ctx, kAutomationPane); });
  bodies.bind<CommandId::open_date_time_settings>(
      [](CommandContext& ctx) { return open_settings_pane(ctx, kDateTimePane); });
  bodies.bind<CommandId::open_local_calendar_settings>(
      [](CommandContext& ctx) { return open_local_calendar_folder(ctx); });
  bodies.bind<CommandId::open_full_disk_access_settings>(
      [](CommandContext& ctx) { return open_settings_pane(ctx, kFullDiskAccessPane); });
  bodies.bind<CommandId::full_disk_access_status>([] { return accessibility_diagnostic::has_full_disk_access(); });
  // A missing record and a record with an empty function both count as status 0, which reads as
  // not determined; the request below falls back the same way.
  bodies.bind<CommandId::local_calendar_status>([](CommandContext& ctx) {
    auto access = ctx.state.try_get<LocalCalendarAccess>();
    return calendar_status_value(access && access->status ? access->status() : 0);
  });
  bodies.bind<CommandId::request_local_calendar_access>(
      [](CommandContext& ctx) -> std::expected<std::string, std::string> {
        auto access = ctx.state.try_get<LocalCalendarAccess>();
        return calendar_status_value(access && access->request ? access->request() : 0);
      });
  bodies.bind<CommandId::dismiss_agent_disk_prompt>([] { dismiss_agent_disk_prompt(); });
  // This check uses the real desktop directly, so a PermissionProbes record has no effect on it,
  // unlike the three accessibility commands that follow.
  bodies.bind<CommandId::check_accessibility_with_fallback>(
      [] { return accessibility_diagnostic::check_accessibility_with_fallback(*frontmost_app::desktop()); });
  bodies.bind<CommandId::reset_accessibility_cache>(
      [](CommandContext& ctx) { return reset_accessibility_cache(diagnostic_deps(ctx)); });
  bodies.bind<CommandId::reveal_permission_target>(
      [](CommandContext& ctx) { return reveal_permission_target(ctx, diagnostic_deps(ctx)); });
  bodies.bind<CommandId::get_accessibility_diagnostic>([](CommandContext& ctx) {
    return accessibility_diagnostic::build_accessibility_diagnostic(diagnostic_deps(ctx));
  });
}

}  // namespace orvalo::commands
