// What loading does beyond parsing: the schema-drift test and its snapshot, the key-by-key salvage
// of a record that does not parse, the reconciliation of the built-in polish providers, the
// one-time migrations keyed by marker keys in the store files, and the sweep that seals
// credentials left in clear in backup and snapshot files. get_settings calls them in that order.
//
// Snapshots ("settings_store.corrupted-<local time>-<reason>.json") are written at most once per
// process, 0600, and never hold a credential in clear.
//
// Thread-safety: safe from any thread; the once-per-process flags are atomic.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "settings_secrets/secrets.h"

namespace orvalo::settings {

class Store;

inline constexpr std::string_view kSettingsTarget = "orvalo_app_lib::settings";

// Marker keys.
inline constexpr std::string_view kAudioFeedbackMigrated = "audio_feedback_migrated";
inline constexpr std::string_view kReadAloudShortcutMigrated = "read_aloud_shortcut_migrated";
inline constexpr std::string_view kQuickAskCalendarDirectDefaultOn = "quick_ask_calendar_direct_default_on";
inline constexpr std::string_view kMeetingsOverrideRetired = "meetings_override_retired";
inline constexpr std::string_view kMeetingsOverrideReintroduced = "meetings_override_reintroduced";
inline constexpr std::string_view kBackupsSealed = "settings_secrets_backups_sealed";

// The record as a JSON object (sorted members), and back.
std::expected<nlohmann::json, std::string> settings_to_value(const AppSettings& settings);
std::expected<AppSettings, std::string> settings_from_value(const nlohmann::json& value);

// Top-level members of `value` that a default record does not have, ascending; empty for a non-object.
std::vector<std::string> settings_key_drift(const nlohmann::json& value);
// ["a", "b"]
std::string key_list_text(const std::vector<std::string>& keys);
// Writes the snapshot (credentials blanked) unless this process already wrote one.
void snapshot_settings(const nlohmann::json& value, std::string_view reason);
// Copies the bytes of an unreadable store file beside it (or to the data folder) as
// "settings_store.corrupted-<time>-unreadable.json"; a JSON object has its credentials blanked first.
void snapshot_unreadable_settings(std::string_view bytes, std::optional<std::filesystem::path> folder);

struct Salvaged {
  AppSettings settings;
  std::vector<std::string> reset;
};
// Key by key: each stored key stays when the whole record still parses with it, else takes its default.
Salvaged salvage_settings(const nlohmann::json& stored);

// Brings post_process_* in line with the built-in providers; true when it changed anything.
bool reconcile_post_process_providers(AppSettings& settings);

// The one-time migrations in order; sets markers in the stores. True when the record or a marker changed.
bool run_migrations(AppSettings& settings, Store& top, Store& active, settings_secrets::SealFlags flags,
                    std::string_view slot);

// Seals clear credentials in settings_store* files beside the active store and in the data folder.
void seal_settings_backups(Store& active, std::string_view slot, settings_secrets::SealFlags flags);

// For tests: as in a new process (snapshot and sweep allowances back).
void reset_migration_flags_for_tests();

}  // namespace orvalo::settings
