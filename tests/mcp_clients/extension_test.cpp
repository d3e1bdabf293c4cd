// The Claude Desktop extension bundle, read back with Python's zipfile as another zip reader would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/paths.h"
#include "mcp_clients/extension.h"
#include "platform/opener.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::mcp_clients {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;
using orvalo::testing::write_file;

// BundleReadBack compares the packed manifest with a golden text in which just the executable and
// the version are filled in, so whatever part of these values reaches the manifest has to stand
// there literally.
const ExtensionIdentity kIdentity{.author_name = "Orvalo", .author_url = "https://orvalo.example",
                                  .homepage = "https://orvalo.example/mcp"};

// Reports success and keeps each path in call order, so a test can check what was handed over and,
// by an empty list, that a failed install stopped before the opener.
class RecordingOpener : public platform::Opener {
 public:
  std::expected<void, std::string> open_path(const fs::path& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<fs::path> opened;
};

// Called with the bundle as argv[1] and a file for the icon as argv[2]. The icon is binary and
// cannot travel in the JSON on standard output, so it goes through that second file. testzip()
// gives None, hence null in the answer, when each entry's checksum matches.
const char* const kReadZip = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    entries = []
    for i in z.infolist():
        entries.append({"name": i.filename, "date": list(i.date_time), "deflate": i.compress_type == zipfile.ZIP_DEFLATED,
                        "external": i.external_attr})
    open(sys.argv[2], "wb").write(z.read("icon.png"))
    print(json.dumps({"entries": entries, "manifest": z.read("manifest.json").decode("utf-8"),
                      "bad": z.testzip()}))
)";

class Extension : public ::testing::Test {
 protected:
  // The resource folder points at the source tree, so the icon packed is the one under resources/.
  // The explicit chmod makes the runtime folder 0700 whatever umask the test runs under.
  void SetUp() override {
    env_.set("ORVALO_RESOURCE_DIR", source_root().string());
    fs::create_directories(env_.runtime_dir());
    ::chmod(env_.runtime_dir().c_str(), 0700);
  }
  // Goes two levels up from the fixtures folder: /a/tests/fixtures gives /a.
  static fs::path source_root() { return orvalo::testing::fixtures_dir().parent_path().parent_path(); }
  fs::path bundle() const { return env_.runtime_dir() / "mcpb" / "Orvalo.mcpb"; }

