/*
 * Replaces one settings field per command with the value received, so an entry left out of a new
 * list is gone from the settings. Most bodies come from one template over a pointer to the field;
 * the allowed apps must pass a check before anything is stored.
 */
#include "commands/list_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "builtin_tools/code_capable_apps.h"
#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

using settings::AppSettings;

// A body that replaces `key` with its one argument.
template <typename T>
auto replace(T AppSettings::*key) {
  // T follows from the field's type, so the argument a command accepts changes with the field. The
  // edit moves `value` out through a reference, so it may run only once, and only while
  // store_settings is still running.
  return [key](T value) -> SettingsAnswer {
    ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.*key = std::move(value); }));
    return {};
  };
}

std::expected<void, std::string> update_snippets(std::vector<settings::Snippet> snippets) {
  return store_settings([&](AppSettings& s) { s.snippets = std::move(snippets); });
}

std::expected<void, std::string> update_allowed_apps(std::vector<settings::AllowedApp> apps) {
  // The check covers the whole list before the store, so one refused app keeps the others from
  // being saved too and the earlier list stays.
  if (auto checked = check_allowed_apps(apps); !checked) return checked;
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.allowed_apps = std::move(apps); }));
  return {};
}

}  // namespace

// Gathers the refused apps instead of stopping at the first, so a single answer names them all. An
// empty list passes, which lets the user clear the allow-list.
std::expected<void, std::string> check_allowed_apps(const std::vector<settings::AllowedApp>& apps) {
  std::vector<std::string> refused;
  for (const auto& app : apps) {
    // A match on either the name or the bundle id is enough to refuse, so renaming an entry does
    // not hide a known id. An empty id is not looked up.
    const bool code_capable = builtin_tools::is_code_capable_app(app.name) ||
                              (!app.bundle_id.empty() && builtin_tools::is_code_capable_app(app.bundle_id));
    if (!code_capable) continue;
    // An app "Term" with id "org.term" is listed as "Term (org.term)", and without an id as
    // "Term".
    refused.push_back(app.bundle_id.empty() ? app.name : fmt::format("{} ({})", app.name, app.bundle_id));
  }
  if (refused.empty()) return {};
  return std::unexpected(fmt::format(
      "Refusing to add shell-capable apps to the allow-list: {}. These apps can execute arbitrary code and cannot be "
      "voice-launched.",
      fmt::join(refused, ", ")));
}

void register_list_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::update_integration_preferences>(replace(&AppSettings::integration_preferences));
  bodies.bind<CommandId::update_smart_commands_apps>(replace(&AppSettings::smart_commands_apps));
  bodies.bind<CommandId::update_app_style_mappings>(replace(&AppSettings::app_style_mappings));
  bodies.bind<CommandId::update_voice_commands>(replace(&AppSettings::voice_commands));
  bodies.bind<CommandId::update_dictionary>(replace(&AppSettings::dictionary));
  bodies.bind<CommandId::update_snippets>(&update_snippets);
  bodies.bind<CommandId::update_allowed_apps>(&update_allowed_apps);
}

}  // namespace orvalo::commands
