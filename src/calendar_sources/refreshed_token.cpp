#include "calendar_sources/refreshed_token.h"

#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"

namespace orvalo::calendar_sources {
namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "orvalo_app_lib::calendar_sources";

}  // namespace

void cache_refreshed_token(const OtherAccount& account, const std::string& token) {
  if (accounts::account_switch_in_progress()) return;
  const auto path = account.folder / "settings_store.json";
  auto bytes = settings::read_whole_file(path);
  if (!bytes) return;
  json root = json::parse(*bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return;
  auto it = root.find("settings");
  if (it == root.end() || !it->is_object()) return;
  json values = *it;
  json secret_keys = json::object();
  for (const char* key : {"secrets", "secrets_unreadable"}) {
    if (root.contains(key)) secret_keys[key] = root[key];
  }
  const json* stored = secret_keys.contains("secrets") ? &secret_keys["secrets"] : nullptr;
  const auto opened = settings_secrets::open_secret_fields(values, stored, account.slot);
  if (opened.locked || opened.lost) return;
  values["gmail_access_token"] = token;
  // Sealing blanks the credential fields; a store whose values could not be sealed again would
  // lose them, so it is left as it was.
  const auto sealed = settings_secrets::seal_secret_fields(values, secret_keys, account.slot, /*hold=*/false);
  if (sealed.unprotected || sealed.locked) {
    logging::warn(kTarget, "calendar_sources: could not cache the refreshed token for {}: {}", account.slot,
                  "the account's credentials cannot be sealed");
    return;
  }
  root["settings"] = std::move(values);
  for (const char* key : {"secrets", "secrets_unreadable"}) {
    if (secret_keys.contains(key)) root[key] = secret_keys[key];
  }
  std::string text;
  try {
    text = settings::store_layout_text(root);
  } catch (const std::exception& e) {
    logging::warn(kTarget, "calendar_sources: could not cache the refreshed token for {}: {}", account.slot, e.what());
    return;
  }
  if (auto written = settings::atomic_write_json(path, text); !written)
    logging::warn(kTarget, "calendar_sources: could not cache the refreshed token for {}: {}", account.slot,
                  written.error());
}

}  // namespace orvalo::calendar_sources
