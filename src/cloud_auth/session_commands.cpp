/*
 * Keeps two copies of the session in step: the one reached through CloudAuth and, when registered,
 * the ManagedAuthSession in the state map. Setting compares the token's subject with the process's
 * account and drops a mismatch before either copy changes. Clearing empties both, with the Zoom
 * reset and its event in between.
 */
#include "cloud_auth/session_commands.h"

#include <nlohmann/json.hpp>

#include "cloud_auth/cloud_auth.h"
#include "logging/log.h"
#include "shell/emitter.h"
#include "shell/state.h"

namespace orvalo::cloud_auth {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::cloud_auth";
}

void set_auth_session(const SessionCommandContext& ctx, std::string access_token, std::string device_id) {
  const auto subject = token_subject(access_token);
  const auto account = ctx.active_account_key ? ctx.active_account_key() : std::nullopt;
  // Only two known and different ids are refused. A token without a readable subject, or a process
  // without an account key, lets the session through.
  if (subject && account && *subject != *account) {
    logging::warn(kTarget, "Auth session user {} is not this slot's {}; ignoring", *subject, *account);
    if (ctx.emitter) ctx.emitter->emit("account-mismatch", nlohmann::json(*subject));
    return;
  }
  if (subject) logging::debug(kTarget, "Auth session is for user {}", *subject);
  AuthSession session{std::move(access_token), std::move(device_id)};
  // Passed as a copy, because the managed slot below takes the original by move.
  ctx.auth.sessions().set(session);
  if (ctx.state) {
    if (auto managed = ctx.state->try_get<ManagedAuthSession>()) {
      managed->set(std::move(session));
      logging::debug(kTarget, "Auth session updated");
    }
  }
}

void clear_auth_session(const SessionCommandContext& ctx) {
  ctx.auth.sessions().set(std::nullopt);
  if (ctx.reset_zoom_session) ctx.reset_zoom_session();
  if (ctx.emitter) ctx.emitter->emit("zoom-connection-changed", nlohmann::json());
  if (ctx.state) {
    if (auto managed = ctx.state->try_get<ManagedAuthSession>()) {
      managed->set(std::nullopt);
      logging::debug(kTarget, "Auth session cleared");
    }
  }
}

}  // namespace orvalo::cloud_auth
