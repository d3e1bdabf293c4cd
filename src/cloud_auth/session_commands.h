// The bodies of the commands set_auth_session and clear_auth_session, through which the web
// interface hands the core its sign-in session and withdraws it.
//
// A session whose token names another user than the account this process runs for is dropped and
// announced with `account-mismatch` (one process never mixes two people's data). The second copy,
// ManagedAuthSession, lives in the shell's state map for the meeting recorder's cloud calls.
//
// Both run where the dispatcher runs synchronous commands; every lock is held only for a copy or
// an assignment.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cloud_auth/session.h"

namespace orvalo::shell {
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::cloud_auth {

class CloudAuth;

// The shared-state copy of the session (registered once at start-up).
class ManagedAuthSession {
 public:
  void set(std::optional<AuthSession> session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }
  std::optional<AuthSession> get() const {
    std::lock_guard lock(mutex_);
    return session_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<AuthSession> session_;
};

struct SessionCommandContext {
  CloudAuth& auth;
  shell::Emitter* emitter = nullptr;   // events to every window
  shell::StateMap* state = nullptr;    // where ManagedAuthSession may be registered
  // The user id this process runs for (accounts), or nullopt.
  std::function<std::optional<std::string>()> active_account_key;
  // Resets the Zoom session state (generation counter, cached broker account) on sign-out.
  std::function<void()> reset_zoom_session;
};

// Stores the session unless its token's subject is another user than the account's; answers null.
void set_auth_session(const SessionCommandContext& ctx, std::string access_token, std::string device_id);

// Withdraws the session, resets the Zoom session state and sends `zoom-connection-changed`.
void clear_auth_session(const SessionCommandContext& ctx);

}  // namespace orvalo::cloud_auth
