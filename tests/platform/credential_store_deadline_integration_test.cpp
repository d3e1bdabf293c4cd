// A Secret Service that never answers: the test runs itself again in a private session bus
// (dbus-run-session) where a stand-in owns org.freedesktop.secrets and drops every method call it
// is sent, as a keyring waiting at an unlock prompt nobody answers would leave them. Each
// operation runs on a thread of its own, so a call that hangs fails the test instead of the program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.h"
#include "support/process.h"

namespace orvalo::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInSession = "ORVALO_TEST_IN_SILENT_SECRET_SERVICE";

bool in_session() { return std::getenv(kInSession) != nullptr; }

// Runs `test` (a gtest filter) in a child of a fresh session bus and expects it to pass.
void run_in_private_bus(const std::string& test) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testing::ProcessOptions options;
  options.env[kInSession] = "1";
  options.timeout = std::chrono::seconds(90);
  auto result = testing::run_process({"/usr/bin/dbus-run-session", "--", self, "--gtest_filter=" + test}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

// Owns org.freedesktop.secrets on the session bus over a connection of its own and keeps every
// method call sent to it unanswered, counting them.
class SilentSecretService {
 public:
  SilentSecretService() {
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) {
      error_ = "no DBUS_SESSION_BUS_ADDRESS";
      return;
    }
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      error_ = take(error);
      return;
    }
    filter_ = g_dbus_connection_add_filter(bus_, &SilentSecretService::swallow, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!reply) {
      error_ = take(error);
      return;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1 /* PRIMARY_OWNER */) error_ = "org.freedesktop.secrets is owned already";
  }
  ~SilentSecretService() {
    if (!bus_) return;
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  const std::string& error() const { return error_; }
  int calls() const { return calls_.load(); }

 private:
  static std::string take(GError* error) {
    std::string text = error && error->message ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
  }

  // Runs on the connection's worker thread: method calls addressed to us are dropped, so their
  // callers get no reply; everything else passes.
  static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<SilentSecretService*>(self)->calls_.fetch_add(1);
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::atomic<int> calls_{0};
  std::string error_;
};

// The outcome of one operation: its error (or success) and its text.
struct Outcome {
  bool ok = false;
  CredentialError::Kind kind = CredentialError::Kind::Failed;
  std::string message;
};

TEST(SecretServiceDeadline, UnansweredServiceFailsEachOperationInWords) {
  if (!in_session()) return run_in_private_bus("SecretServiceDeadline.UnansweredServiceFailsEachOperationInWords");
  SilentSecretService service;
  ASSERT_EQ(service.error(), "");
  // Shared with the operations' threads, which outlive a failed wait.
  std::shared_ptr<CredentialStore> store = make_secret_service_store(300ms);
  const std::vector<std::uint8_t> secret = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<Outcome(CredentialStore&)> run;
  };
  const std::vector<Case> cases = {
      {"store",
       [&secret](CredentialStore& s) {
         auto r = s.store("com.tesk.orvalo.test", "slot.1", secret);
         return r ? Outcome{true} : Outcome{false, CredentialError::Kind::Failed, r.error()};
       }},
      {"read",
       [](CredentialStore& s) {
         auto r = s.read("com.tesk.orvalo.test", "slot.1");
         return r ? Outcome{true} : Outcome{false, r.error().kind, r.error().message};
       }},
      {"remove",
       [](CredentialStore& s) {
         auto r = s.remove("com.tesk.orvalo.test", "slot.1");
         return r ? Outcome{true} : Outcome{false, r.error().kind, r.error().message};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int seen_before = service.calls();
    auto done = std::make_shared<std::promise<Outcome>>();
    auto answer = done->get_future();
    std::thread([store, done, run = c.run] { done->set_value(run(*store)); }).detach();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.name << " was never answered";
    const Outcome outcome = answer.get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.kind, CredentialError::Kind::Failed);
    EXPECT_EQ(outcome.message,
              "the credential store did not answer within 300 ms (is the keyring locked and waiting for its "
              "password?)");
    EXPECT_GT(service.calls(), seen_before) << "the stand-in saw no call";
  }
}

}  // namespace
}  // namespace orvalo::platform
