/*
 * Runs add_recording from its JSON parameters to its Reply, against an HTTPS server on the
 * loopback interface and a bus that plays the main window. A local path is checked and handed to
 * the bus; a link is first fetched into a folder of its own under agent_downloads_dir(), and the
 * saved file's path is handed over instead. The window's answer then decides whether the download
 * stays registered as a temporary path or is released. The fixture replaces name resolution with a
 * fixed table and lists the hosts that may resolve to loopback. Tests read the outcome from the
 * Reply, from the requests the bus recorded and from what is left on disk. The last test stands
 * apart and checks how old download folders are swept.
 */
#include "agent_actions/add_recording.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent_bridge/downloads.h"
#include "agent_bridge/round_trip.h"
#include "managers/meeting/temp_paths.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace orvalo::agent_actions {
namespace {

namespace fs = std::filesystem;
using agent_bridge::Reply;

// The links need a name because a bare IP address is refused. This one has to appear in the
// certificate, the resolver table and the loopback list set up below.
constexpr const char* kHost = "media.example.test";

// The main window as the action sees it: records each request and answers it at once.
class AnsweringBus final : public agent_bridge::WindowBus {
 public:
  // Builds the window's answer from the request's params. Tests replace it to return errors or odd
  // results; the default accepts everything as meeting m-1.
  std::function<nlohmann::json(const nlohmann::json& params)> respond = [](const nlohmann::json&) {
    return nlohmann::json{{"status", "ok"}, {"result", {{"meeting_id", "m-1"}}}};
  };
  // The answer is delivered before this returns, so the caller has to be listening before it
  // emits. The handler is copied under the lock and called after the lock is released: mutex_ is
  // not recursive, and a handler that called unlisten() or requests() would otherwise deadlock.
  bool emit_to_main(std::string_view, const nlohmann::json& payload) override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(payload);
      handler = handler_;
    }
    nlohmann::json answer = respond(payload.at("params"));
    // The request's id is copied into the answer so that the two can be matched.
    answer["id"] = payload.at("id");
    if (handler) handler(answer.dump(), "main");
    return true;
  }
  // Holds one handler at a time: a second listen() replaces the first, and since the id is always
  // 1, unlisten() ignores its argument.
  std::uint64_t listen(std::string_view, Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return 1;
  }
  void unlisten(std::uint64_t) override {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }
  // Returns a copy made under the lock, so a test can look through it while requests still arrive.
  // Calling back() on it needs at least one recorded request.
  std::vector<nlohmann::json> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<nlohmann::json> requests_;
};

// The "next" text expected in a successful reply. The id goes in as it is, so an empty one yields
// id "".
std::string next_text(const std::string& id) {
  return "Orvalo is transcribing it now. Call get_meeting with id \"" + id +
         "\" every 20 to 30 seconds until status is \"ready\", then read every page (keep passing next_cursor until "
         "transcript_page.complete is true). A long recording can take several minutes. If get_meeting says there is "
         "no meeting with that id, Orvalo could not read the file.";
}

// An IPv6 literal always contains a colon and an IPv4 one never does, which is enough to choose
// the family. The text must be a valid literal; its bytes are stored in network order.
ResolvedAddress address(const char* text) {
  ResolvedAddress a;
  a.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
  ::inet_pton(a.family, text, a.bytes.data());
  return a;
}

class AddRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls = orvalo::testing::make_test_certificates(env.root() / "tls", {kHost, "mixed.example.test", "private.example.test"});
    server = std::make_unique<orvalo::testing::FakeHttpsServer>(tls);
    auto& http = server->http();
    // Counts down to a media file: /r/4 leads to /r/3, /r/2, /r/1 and then /m/chain.mp3, which
    // makes four redirects. The steps use a relative Location and the last one an absolute link,
    // so both forms are followed.
    http.Get(R"(/r/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n > 1 ? "/r/" + std::to_string(n - 1) : link("/m/chain.mp3?type=audio/mpeg"));
    });
    http.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", std::string("http://") + kHost + "/x.mp3");
    });
    // The target is not in the resolver table, so looking it up would end as download_failed. The
    // video_site code expected below therefore shows that the redirect is judged by its link
    // alone.
    http.Get("/to-platform", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "https://m.youtube.com/watch?v=1");
    });
    http.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    http.Get("/missing.mp3", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // /m/<name>?type=<content type>&size=<bytes>: a body of that many bytes, made from the name.
    http.Get(R"(/m/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      // The name must not be empty, since the loop below grows the body by appending it.
      const std::string name = req.matches[1];
      const std::size_t size = req.has_param("size") ? std::stoul(req.get_param_value("size")) : 1000;
      std::string body;
      while (body.size() < size) body += name;
      // Cuts the last repetition to reach the exact size: the 17 characters of "My Talk+Final.MP3"
      // are appended 295 times, giving 5015 bytes, and then cut to 5000.
      body.resize(size);
      if (req.has_param("type")) res.set_content(body, req.get_param_value("type"));
      else res.body = body;
    });
    http.Get("/announced-huge.mp3", [](const httplib::Request&, httplib::Response& res) {
      // The announced length is 2 × 1024³ + 1, one byte past 2 GB.
      res.set_content_provider(2147483649ULL, "audio/mpeg", [](std::size_t, std::size_t, httplib::DataSink&) {
        return false;  // never sends a byte: the client must stop at the head
      });
    });
    // The routes are all in place before the server starts to answer requests.
    server->start();

    deps.bus = &bus;
    deps.download.ca_file = tls.ca_file;
    // private.example.test is left out on purpose. Its addresses are private ones, so links to it
    // stay refused.
    deps.download.loopback_hosts = {kHost, "mixed.example.test"};
    // Takes the place of DNS. The mixed host lists its private address first, so a download that
    // tried just the first address would fail. A name outside the table gives an error, which
    // surfaces as "could not connect".
    deps.download.resolve = [](const std::string& host) -> std::expected<std::vector<ResolvedAddress>, std::string> {
      if (host == kHost) return std::vector<ResolvedAddress>{address("127.0.0.1")};
      if (host == "mixed.example.test") return std::vector<ResolvedAddress>{address("10.0.0.1"), address("127.0.0.1")};
      if (host == "private.example.test") return std::vector<ResolvedAddress>{address("10.0.0.1"), address("fd00::1")};
      return std::unexpected(std::string("no such host"));
    };
  }
  // The /r/ handler uses this fixture through link(), so the server is stopped while the members
  // still exist.
  void TearDown() override { server->stop(); }

  std::string link(const std::string& path, const char* host = kHost) const {
    return "https://" + std::string(host) + ":" + std::to_string(server->port()) + path;
  }
  Reply add(const nlohmann::json& params) { return add_recording(params, deps); }
  // Counts every entry in the download area. If the directory does not exist, the iterator starts
  // at its end and the count is 0, so a test that never downloaded anything also sees 0.
  std::size_t download_folders() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(agent_bridge::agent_downloads_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // The file handed to the main window by the last request.
  fs::path handed_path() const { return bus.requests().back().at("params").at("path").get<std::string>(); }
  // The set of paths may not exist yet, which counts as not registered. The registry's own mutex
  // guards both the test for it and the lookup.
  bool registered(const fs::path& p) {
    auto& r = managers::meeting::temp_path_registry();
    std::lock_guard lock(r.mutex);
    return r.paths && r.paths->count(p) > 0;
  }

  // Members are destroyed in reverse order, so the temporary directory outlives the server and the
  // certificate files in it, and bus outlives the pointer to it held in deps.
  orvalo::testing::TempEnv env;
  orvalo::testing::TestCertificates tls;
  std::unique_ptr<orvalo::testing::FakeHttpsServer> server;
  AnsweringBus bus;
  AddRecordingDeps deps;
};

