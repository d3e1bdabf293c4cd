#include "shortcut/local_model_server_settings.h"

#include <optional>
#include <utility>

#include "core/expected.h"
#include "core/unicode.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;

// The warm-up over a copy of the stored address, when the check still takes it.
void warm_up(const std::string& stored_url, std::string_view model, const local_server::Spawn& spawn) {
  auto base = local_server::check_address(stored_url);
  if (!base) return;
  local_server::spawn_warm_up(std::move(*base), model, spawn);
}

}  // namespace

SettingsAnswer change_local_model_server_enabled(bool enabled, const local_server::Spawn& spawn) {
  std::string url, model;
  ORVALO_TRY_VOID(settings::store_settings([&](AppSettings& s) {
    s.local_model_server_enabled = enabled;
    url = s.local_model_server_url;
    model = s.local_model_server_model;
  }));
  // Off: the app is the user's own program; it is neither stopped nor told.
  if (enabled) warm_up(url, model, spawn);
  return {};
}

std::expected<std::string, std::string> change_local_model_server_url(std::string_view url) {
  auto normalised = local_server::check_address(url);
  if (!normalised) return std::unexpected(std::string(normalised.error().code()));
  ORVALO_TRY_VOID(settings::store_settings([&](AppSettings& s) { s.local_model_server_url = *normalised; }));
  return std::move(*normalised);
}

SettingsAnswer change_local_model_server_model(std::string_view model, const local_server::Spawn& spawn) {
  const std::string trimmed(core::unicode_trim(model));
  std::string url;
  bool enabled = false;
  ORVALO_TRY_VOID(settings::store_settings([&](AppSettings& s) {
    s.local_model_server_model = trimmed;
    url = s.local_model_server_url;
    enabled = s.local_model_server_enabled;
  }));
  if (enabled) warm_up(url, trimmed, spawn);
  return {};
}

}  // namespace orvalo::shortcut
