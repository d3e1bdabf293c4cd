// The "asset:" protocol with the application's scope: which addresses are answered with the
// file's bytes, and which are refused (403), missing (404) or not asset addresses at all (400).
#include "shell/asset_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/capability.h"
#include "support/temp_env.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::write_file;

// The encoded form pages build: the whole absolute path as one percent-encoded component.
std::string encoded_address(const std::string& path) {
  std::string out = "asset://localhost/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct AssetProtocolFixture : ::testing::Test {
  orvalo::testing::TempEnv env;
  fs::path resource = env.root() / "resources-root";
  fs::path data = env.root() / "app-data";
  fs::path outside = env.root() / "elsewhere";
  CallScope scope;

  void SetUp() override {
    write_file(data / "recordings" / "clip.wav", "RIFF-clip");
    write_file(data / "avatar.png", "\x89PNG-avatar");
    write_file(resource / "sounds" / "start.mp3", "ID3-start");
    write_file(outside / "secret.txt", "not for pages");
    for (const char* name : {"accounts.json", "auth_store.json", "agent_bridge.json", "settings_store.json",
                             "settings_store.json.bak", "settings_store.pre-accounts.json", "zoom-credentials.json",
                             "audit.log.jsonl", "history.db", "history.db-wal", "notes.txt"})
      write_file(data / name, std::string("denied ") + name);
    write_file(data / "contacts" / "profiles.json", "denied profiles");
    write_file(data / "sub" / "auth_store.json", "nested token");
    fs::create_directories(data / "folder");
    fs::create_symlink(outside / "secret.txt", data / "link-out.txt");
    fs::create_symlink(outside, data / "dir-link-out");
    fs::create_symlink(data / "accounts.json", data / "innocent.txt");
    fs::create_symlink(data / "accounts.json", data / "innocent.png");
    fs::create_symlink(data / "avatar.png", data / "link-in.png");
    scope = resolve_scope(app::asset_protocol_scope(), ScopeFolders{resource, data});
  }
};

TEST_F(AssetProtocolFixture, ServesOnlyFilesInsideTheScope) {
  const std::string d = data.string();
  struct Case {
    std::string address;
    int status;
    std::string mime;
    std::string body;
  };
  const std::vector<Case> cases = {
      // Inside: both forms of the address, and a link that stays inside.
      {encoded_address(d + "/recordings/clip.wav"), 200, "audio/wav", "RIFF-clip"},
      {"asset://localhost" + d + "/avatar.png", 200, "image/png", "\x89PNG-avatar"},
      {encoded_address((resource / "sounds" / "start.mp3").string()), 200, "audio/mpeg", "ID3-start"},
      {encoded_address(d + "/link-in.png"), 200, "image/png", "\x89PNG-avatar"},
      {encoded_address(d + "/avatar.png") + "?v=2#top", 200, "image/png", "\x89PNG-avatar"},
      // Outside, and the ways out of the scope.
      {encoded_address((outside / "secret.txt").string()), 403, "", ""},
      {encoded_address("/etc/hostname"), 403, "", ""},
      {"asset://localhost" + d + "/../elsewhere/secret.txt", 403, "", ""},
      {encoded_address(d + "/../elsewhere/secret.txt"), 403, "", ""},
      {"asset://localhost" + d + "/%2e%2e/elsewhere/secret.txt", 403, "", ""},
      {encoded_address(d + "/recordings/../avatar.png"), 403, "", ""},
      {encoded_address(d + "/link-out.txt"), 403, "", ""},
      {encoded_address(d + "/dir-link-out/secret.txt"), 403, "", ""},
      // Every other file of the data folder, wherever it sits, and a link to one.
      {encoded_address(d + "/accounts.json"), 403, "", ""},
      {encoded_address(d + "/auth_store.json"), 403, "", ""},
      {encoded_address(d + "/agent_bridge.json"), 403, "", ""},
      {encoded_address(d + "/settings_store.json"), 403, "", ""},
      {encoded_address(d + "/settings_store.json.bak"), 403, "", ""},
      {encoded_address(d + "/settings_store.pre-accounts.json"), 403, "", ""},
      {encoded_address(d + "/zoom-credentials.json"), 403, "", ""},
      {encoded_address(d + "/audit.log.jsonl"), 403, "", ""},
      {encoded_address(d + "/contacts/profiles.json"), 403, "", ""},
      {encoded_address(d + "/history.db"), 403, "", ""},
      {encoded_address(d + "/history.db-wal"), 403, "", ""},
      {encoded_address(d + "/notes.txt"), 403, "", ""},
      {encoded_address(d + "/sub/auth_store.json"), 403, "", ""},
      {encoded_address(d + "/innocent.txt"), 403, "", ""},
      {encoded_address(d + "/innocent.png"), 403, "", ""},
      // A folder of the data folder, and the data folder itself, are not files pages show.
      {encoded_address(d + "/folder"), 403, "", ""},
      {encoded_address(d), 403, "", ""},
      // Inside but nothing to serve.
      {encoded_address(d + "/recordings/missing.wav"), 404, "", ""},
      // Not asset addresses.
      {"orvalo-app://localhost" + d + "/avatar.png", 400, "", ""},
      {"asset://example.com" + d + "/avatar.png", 400, "", ""},
      {"asset://localhost" + d + "/avatar%2.png", 400, "", ""},
      {"asset://localhost" + d + "/avatar.png%00.txt", 400, "", ""},
      {"asset:", 400, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto r = serve_asset_file(scope, c.address);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.mime_type, c.mime);
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.mime_type, "text/plain");
      EXPECT_EQ(r.body.find("denied"), std::string::npos);
      EXPECT_EQ(r.body.find("not for pages"), std::string::npos);
    }
  }
}

TEST(AssetAddress, DecodesBothFormsToTheSameAbsolutePath) {
  EXPECT_EQ(asset_address_path("asset://localhost/%2Fhome%2Fme%2Fa%20b.wav"), "/home/me/a b.wav");
  EXPECT_EQ(asset_address_path("asset://localhost/home/me/a%20b.wav"), "/home/me/a b.wav");
  EXPECT_EQ(asset_address_path("ASSET://LOCALHOST/home/x"), "/home/x");
  EXPECT_EQ(asset_address_path("asset:///home/x"), "/home/x");
  EXPECT_EQ(asset_address_path("asset://localhost/%2Fa%3Fb.png?x=1"), "/a?b.png");
  EXPECT_EQ(asset_address_path("asset://localhost"), std::nullopt);
  EXPECT_EQ(asset_address_path("asset://localhost/a%zz"), std::nullopt);
  EXPECT_EQ(asset_address_path("asset://localhost/a%4"), std::nullopt);
}

// A scope whose folders could not be determined serves nothing.
TEST_F(AssetProtocolFixture, UnresolvedFoldersServeNothing) {
  const CallScope none = resolve_scope(app::asset_protocol_scope(), ScopeFolders{});
  EXPECT_EQ(serve_asset_file(none, encoded_address((data / "avatar.png").string())).status, 403);
  EXPECT_EQ(serve_asset_file(none, encoded_address("/etc/hostname")).status, 403);
}

}  // namespace
}  // namespace orvalo::shell