  // Returns the parsed listing and leaves the icon's bytes in icon_read_back_. If Python prints
  // something that is not JSON, the parse does not throw but returns a discarded value, which the
  // caller's is_object() check turns into a test failure.
  nlohmann::json read_zip(const fs::path& zip) {
    const fs::path icon_out = env_.root() / "icon-out.png";
    auto r = orvalo::testing::run_process({"/usr/bin/python3", "-c", kReadZip, zip.string(), icon_out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    icon_read_back_ = read_file(icon_out);
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  TempEnv env_;
  std::string icon_read_back_;
};

TEST_F(Extension, BundleReadBack) {
  RecordingOpener opener;
  auto answer = install_claude_desktop_extension(opener, kIdentity);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, bundle().string());
  ASSERT_EQ(opener.opened, std::vector<fs::path>{bundle()});

  auto zip = read_zip(bundle());
  ASSERT_TRUE(zip.is_object());
  // Null here means that Python read both entries through and found no checksum mismatch.
  EXPECT_TRUE(zip["bad"].is_null());
  const auto& entries = zip["entries"];
  // The count has to stop the test when it is wrong: `entries` is const, and indexing a const JSON
  // array past its end is undefined behaviour.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "manifest.json");
  EXPECT_EQ(entries[1]["name"], "icon.png");
  for (const auto& e : entries) {
    SCOPED_TRACE(e.dump());
    // The earliest date a zip entry can hold, so the time of packing does not show in the bundle.
    EXPECT_EQ(e["date"], nlohmann::json::parse("[1980,1,1,0,0,0]"));
    EXPECT_EQ(e["deflate"], true);
    // A regular file readable by everybody who unpacks it (type and mode in the upper half).
    EXPECT_EQ(e["external"].get<std::uint32_t>() >> 16, 0100644u);
  }

  std::string golden = read_file(orvalo::testing::fixtures_dir() / "mcp_clients" / "extension_manifest.json");
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  // Replaces each marker, 12 characters long, until none is left. The running executable is the
  // test binary itself, since the install is called in this process.
  for (std::size_t at; (at = golden.find("@EXECUTABLE@")) != std::string::npos;) golden.replace(at, 12, exe);
  // One version marker is expected. Without it find() gives npos and replace() throws, so a golden
  // file lacking the marker fails the test.
  golden.replace(golden.find("@VERSION@"), 9, ORVALO_VERSION);
  // Compared as text and not as parsed JSON, so key order, spacing and line ends count too.
  EXPECT_EQ(zip["manifest"].get<std::string>(), golden);
  EXPECT_EQ(icon_read_back_, read_file(source_root() / "resources" / "orvalo_mcpb_icon.png"));
  // Two empty strings would pass the comparison above, so the icon must also hold something.
  EXPECT_FALSE(icon_read_back_.empty());

  struct stat st {};
  ASSERT_EQ(::stat(bundle().parent_path().c_str(), &st), 0);
  // The folder and the bundle are both closed to group and others, which is stricter than the 0644
  // recorded for the entries inside the zip.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Extension, SecondInstallReplacesTheFirstAtTheSamePath) {
  RecordingOpener opener;
  ASSERT_TRUE(install_claude_desktop_extension(opener, kIdentity));
  // The folder widened and the old bundle replaced by junk: the second install repairs both.
  ::chmod(bundle().parent_path().c_str(), 0755);
  // Two entries read back at the end show that these four bytes were replaced as a whole.
  write_file(bundle(), "junk");
  auto second = install_claude_desktop_extension(opener, kIdentity);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(opener.opened, (std::vector<fs::path>{bundle(), bundle()}));
  EXPECT_EQ(read_zip(bundle())["entries"].size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(bundle().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The bundle's own path is a link to another file. The install must succeed by putting a regular
// file in the link's place; writing through the link would change victim.txt.
TEST_F(Extension, APlantedLinkIsNotFollowed) {
  fs::create_directories(bundle().parent_path());
  const fs::path victim = env_.root() / "victim.txt";
  write_file(victim, "keep");
  fs::create_symlink(victim, bundle());
  RecordingOpener opener;
  auto answer = install_claude_desktop_extension(opener, kIdentity);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(bundle()));
  EXPECT_EQ(read_zip(bundle())["entries"].size(), 2u);
}

// Unlike a link at the bundle's path, a link in place of its folder is an error, because the
// bundle would land wherever the link leads. Nothing may be written there and the opener must not
// be called.
TEST_F(Extension, AFolderLinkIsRefused) {
  const fs::path elsewhere = env_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, bundle().parent_path());
  RecordingOpener opener;
  auto answer = install_claude_desktop_extension(opener, kIdentity);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not create the bundle: ")) << answer.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(Extension, OpenerOutcomes) {
  // A handler that starts and then fails still answers the bundle.
  const fs::path failing = env_.root() / "failing-open";
  write_file(failing, "#!/bin/sh\nexit 3\n");
  // The execute bit is what makes this the "starts, then fails" case; without it the script could
  // not be started at all.
  fs::permissions(failing, fs::perms::owner_all);
  auto started = platform::make_program_opener(failing.string());
  auto answer = install_claude_desktop_extension(*started, kIdentity);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, bundle().string());

  // A handler that cannot be started is reported; the bundle stays for the next try.
  auto missing = platform::make_program_opener((env_.root() / "no-such-opener").string());
  auto refused = install_claude_desktop_extension(*missing, kIdentity);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not open the bundle: ")) << refused.error();
  EXPECT_TRUE(fs::exists(bundle()));
}

TEST_F(Extension, MissingIcon) {
  // Overrides the folder chosen in SetUp, so the icon cannot be read and the install fails before
  // anything is opened.
  env_.set("ORVALO_RESOURCE_DIR", (env_.root() / "no-resources").string());
  RecordingOpener opener;
  auto answer = install_claude_desktop_extension(opener, kIdentity);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not read the extension icon: ")) << answer.error();
  EXPECT_TRUE(opener.opened.empty());
}

TEST(ExtensionHost, HostOfAddresses) {
  struct Row {
    const char* address;
    const char* host;
  };
  const Row rows[] = {{"https://orvalo.app", "orvalo.app"},   {"https://orvalo.app/mcp?x=1", "orvalo.app"},
                      {"http://user@host.example:8080/", "host.example"}, {"orvalo.app", "orvalo.app"},
                      {"", ""}};
  for (const auto& r : rows) EXPECT_EQ(host_of(r.address), r.host) << r.address;
}

}  // namespace
}  // namespace orvalo::mcp_clients
