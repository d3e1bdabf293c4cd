// The "asset:" protocol with the application's scope: which addresses are answered with the
// file's bytes, and which are refused (403), missing (404) or not asset addresses at all (400);
// the ranges a player asks for, and the stream the bytes are sent through.
#include "shell/asset_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/capability.h"
#include "shell/asset_stream.h"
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

// Everything `stream` gives until its end, read `chunk` bytes at a time; the stream is released.
std::string drain(GInputStream* stream, std::size_t chunk = 7) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
      ADD_FAILURE() << (error ? error->message : "read failed");
      if (error) g_error_free(error);
      break;
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return out;
}

// The bytes a served answer sends, through the stream the shell sends them with.
std::string served_bytes(AssetFileResponse& r) {
  if (!r.file) return "<no file>";
  return drain(new_file_span_stream(r.file.release(), r.first, r.length));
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
    auto r = serve_asset_file(scope, c.address);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.mime_type, c.mime);
      EXPECT_EQ(r.file_size, c.body.size());
      EXPECT_EQ(r.length, c.body.size());
      EXPECT_EQ(served_bytes(r), c.body);
    } else {
      EXPECT_FALSE(r.file);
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
      auto r = serve_asset_file(scope, encoded_address(name.string()));
      EXPECT_EQ(r.status, c.status) << name;
      if (c.status == 200) {
        EXPECT_EQ(served_bytes(r), orvalo::testing::read_file(c.target));
      } else {
        EXPECT_EQ(r.mime_type, "text/plain");
        EXPECT_EQ(r.body, "outside the asset scope");
      }
    }
  }
  // A file with one name is judged by its path alone, as before.
  EXPECT_EQ(serve_asset_file(scope, encoded_address((data / "avatar.png").string())).status, 200);
}

TEST(AssetByteRange, ReadsTheRangesPlayersAsk) {
  using Kind = AssetByteRange::Kind;
  struct Case {
    std::string header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"", 100, Kind::Whole, 0, 0},
      {"bytes=0-", 100, Kind::Part, 0, 100},
      {"bytes=10-19", 100, Kind::Part, 10, 10},
      {" Bytes=10-19 ", 100, Kind::Part, 10, 10},
      {"bytes=90-500", 100, Kind::Part, 90, 10},  // a last byte past the end is the end
      {"bytes=99-99", 100, Kind::Part, 99, 1},
      {"bytes=-30", 100, Kind::Part, 70, 30},
      {"bytes=-300", 100, Kind::Part, 0, 100},
      {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=5000-6000", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      // Not a range this server reads: the whole file instead.
      {"bytes=20-10", 100, Kind::Whole, 0, 0},
      {"bytes=0-9,20-29", 100, Kind::Whole, 0, 0},
      {"items=0-9", 100, Kind::Whole, 0, 0},
      {"bytes=a-9", 100, Kind::Whole, 0, 0},
      {"bytes=+1-9", 100, Kind::Whole, 0, 0},
      {"bytes=10", 100, Kind::Whole, 0, 0},
      {"bytes=-", 100, Kind::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size));
    const auto r = asset_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::Part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

// A player's range is answered with those bytes of the file and their place in it; a range past
// the end is 416 with the file's size; the scope and the hard-link judgement come first, whatever
// range is asked.
TEST_F(AssetProtocolFixture, ARangeIsServedWithItsBytesAfterTheScopeIsJudged) {
  std::string wav = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ";
  for (std::uint64_t i = 0; wav.size() < 300'000; ++i) wav.push_back(static_cast<char>((i * 7919) % 251));
  write_file(data / "recordings" / "long.wav", wav);
  const std::string address = encoded_address((data / "recordings" / "long.wav").string());
  const std::string size = std::to_string(wav.size());
  struct Case {
    std::string range;
    int status;
    std::uint64_t first;
    std::uint64_t length;
    std::string content_range;
  };
  const std::vector<Case> cases = {
      {"", 200, 0, wav.size(), ""},
      {"bytes=0-", 206, 0, wav.size(), "bytes 0-" + std::to_string(wav.size() - 1) + "/" + size},
      {"bytes=100000-165535", 206, 100000, 65536, "bytes 100000-165535/" + size},
      {"bytes=299990-", 206, 299990, wav.size() - 299990, "bytes 299990-" + std::to_string(wav.size() - 1) + "/" + size},
      {"bytes=-44", 206, wav.size() - 44, 44, "bytes " + std::to_string(wav.size() - 44) + "-" + std::to_string(wav.size() - 1) + "/" + size},
      {"bytes=" + size + "-", 416, 0, 0, "bytes */" + size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = serve_asset_file(scope, address, c.range);
    ASSERT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.content_range(), c.content_range);
    EXPECT_EQ(r.file_size, wav.size());
    if (c.status == 416) {
      EXPECT_FALSE(r.file);
      continue;
    }
    EXPECT_EQ(r.mime_type, "audio/wav");
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(served_bytes(r), wav.substr(c.first, c.length));
  }

  // Refusals stay refusals with a range: outside the scope, a private file, a hard link to one.
  fs::create_hard_link(data / "accounts.json", data / "recordings" / "tokens.wav");
  for (const fs::path& path : {outside / "secret.txt", data / "accounts.json", data / "recordings" / "tokens.wav"}) {
    SCOPED_TRACE(path.string());
    auto r = serve_asset_file(scope, encoded_address(path.string()), "bytes=0-3");
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.content_range(), "");
  }
}

// The stream sends its span and no more: a file that grows after the answer was made still ends at
// the span's end, one that shrinks ends where the file does, and the descriptor is closed with it.
TEST(FileSpanStream, SendsItsSpanAndClosesItsFile) {
  orvalo::testing::TempEnv env;
  const fs::path file = env.root() / "take.wav";
  write_file(file, "0123456789abcdefghij");
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GInputStream* stream = new_file_span_stream(fd, 5, 10);
    std::ofstream(file, std::ios::app) << "MORE BYTES WRITTEN LATER";
    EXPECT_EQ(drain(stream, 3), "56789abcde");
    // Finalized with the stream's last reference: the descriptor is gone.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  }
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GInputStream* stream = new_file_span_stream(fd, 15, 1000);
    ASSERT_EQ(::truncate(file.c_str(), 18), 0);
    EXPECT_EQ(drain(stream, 64), "fgh");
  }
  {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GInputStream* stream = new_file_span_stream(fd, 0, 4);
    ASSERT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    g_object_unref(stream);
  }
}

// A scope whose folders could not be determined serves nothing.
TEST_F(AssetProtocolFixture, UnresolvedFoldersServeNothing) {
  const CallScope none = resolve_scope(app::asset_protocol_scope(), ScopeFolders{});
  EXPECT_EQ(serve_asset_file(none, encoded_address((data / "avatar.png").string())).status, 403);
  EXPECT_EQ(serve_asset_file(none, encoded_address("/etc/hostname")).status, 403);
}

}  // namespace
}  // namespace orvalo::shell