TEST_F(AddRecordingTest, ReadsItsParametersAndChecksALocalFile) {
  const fs::path wav = env.root() / "talk.WAV";
  orvalo::testing::write_file(wav, "RIFF");
  orvalo::testing::write_file(env.root() / "notes.txt", "x");
  // A folder with a media extension, so that the name alone cannot get it accepted.
  fs::create_directories(env.root() / "folder.mp3");
  const std::string exactly_one =
      "Give exactly one of path (a file on this computer) or url (a direct link to an audio or video file).";
  struct Case {
    const char* name;
    nlohmann::json params;
    std::string code;  // empty: handed to the window
    std::string message;
  };
  // Each refusal isolates one rule. A path of spaces counts as absent, so the request falls
  // through to its link and fails as a video site. notes.txt does exist, so it can fail on nothing
  // but its type. The array form takes three positions, which is why two are unreadable.
  const std::vector<Case> cases = {
      {"null", nullptr, "bad_params", "The request's parameters could not be read."},
      {"a number", 7, "bad_params", "The request's parameters could not be read."},
      {"a text", "x", "bad_params", "The request's parameters could not be read."},
      {"a path of the wrong type", {{"path", 1}}, "bad_params", "The request's parameters could not be read."},
      {"an array of two", nlohmann::json::array({wav.string(), nullptr}), "bad_params",
       "The request's parameters could not be read."},
      {"neither", nlohmann::json::object(), "bad_params", exactly_one},
      {"both", {{"path", wav.string()}, {"url", link("/m/a.mp3")}}, "bad_params", exactly_one},
      {"a path of spaces with a link is a link request", {{"path", "   "}, {"url", "https://youtu.be/x"}}, "video_site",
       ""},
      {"a relative path", {{"path", "talk.wav"}}, "bad_params",
       "path must be the file's full path on this computer (for example /Users/name/Movies/talk.mp4)."},
      {"no file", {{"path", (env.root() / "gone.mp3").string()}}, "upload_not_found", "There is no file at that path."},
      {"a folder", {{"path", (env.root() / "folder.mp3").string()}}, "upload_not_found",
       "That path is a folder, not a file."},
      {"not a media file", {{"path", (env.root() / "notes.txt").string()}}, "upload_unsupported_type",
       "Orvalo can transcribe these file types: mp3, m4a, mp4, aac, wav, aif, aiff, flac, ogg. Convert the file to "
       "one of them first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = add(c.params);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message);
    }
  }
  // None of the refusals above got as far as the window.
  EXPECT_TRUE(bus.requests().empty());

  // A good file goes to the window as given (trimmed), with the title trimmed and cut to 200.
  const std::string long_title = "  " + std::string(300, 'x') + "  ";
  // Trimming has to come before the cut: cutting first would keep the two leading spaces and leave
  // 198 x's where 200 are expected.
  Reply ok = add({{"path", "  " + wav.string() + "\n"}, {"title", long_title}, {"other", 1}});
  ASSERT_TRUE(ok.ok) << ok.to_json();
  EXPECT_EQ(ok.to_json(), Reply::success({{"meeting_id", "m-1"}, {"next", next_text("m-1")}, {"status", "processing"}})
                              .to_json());
  const auto sent = bus.requests().back();
  EXPECT_EQ(sent.at("action"), "add_recording");
  // The JSON library sorts object keys, so the text is predictable. Comparing all of it also shows
  // that the unknown "other" parameter is not passed on.
  EXPECT_EQ(sent.at("params").dump(), "{\"path\":\"" + wav.string() + "\",\"title\":\"" + std::string(200, 'x') + "\"}");
  EXPECT_TRUE(fs::exists(wav));  // a local file is never moved or deleted
  EXPECT_FALSE(registered(wav));

  // The array form, and a title of spaces reaching the window as null.
  ASSERT_TRUE(add(nlohmann::json::array({wav.string(), nullptr, "   "})).ok);
  // The positions are path, url and title. The key is still sent when there is no title, as at()
  // would throw without it.
  EXPECT_TRUE(bus.requests().back().at("params").at("title").is_null());
  // The cut counts characters, not bytes.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  ASSERT_TRUE(add({{"path", wav.string()}, {"title", accents}}).ok);
  // Each é takes two bytes in UTF-8, so 200 characters are the first 400 bytes.
  EXPECT_EQ(bus.requests().back().at("params").at("title"), accents.substr(0, 400));
}

// A successful answer without a meeting_id still counts as success, with an empty id in both
// fields. An error's code and message pass through unchanged.
TEST_F(AddRecordingTest, AnswersWithTheWindowsMeetingIdOrItsError) {
  const fs::path wav = env.root() / "talk.wav";
  orvalo::testing::write_file(wav, "RIFF");
  bus.respond = [](const nlohmann::json&) { return nlohmann::json{{"status", "ok"}, {"result", {{"other", 1}}}}; };
  Reply no_id = add({{"path", wav.string()}});
  EXPECT_EQ(no_id.result.at("meeting_id"), "");
  EXPECT_EQ(no_id.result.at("next"), next_text(""));
  bus.respond = [](const nlohmann::json&) {
    return nlohmann::json{{"status", "error"}, {"code", "upload_unreadable"}, {"message", "The file couldn't be read."}};
  };
  EXPECT_EQ(add({{"path", wav.string()}}), Reply::error("upload_unreadable", "The file couldn't be read."));
}

