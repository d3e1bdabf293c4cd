/*
 * Reads a boolean from the active account's store first and the computer-wide store second, and
 * writes one only to the active account's file. The write does its reload, change and save under
 * the update lock.
 */
#include "settings/store_switches.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "logging/log.h"
#include "settings/migrations.h"
#include "settings/settings_store.h"
#include "settings/store.h"

namespace orvalo::settings {

namespace {

std::optional<bool> switch_in(const std::expected<std::shared_ptr<Store>, std::string>& store, std::string_view key) {
  if (!store || !*store) return std::nullopt;
  auto value = store_get(**store, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

bool read_mcp_switch(std::string_view key) {
  // A stored false also ends the search here. Only a missing store, a missing key or a value that
  // is not a boolean, such as the text "true", falls through to the computer-wide store.
  if (auto own = switch_in(active_settings_store(), key)) return *own;
  return switch_in(settings_store_at(kTopStoreName), key).value_or(false);
}

bool read_mcp_actions_enabled() { return read_mcp_switch(kMcpActionsEnabled); }

void persist_store_bool(std::string_view key, bool value) {
  with_update_lock([&] {
    auto store = active_settings_store();
    if (!store || !*store) return;
    // The file may have changed since it was loaded; a missing file is simply a first write.
    (void)(*store)->reload();
    (*store)->set(std::string(key), value);
    auto data = app_data_dir();
    if (!data) return;
    if (auto written = write_store_file(**store, *data / active_store_relative()); !written)
      logging::error(kSettingsTarget, "Failed to persist {}: {}", key, written.error());
  });
}

}  // namespace orvalo::settings
