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

// A hard link is the same file under a second name: the path alone cannot tell that a name the
// scope allows is a private file. What was opened is judged: a file with more than one name is
// shown only when its bytes are the media its name promises, so links to credentials, databases
// or files outside never are, while media kept under two names (a backup's links) still play.
TEST_F(AssetProtocolFixture, AHardLinkIsJudgedByTheFileItOpens) {
  const std::string png("\x89PNG\r\n\x1a\n-pixels", 15);
  const std::string wav = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt -samples";
  write_file(data / "recordings" / "take.wav", wav);
  write_file(data / "photo.png", png);
  write_file(resource / "sounds" / "stop.ogg", "OggS-stop");
  write_file(outside / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  struct Case {
    fs::path target;  // the file linked to
    fs::path link;    // its second name, inside the scope's names
    int status;
  };
  const std::vector<Case> cases = {
      // Private files under media names: refused, whatever the name.
      {data / "accounts.json", data / "stolen.png", 403},
      {data / "history.db", data / "recordings" / "db.wav", 403},
      {data / "auth_store.json", data / "sub" / "token.svg", 403},
      {outside / "secret.txt", data / "copy.mp3", 403},
      {outside / "id_ed25519", data / "key.webm", 403},
      {data / "settings_store.json", resource / "sounds" / "settings.ogg", 403},
      // The same media under two names: both names still play.
      {data / "recordings" / "take.wav", data / "recordings" / "take-backup.wav", 200},
      {data / "photo.png", data / "photo-2.png", 200},
      {resource / "sounds" / "stop.ogg", resource / "sounds" / "stop-copy.ogg", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.string());
    fs::create_directories(c.link.parent_path());
    fs::create_hard_link(c.target, c.link);
    ASSERT_EQ(fs::hard_link_count(c.link), 2u);
    for (const fs::path& name : {c.link, c.target}) {
      if (name.extension() != c.link.extension()) continue;  // the private file's own name stays refused by its path
      const auto r = serve_asset_file(scope, encoded_address(name.string()));
      EXPECT_EQ(r.status, c.status) << name;
      if (c.status == 200) {
        EXPECT_EQ(r.body, orvalo::testing::read_file(c.target));
      } else {
        EXPECT_EQ(r.mime_type, "text/plain");
        EXPECT_EQ(r.body, "outside the asset scope");
      }
    }
  }
  // A file with one name is judged by its path alone, as before.
  EXPECT_EQ(serve_asset_file(scope, encoded_address((data / "avatar.png").string())).status, 200);
}

// A scope whose folders could not be determined serves nothing.
TEST_F(AssetProtocolFixture, UnresolvedFoldersServeNothing) {
  const CallScope none = resolve_scope(app::asset_protocol_scope(), ScopeFolders{});
  EXPECT_EQ(serve_asset_file(none, encoded_address((data / "avatar.png").string())).status, 403);
  EXPECT_EQ(serve_asset_file(none, encoded_address("/etc/hostname")).status, 403);
}

}  // namespace
}  // namespace orvalo::shell