TEST_F(AddRecordingTest, DownloadsAMediaLinkIntoAPrivateFolderAndHandsItOver) {
  Reply r = add({{"url", link("/m/My%20Talk+Final.MP3?type=audio/mpeg&size=5000")}});
  ASSERT_TRUE(r.ok) << r.to_json();
  // The check above guarantees that a request was recorded, which handed_path() relies on.
  const fs::path saved = handed_path();
  // In the saved name both %20 and + become spaces and the extension is in lower case.
  EXPECT_EQ(saved.filename(), "My Talk Final.mp3");
  // Two levels up from the file is the download area, so each download has its own folder.
  EXPECT_EQ(saved.parent_path().parent_path(), agent_bridge::agent_downloads_dir());
  std::string expected;
  while (expected.size() < 5000) expected += "My Talk+Final.MP3";  // the server's name, decoded
  expected.resize(5000);
  EXPECT_EQ(orvalo::testing::read_file(saved), expected);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(registered(saved));
  EXPECT_EQ(server->requests().back().get_header_value("User-Agent"), "Orvalo/" ORVALO_VERSION);
  managers::meeting::release_temp_path(saved);
  // Releasing the file also removes the folder made for it.
  EXPECT_FALSE(fs::exists(saved.parent_path()));
}

// Once the window has refused the file nobody else will use it, so add_recording itself must drop
// the file, its folder and its registry entry. The bus still holds the request, which is how the
// test learns the path. The title names the file here, and the extension is added to it.
TEST_F(AddRecordingTest, AnErrorFromTheWindowReleasesTheDownload) {
  bus.respond = [](const nlohmann::json&) {
    return nlohmann::json{{"status", "error"}, {"code", "upload_empty"}, {"message", "There's no sound in this file."}};
  };
  Reply r = add({{"url", link("/m/talk.wav?type=audio/wav")}, {"title", "Board review"}});
  EXPECT_EQ(r, Reply::error("upload_empty", "There's no sound in this file."));
  const fs::path saved = handed_path();
  EXPECT_EQ(saved.filename(), "Board review.wav");
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_FALSE(fs::exists(saved.parent_path()));
  EXPECT_FALSE(registered(saved));
}

// One link and its outcome. An empty code means the download must succeed, and file is compared in
// that case alone.
struct DownloadCase {
  const char* name;
  std::string path;  // on the fake server
  const char* host;
  std::string code;     // empty: downloaded
  std::string message;  // checked when not empty
  std::string file;     // the saved file's name when downloaded
};

