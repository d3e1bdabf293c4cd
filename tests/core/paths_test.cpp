#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/strings.h"
#include "support/temp_env.h"

namespace orvalo::core {
namespace {

TEST(Paths, DerivedFromTheEnvironment) {
  testing::TempEnv env;
  EXPECT_EQ(app_support_dir(), env.data_home() / "com.tesk.orvalo");
  EXPECT_EQ(log_dir(), env.data_home() / "com.tesk.orvalo" / "logs");
  EXPECT_EQ(temp_dir(), env.tmp_dir());
  EXPECT_EQ(runtime_dir(), env.runtime_dir());
  EXPECT_EQ(handoff_socket_name(), "com_tesk_orvalo_si.sock");

  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(app_support_dir(), env.home() / ".local/share/com.tesk.orvalo");
  env.set("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
  EXPECT_EQ(app_support_dir(), env.home() / ".local/share/com.tesk.orvalo");
}

// The configuration folder (where the user's deployment file lies) and the cache folder follow
// their XDG variables when those are absolute, else the home folder.
TEST(Paths, ConfigurationAndCacheFoldersFollowTheirVariables) {
  testing::TempEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "cfg").string());
  env.set("XDG_CACHE_HOME", (env.root() / "cache").string());
  EXPECT_EQ(config_home(), env.root() / "cfg");
  EXPECT_EQ(app_config_dir(), env.root() / "cfg" / "orvalo");
  EXPECT_EQ(cache_home(), env.root() / "cache");
  EXPECT_EQ(app_cache_dir(), env.root() / "cache" / "com.tesk.orvalo");
  for (const char* unusable : {"relative/cfg", ""}) {
    SCOPED_TRACE(unusable);
    env.set("XDG_CONFIG_HOME", std::string(unusable));
    env.set("XDG_CACHE_HOME", std::string(unusable));
    EXPECT_EQ(app_config_dir(), env.home() / ".config" / "orvalo");
    EXPECT_EQ(app_cache_dir(), env.home() / ".cache" / "com.tesk.orvalo");
  }
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(config_home(), env.home() / ".config");
  EXPECT_EQ(cache_home(), env.home() / ".cache");
}

TEST(Paths, RuntimeFolderFallbackIsPrivate) {
  testing::TempEnv env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  auto dir = runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, env.tmp_dir() / ("orvalo-" + std::to_string(::geteuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder of that name that others can enter is refused, as is a link in its place.
  ::chmod(dir->c_str(), 0755);
  EXPECT_FALSE(runtime_dir());
  std::filesystem::remove(*dir);
  std::filesystem::create_directories(env.root() / "elsewhere");
  std::filesystem::create_directory_symlink(env.root() / "elsewhere", *dir);
  EXPECT_FALSE(runtime_dir());

  // An XDG_RUNTIME_DIR that is not a folder is not used.
  env.set("XDG_RUNTIME_DIR", (env.root() / "missing").string());
  std::filesystem::remove(*dir);
  EXPECT_EQ(runtime_dir(), *dir);
}

TEST(Strings, Utf8Validation) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true}, {"plain", true}, {"caf\xc3\xa9", true}, {"\xe2\x86\x92", true}, {"\xf0\x9f\x8e\xa4", true},
      {"\xff", false}, {"\xc3", false}, {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xe2\x86", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

// Each case again at every offset inside longer ASCII text and before more of it, so that a
// character that begins, ends or breaks off at any place of an eight-byte step is judged alike.
TEST(Strings, Utf8ValidationAtEveryOffsetInAsciiText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"caf\xc3\xa9", true}, {"\xe2\x86\x92", true}, {"\xf0\x9f\x8e\xa4", true}, {"\x7f", true},
      {"\xff", false},        {"\xc3", false},          {"\xc0\xaf", false},        {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\xe2\x86", false},  {"\x80", false},            {"\xf0\x9f\x8e", false},
  };
  for (const auto& [piece, valid] : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
      }
    }
  }
}

TEST(Strings, ErrorBodyExcerptKeepsAFewHundredBytesOfWholeCharacters) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"at the limit", std::string(300, 'a'), std::string(300, 'a')},
      {"one past", std::string(301, 'a'), std::string(300, 'a') + "… (301 bytes)"},
      {"three mebibytes", std::string(3 << 20, 'x'), std::string(300, 'x') + "… (3145728 bytes)"},
      // The limit falls inside a two-byte character: it is left out whole.
      {"split character", std::string(299, 'a') + e_acute + "bc", std::string(299, 'a') + "… (303 bytes)"},
      {"character ending at the limit", std::string(298, 'a') + e_acute + "bc", std::string(298, 'a') + e_acute + "… (302 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = error_body_excerpt(c.body);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

// The resource folder: the variable when set and not empty, else the folder above the running
// executable's folder (this test program lives in <build>/tests/, so <build>/).
TEST(Paths, ResourceFolderIsTheVariableElseAboveTheExecutable) {
  testing::TempEnv env;
  env.set("ORVALO_RESOURCE_DIR", std::nullopt);
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(resource_dir(), exe.parent_path().parent_path());
  EXPECT_EQ(resolve_resource("resources/orvalo-tray-symbolic.svg"),
            exe.parent_path().parent_path() / "resources" / "orvalo-tray-symbolic.svg");
  env.set("ORVALO_RESOURCE_DIR", "");
  EXPECT_EQ(resource_dir(), exe.parent_path().parent_path());
  env.set("ORVALO_RESOURCE_DIR", (env.root() / "bundle").string());
  EXPECT_EQ(resource_dir(), env.root() / "bundle");
  EXPECT_EQ(resolve_resource("resources/models/x.onnx"), env.root() / "bundle" / "resources" / "models" / "x.onnx");
}

}  // namespace
}  // namespace orvalo::core
