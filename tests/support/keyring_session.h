// A private Secret Service for integration tests: the test binary runs itself again, filtered to
// one test, inside dbus-run-session with gnome-keyring started and unlocked (an empty password
// creates and unlocks the login collection).
//
//   TEST(Suite, Name) {
//     if (!in_keyring_session()) return run_in_keyring_session("Suite.Name");
//     ... libsecret works here ...
//   }
#pragma once

#include <string>

namespace orvalo::testing {

// True inside the session that run_in_keyring_session started.
bool in_keyring_session();
// Runs `test` (a gtest filter) in a fresh keyring session and expects it to pass.
void run_in_keyring_session(const std::string& test);

}  // namespace orvalo::testing