// The saved name comes from the link that was given, not from where redirects lead: /r/4 ends at
// chain.mp3 but is stored as 4.mp3. A text/html type overrules an .mp3 extension, while
// application/octet-stream leaves the decision to the extension.
TEST_F(AddRecordingTest, FollowsOrRefusesAsTheLinkDeserves) {
  const std::vector<DownloadCase> cases = {
      {"four redirects are followed", "/r/4", kHost, "", "", "4.mp3"},
      {"a fifth redirect is too many", "/r/5", kHost, "download_failed",
       "Orvalo could not download that link (too many redirects).", ""},
      {"a redirect to http", "/to-http", kHost, "not_https", "", ""},
      {"a redirect to a platform", "/to-platform", kHost, "video_site", "", ""},
      {"a redirect without a Location", "/no-location", kHost, "bad_url", "", ""},
      {"a host with only private addresses", "/m/a.mp3", "private.example.test", "local_address", "", ""},
      {"a private and a reachable address", "/m/a.mp3?type=audio/mpeg", "mixed.example.test", "", "", "a.mp3"},
      {"a name that does not resolve", "/m/a.mp3", "nowhere.example.test", "download_failed",
       "Orvalo could not download that link (could not connect).", ""},
      {"404", "/missing.mp3", kHost, "download_failed", "That link answered 404 Not Found instead of a file.", ""},
      {"no extension, audio/mpeg", "/m/download?type=audio/mpeg", kHost, "", "", "download.mp3"},
      {".m4a as octet-stream", "/m/voice.m4a?type=application/octet-stream", kHost, "", "", "voice.m4a"},
      {".mp3 that is a web page", "/m/page.mp3?type=text/html", kHost, "not_media",
       "That link opens a web page or another kind of file, not audio or video. Give Orvalo a direct link to the "
       "audio or video file, or the file itself.",
       ""},
      {"no media type and no extension", "/m/blob", kHost, "not_media", "", ""},
      {"2,147,483,649 bytes announced", "/announced-huge.mp3", kHost, "too_large",
       "That file is larger than 2 GB. Give Orvalo a shorter recording, or the audio on its own.", ""},
      {"an empty body", "/m/empty.mp3?type=audio/mpeg&size=0", kHost, "upload_empty",
       "That link returned an empty file.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t requests_before = bus.requests().size();
    const Reply r = add({{"url", link(c.path, c.host)}});
    if (c.code.empty()) {
      ASSERT_TRUE(r.ok) << r.to_json();
      const fs::path saved = handed_path();
      EXPECT_EQ(saved.filename(), c.file);
      EXPECT_GT(fs::file_size(saved), 0u);
      // Gives the download back, so that the count of folders below is 0 after successes too.
      managers::meeting::release_temp_path(saved);
    } else {
      EXPECT_EQ(r.code, c.code) << r.to_json();
      if (!c.message.empty()) {
        EXPECT_EQ(r.message, c.message);
      }
      // A refused link must not produce a request to the window.
      EXPECT_EQ(bus.requests().size(), requests_before);
    }
    // Nothing is left in the download area after a refusal or a release.
    EXPECT_EQ(download_folders(), 0u);
  }
}

TEST_F(AddRecordingTest, TheRunningTotalStopsAnOversizedBody) {
  // Lowers the limit so that small bodies can test it. The limit is inclusive: 20000 bytes are
  // refused and leave no folder behind, while exactly 4096 are saved in full.
  deps.download.max_bytes = 4096;
  Reply over = add({{"url", link("/m/long.mp3?type=audio/mpeg&size=20000")}});
  EXPECT_EQ(over.code, "too_large");
  EXPECT_EQ(download_folders(), 0u);
  Reply at_limit = add({{"url", link("/m/exact.mp3?type=audio/mpeg&size=4096")}});
  ASSERT_TRUE(at_limit.ok) << at_limit.to_json();
  EXPECT_EQ(fs::file_size(handed_path()), 4096u);
}

TEST_F(AddRecordingTest, WithoutTheTestOptionTheLoopbackHostIsRefused) {
  deps.download.loopback_hosts.clear();
  EXPECT_EQ(add({{"url", link("/m/a.mp3?type=audio/mpeg")}}).code, "local_address");
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST(AgentDownloadSweep, RemovesOnlyOldFoldersOfOurs) {
  orvalo::testing::TempEnv env;
  const fs::path area = env.root() / "area";
  const auto now = std::chrono::system_clock::now();
  // The time is set last because creating x.mp3 inside the folder would refresh the folder's own
  // modification time. A negative age gives a time in the future.
  auto folder = [&](const std::string& name, std::chrono::hours age) {
    fs::create_directories(area / name);
    orvalo::testing::write_file(area / name / "x.mp3", "x");
    fs::last_write_time(area / name, fs::file_time_type::clock::now() - age);
    return area / name;
  };
  // The folders of 25 and 23 hours sit on either side of the age limit. One dated five hours ahead
  // is kept, and keep-me, though 48 hours old, is kept for lacking the dl- prefix.
  const fs::path old = folder("dl-old", std::chrono::hours(25));
  const fs::path fresh = folder("dl-new", std::chrono::hours(23));
  const fs::path future = folder("dl-future", std::chrono::hours(-5));
  const fs::path stranger = folder("keep-me", std::chrono::hours(48));
  // An old link named like ours, pointing at a folder of the user's: neither is touched.
  const fs::path target = folder("target", std::chrono::hours(0));
  fs::create_directory_symlink(target, area / "dl-link");
  // UTIME_OMIT leaves the access time alone; the modification time becomes 1000 seconds after the
  // epoch. AT_SYMLINK_NOFOLLOW makes the call change the link rather than the folder it points to.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};  // the link itself looks days old
  ::utimensat(AT_FDCWD, (area / "dl-link").c_str(), times, AT_SYMLINK_NOFOLLOW);
  sweep_agent_downloads(area, now);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_TRUE(fs::is_symlink(area / "dl-link"));
  // Checks the content behind the link, which a recursive delete that followed it would have
  // removed.
  EXPECT_TRUE(fs::exists(target / "x.mp3"));
}

}  // namespace
}  // namespace orvalo::agent_actions
