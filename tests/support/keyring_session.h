// A private Secret Service for integration tests: the test binary runs itself again, filtered to
// one test, inside dbus-run-session with gnome-keyring started and unlocked (an empty password
// creates and unlocks the login collection).
//
//   TEST(Suite, Name) {
//     if (!in_keyring_session()) return run_in_keyring_session("Suite.Name");
//     ... libsecret works here ...
//   }
#pragma once

#include <optional>
#include <string>

namespace orvalo::testing {

// True inside the session that run_in_keyring_session started.
bool in_keyring_session();
// Runs `test` (a gtest filter) in a fresh keyring session and expects it to pass.
void run_in_keyring_session(const std::string& test);

// Inside the session: locks the login collection, as a screen lock or the user would, and
// unlocks it again with its password (the line feed the session fed the daemon) without a prompt. Each returns the D-Bus error
// text, empty on success.
std::string lock_login_keyring();
std::string unlock_login_keyring();
// Whether the login collection is locked now; nullopt when it cannot be asked.
std::optional<bool> login_keyring_locked();

}  // namespace orvalo::testing
