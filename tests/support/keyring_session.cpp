#include "support/keyring_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace {
constexpr const char* kInSession = "ORVALO_TEST_IN_KEYRING_SESSION";
}

bool in_keyring_session() { return std::getenv(kInSession) != nullptr; }

void run_in_keyring_session(const std::string& test) {
  TempEnv env;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string script =
      "eval \"$(printf '\\n' | gnome-keyring-daemon --unlock --components=secrets)\" && exec \"$0\" "
      "--gtest_filter=\"$1\"";
  ProcessOptions options;
  options.env[kInSession] = "1";
  options.timeout = std::chrono::seconds(60);
  auto result = run_process({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self, test}, options);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
}

}  // namespace orvalo::testing
