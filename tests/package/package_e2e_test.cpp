// The Debian package made from this build (DebianPackage.Make), unpacked with dpkg-deb into a
// temporary root as apt would lay it out under /: its files, its control data, and the program
// started from <root>/usr/bin with its libraries and resources found from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::package {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::run_process;
using orvalo::testing::TempEnv;
using orvalo::testing::write_file;

const fs::path kPackage = ORVALO_TEST_DEBIAN_PACKAGE;

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kPackage)) << kPackage << " was not made (DebianPackage.Make)";
    auto unpacked = run_process({"/usr/bin/dpkg-deb", "-x", kPackage.string(), root_.string()}, {.timeout = std::chrono::minutes(5)});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  }

  // A control field of the package, without its line feed.
  static std::string field(const std::string& name) {
    auto r = run_process({"/usr/bin/dpkg-deb", "-f", kPackage.string(), name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // The section headers `readelf` lists for an ELF file.
  static std::string sections(const fs::path& file) {
    auto r = run_process({"/usr/bin/readelf", "-S", "-W", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  TempEnv env_;
  fs::path root_ = env_.root() / "root";
};

TEST_F(DebianPackage, HoldsTheProgramItsLibrariesTheResourcesTheDesktopEntryAndTheIcon) {
  EXPECT_EQ(field("Package"), "orvalo");
  EXPECT_EQ(field("Version"), ORVALO_TEST_VERSION);
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_EQ(kPackage.filename().string(), std::string("orvalo_") + ORVALO_TEST_VERSION + "_amd64.deb");
  // What dpkg-shlibdeps found for the linked libraries, beside the ones opened at run time.
  const std::string depends = field("Depends");
  // The bridge libraries bring Tesseract's and poppler's packages.
  for (const char* package : {"libc6", "libstdc++6", "libgtk-3-0", "libcurl4", "libsqlite3-0", "libwebkit2gtk-4.1-0",
                              "libtesseract5", "libpoppler-cpp0v5"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing in: " << depends;
  }

  const fs::path usr = root_ / "usr";
  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so", "lib/orvalo/libonnxruntime.so.1",
                           "lib/orvalo/liborvalo_text_recognition.so", "lib/orvalo/liborvalo_pdf_text.so",
                           "share/orvalo/resources/orvalo_tray_black.png", "share/orvalo/resources/default_start.wav",
                           "share/orvalo/resources/models/silero_vad_v4.onnx",
                           "share/orvalo/resources/lexicon/cmudict-0.4.out",
                           "share/icons/hicolor/128x128/apps/orvalo.png", "share/applications/orvalo.desktop"}) {
    EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
  }
  // Nothing of the build tree's layout besides.
  EXPECT_FALSE(fs::exists(usr / "resources"));
  EXPECT_FALSE(fs::exists(usr / "lib" / "orvalo" / "libonnxruntime.so.1.29.0"));

  const std::string entry = read_file(usr / "share/applications/orvalo.desktop");
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/orvalo;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=orvalo %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=orvalo\n"), std::string::npos) << entry;
  EXPECT_EQ(read_file(usr / "share/icons/hicolor/128x128/apps/orvalo.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

  // The program, the core library and its bridges come without debug information.
  for (const char* file : {"bin/orvalo", "lib/orvalo/liborvalo_core.so", "lib/orvalo/liborvalo_text_recognition.so",
                           "lib/orvalo/liborvalo_pdf_text.so"}) {
    const std::string listed = sections(usr / file);
    EXPECT_NE(listed.find(".dynsym"), std::string::npos) << file << "\n" << listed;
    EXPECT_EQ(listed.find(".debug_info"), std::string::npos) << file;
    EXPECT_EQ(listed.find(".symtab"), std::string::npos) << file;
  }
}

TEST_F(DebianPackage, TheUnpackedProgramAnswersStatusAndStartsHeadlessWithItsResources) {
  const fs::path program = root_ / "usr" / "bin" / "orvalo";
  const fs::path resources = root_ / "usr" / "share" / "orvalo" / "resources";
  const std::map<std::string, std::optional<std::string>> plain = {{"ORVALO_RESOURCE_DIR", std::nullopt},
                                                                    {"DISPLAY", std::nullopt}};

  auto status = run_process({program.string(), "status"}, {.env = plain});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\"class\":\"stopped\""), std::string::npos) << status.out;

  // A bundled model placed in the package's resource folder is found there and copied into the
  // user's models folder at start.
  write_file(resources / "models" / "ggml-small.bin", "bundled whisper small");
  const fs::path record = env_.root() / "record.txt";
  OrvaloInstance app(env_, {.env = {{"ORVALO_SHELL", "headless"},
                                    {"ORVALO_HEADLESS_RECORD", record.string()},
                                    {"DISPLAY", std::nullopt},
                                    {"ORVALO_RESOURCE_DIR", std::nullopt}},
                            .args = {"--debug"},
                            .binary = program});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_TRUE(eventually([&] { return app.published_pid() == app.pid(); })) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Tray icon without its image"), 0u) << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("Successfully migrated ggml-small.bin") == 1; })) << app.log();
  auto copied = orvalo::testing::find_file(app.data_dir(), "ggml-small.bin");
  ASSERT_TRUE(copied) << app.log();
  EXPECT_EQ(read_file(*copied), "bundled whisper small");

  // The launcher's own answer while the application it started runs.
  status = run_process({program.string(), "status", "--format", "text"}, {.env = plain});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "idle\n");
}

}  // namespace
}  // namespace orvalo::package
