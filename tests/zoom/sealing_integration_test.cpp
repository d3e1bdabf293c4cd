// Zoom sealing on the real Secret Service (gnome-keyring in a private session bus): a roster sealed
// by one process opens in another, through the key the first one left in the keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/keyring_session.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "zoom/sealing.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSealedFileVariable = "ORVALO_TEST_ZOOM_SEALED_FILE";
const fs::path kFolder = "/data/accounts/zoom-slot";

// Helper process: opens the roster in the file the parent names and prints its names.
TEST(ZoomSealingHelper, OpenRosterFromFile) {
  const char* file = std::getenv(kSealedFileVariable);
  if (!file) GTEST_SKIP() << "helper process only";
  set_zoom_credential_store(nullptr);  // the Secret Service
  auto names = read_zoom_roster(kFolder, "mtg-1", orvalo::testing::read_file(file));
  ASSERT_TRUE(names) << names.error();
  std::string joined;
  for (const auto& n : *names) joined += "<" + n + ">";
  std::printf("names %s\n", joined.c_str());
}

TEST(ZoomSealingIntegration, RosterSealedThroughTheKeyringOpensInASecondProcess) {
  if (!orvalo::testing::in_keyring_session())
    return orvalo::testing::run_in_keyring_session("ZoomSealingIntegration.RosterSealedThroughTheKeyringOpensInASecondProcess");
  set_zoom_credential_store(nullptr);
  orvalo::testing::TempEnv env;
  auto opened_before = decrypt_zoom_data(kFolder, "roster:mtg-1", "orvalo-zoom-v1:" + std::string(40, 'A'));
  ASSERT_FALSE(opened_before);
  EXPECT_EQ(opened_before.error(), message::kKeyMissing) << "the keyring starts without the key";

  auto sealed = encrypt_zoom_data(kFolder, "roster:mtg-1", R"(["Ana Lima","Bo"])", true);
  ASSERT_TRUE(sealed) << sealed.error();
  const fs::path file = env.root() / "roster.txt";
  orvalo::testing::write_file(file, *sealed);

  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto run = orvalo::testing::run_process({exe, "--gtest_filter=ZoomSealingHelper.OpenRosterFromFile"},
                                          {.env = {{kSealedFileVariable, file.string()}}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("names <Ana Lima><Bo>\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace orvalo::zoom
