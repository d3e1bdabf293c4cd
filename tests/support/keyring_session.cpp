/*
 * Gives a test a disposable login keyring by running the test binary again under its own D-Bus
 * session, and lets the test inside lock, unlock and query that keyring. An environment variable
 * set for the child tells the two runs apart and stops the child from starting another. The
 * keyring functions each take a reference to the session bus, make synchronous calls on it and
 * drop the reference. Errors travel as text, with an empty string meaning success.
 */
#include "support/keyring_session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace {
constexpr const char* kInSession = "ORVALO_TEST_IN_KEYRING_SESSION";
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLoginPath = "/org/freedesktop/secrets/collection/login";

// Consumes the error. A missing error or message becomes "failed", because callers read empty text
// as success.
std::string take(GError* error) {
  std::string text = error && error->message ? error->message : "failed";
  if (error) g_error_free(error);
  return text;
}

// One call on `bus`; the reply (to unref) or the error text.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args, std::string& error_text) {
  GError* error = nullptr;
  // A floating args variant is consumed by the call, so callers release just the reply. The wait
  // is capped at 10'000 ms, and error_text is left untouched on success.
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (!reply) error_text = take(error);
  return reply;
}

// GIO hands out one shared connection per process; the caller owns a reference and must unref it.
GDBusConnection* session_bus(std::string& error_text) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) error_text = take(error);
  return bus;
}
}  // namespace

std::string lock_login_keyring() {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return error;
  // The null entry ends the array for the "^ao" format, which turns C strings into object paths.
  const char* paths[] = {kLoginPath, nullptr};
  GVariant* reply = call(bus, kServicePath, "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(^ao)", paths), error);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  return error;
}

std::string unlock_login_keyring() {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return error;
  // gnome-keyring's own interface takes the password in a plain session of the same connection.
  GVariant* opened = call(bus, kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), error);
  if (opened) {
    GVariant* output = nullptr;
    const char* session = nullptr;
    // "v" gives a new reference to release, but "&o" only borrows: session points into opened, so
    // opened must outlive its use.
    g_variant_get(opened, "(v&o)", &output, &session);
    // The session's password is what run_in_keyring_session fed the daemon: one line feed.
    GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "\n", 1, 1), "text/plain");
    // The "@" formats absorb the floating secret into the arguments, which is why it is not
    // released here.
    GVariant* reply = call(bus, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                           "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLoginPath, secret), error);
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  g_object_unref(bus);
  return error;
}

std::optional<bool> login_keyring_locked() {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) return std::nullopt;
  GVariant* reply = call(bus, kLoginPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), error);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  // Properties.Get wraps its result in a variant, so the boolean has to be unpacked first.
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

// Presence alone counts; the variable's value is not looked at.
bool in_keyring_session() { return std::getenv(kInSession) != nullptr; }

void run_in_keyring_session(const std::string& test) {
  TempEnv env;
  char self[4096] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The binary and the filter arrive as $0 and $1, so neither needs quoting inside the script.
  // exec replaces the shell, making the test's exit code the one checked below.
  const std::string script =
      "eval \"$(printf '\\n' | gnome-keyring-daemon --unlock --components=secrets)\" && exec \"$0\" "
      "--gtest_filter=\"$1\"";
  ProcessOptions options;
  options.env[kInSession] = "1";
  options.timeout = std::chrono::seconds(60);
  auto result = run_process({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self, test}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // Exit code 0 is not enough: a filter that matches nothing also succeeds, but reports "0 tests".
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

}  // namespace orvalo::testing
