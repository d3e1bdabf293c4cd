// The photo pass against a fake image host over https (test CA, a host name mapped to 127.0.0.1)
// and a real migrated history.db.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contact_cache/photos.h"
#include "core/http.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace orvalo::contact_cache {
namespace {

namespace fs = std::filesystem;
// Runs `cache_contact_photos` against a local https server and checks its counts, the files under
// contacts/photos, the requests received and the announcements. The fixture gives the pass a
// history database, a certificate for this host and a mapping of the host to loopback; `serve`
// then answers `/p/<name>` from `answers_`, or with a valid PNG when no answer is set. The set of
// photo addresses already tried outlives a pass and a fixture, so it is cleared before and after
// each test. The last test calls the connect check directly, without a server.
constexpr const char* kHost = "img.orvalo.test";

// The defaults describe a picture that gets stored, so a test only sets the names that must behave
// differently.
struct Answer {
  int status = 200;
  std::optional<std::string> content_type = "image/png";
  std::string body = "PNGDATA";
};

class PhotoPass : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_attempted_photo_urls();
    folder_ = env_.root() / "account";
    fs::create_directories(folder_);
    ASSERT_TRUE(managers::history::open_history_database(folder_));
    tls_ = testing::make_test_certificates(env_.root() / "tls", {kHost});
    server_ = std::make_unique<testing::FakeHttpsServer>(tls_);
    // More threads than the eight downloads the client may run. `serve` blocks its thread at the
    // barrier, so with a smaller pool the peak would show the server's limit instead of the
    // client's.
    server_->http().new_task_queue = [] { return new httplib::ThreadPool(24); };
    server_->http().Get(R"(/p/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_->start();
    options_.folder = folder_;
    // Has the form host:port:address, and the port is known only once the server is running, so
    // this follows `start()`.
    options_.resolve = {std::string(kHost) + ":" + std::to_string(server_->port()) + ":127.0.0.1"};
    options_.ca_file = tls_.ca_file;
    options_.loopback_hosts = {kHost};
    options_.announce = [this] { announced_.fetch_add(1); };
  }
  void TearDown() override {
    // Stopped first because the handlers use `mutex_`, `cv_` and `answers_`, which are declared
    // after `server_` and so are destroyed before it.
    server_->stop();
    reset_attempted_photo_urls();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      // The answer is copied under the lock, so the sending below works without it.
      if (auto it = answers_.find(name); it != answers_.end()) answer = it->second;
      ++in_flight_;
      peak_ = std::max(peak_, in_flight_);
      if (barrier_total_ > 0) {
        // Hold every request until as many are in flight as the client may run at once (or all
        // that remain), so the peak shows the client's limit.
        cv_.notify_all();
        // For 20 downloads the first eight wait for each other. Once 13 have finished only 7
        // remain, so 7 in flight are enough and the last ones do not stall. The 10 seconds let a
        // client that runs fewer fail the peak check instead of hanging.
        cv_.wait_for(lock, std::chrono::seconds(10), [this] {
          return in_flight_ >= std::min<int>(kPhotoDownloadsInFlight, barrier_total_ - finished_);
        });
        cv_.notify_all();
      }
    }
    res.status = answer.status;
    // Points to a picture that would be stored, so a client that followed the redirect would show
    // up as a request for "good".
    if (answer.status == 302) res.set_header("Location", url("good"));
    if (answer.content_type) res.set_content(answer.body, *answer.content_type);
    else res.body = answer.body;
    // Both counts change under one lock before the wake-up, so a waiting handler never sees a
    // request as neither in flight nor finished.
    std::lock_guard lock(mutex_);
    --in_flight_;
    ++finished_;
    cv_.notify_all();
  }

  // Host and port must equal those in `options_.resolve`, or the name would not lead to the local
  // server.
  std::string url(const std::string& name) const {
    return "https://" + std::string(kHost) + ":" + std::to_string(server_->port()) + "/p/" + name;
  }
  ContactProfile profile(const std::string& email, const std::string& photo) const {
    return ContactProfile{email, std::nullopt, url(photo), std::nullopt};
  }
  size_t requests_for(const std::string& name) const {
    size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == "/p/" + name;
    return n;
  }
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::vector<std::string> stored_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_ / "contacts" / "photos", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A null `attendees` is stored as "[]", while a null `participants` leaves the column as the
  // INSERT made it.
  void add_meeting(const std::string& id, const char* attendees, const char* participants) {
    auto db = managers::history::open_connection(managers::history::database_path(folder_));
    ASSERT_TRUE(db);
    auto at = attendees ? std::optional<std::string>(attendees) : std::nullopt;
    auto pa = participants ? std::optional<std::string>(participants) : std::nullopt;
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, source, started_at, status, attendees) VALUES (?1, 't', "
                            "'upload', 0, 'ready', ?2)",
                            id, at.value_or("[]")));
    if (pa) ASSERT_TRUE(db->execute("UPDATE meetings SET participants = ?2 WHERE id = ?1", id, *pa));
  }

  testing::TempEnv env_;
  fs::path folder_;
  testing::TestCertificates tls_;
  std::unique_ptr<testing::FakeHttpsServer> server_;
  PhotoPassOptions options_;
  std::atomic<int> announced_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  int in_flight_ = 0, peak_ = 0, finished_ = 0, barrier_total_ = 0;
};

TEST_F(PhotoPass, RunsExactlyEightDownloadsAtOnce) {
  constexpr int kCount = 20;
  // Set before the pass starts. Without the barrier, quick answers could finish before eight
  // downloads overlap, and the peak would depend on timing.
  barrier_total_ = kCount;
  std::vector<ContactProfile> profiles;
  std::vector<std::string> emails;
  for (int i = 0; i < kCount; ++i) {
    profiles.push_back(profile("p" + std::to_string(i) + "@x.com", "img" + std::to_string(i)));
    emails.push_back("P" + std::to_string(i) + "@X.com");  // given addresses match in any case
  }
  const auto done = cache_contact_photos(options_, profiles, emails);
  EXPECT_EQ(done.queued, 20u);
  EXPECT_EQ(done.stored, 20u);
  EXPECT_EQ(peak_, 8);
  EXPECT_EQ(stored_files().size(), 20u);
  // One announcement for the whole pass, not one per picture.
  EXPECT_EQ(announced_.load(), 1);
  for (const auto& p : profiles) EXPECT_TRUE(cached_photo_path(folder_, *p.photo)) << *p.photo;
}

TEST_F(PhotoPass, QueuesAtMostFourHundredAndTheRestNextPass) {
  std::vector<ContactProfile> profiles;
  std::vector<std::string> emails;
  // One more than a pass may queue.
  for (int i = 0; i < 401; ++i) {
    profiles.push_back(profile("p" + std::to_string(i) + "@x.com", "img" + std::to_string(i)));
    emails.push_back("p" + std::to_string(i) + "@x.com");
  }
  logging::LogCapture logs;
  const auto first = cache_contact_photos(options_, profiles, emails);
  EXPECT_EQ(first.queued, 400u);
  EXPECT_EQ(first.stored, 400u);
  EXPECT_TRUE(logs.contains("contact photo cache: 400/400 photos downloaded"));
  // The profiles are taken in order, so the one at index 400 is left over.
  EXPECT_EQ(requests_for("img400"), 0u);
  const auto second = cache_contact_photos(options_, profiles, emails);
  // The other 400 are on disk by now, so only the leftover is queued and the total stays at one
  // request per picture.
  EXPECT_EQ(second.queued, 1u);
  EXPECT_EQ(requests_for("img400"), 1u);
  EXPECT_TRUE(logs.contains("contact photo cache: 1/1 photos downloaded"));
  EXPECT_EQ(server_->requests().size(), 401u);
}

TEST_F(PhotoPass, ContentTypeStatusAndSizeDecideWhatIsStored) {
  struct Row {
    std::string name;
    Answer answer;
    std::optional<std::string> ext;  // none: nothing stored
  } rows[] = {
      {"jpeg", {200, "image/jpeg", "x"}, "jpg"},
      {"svg", {200, "image/svg+xml", "x"}, "jpg"},
      {"png-caps", {200, "IMAGE/PNG; charset=binary", "x"}, "png"},
      {"webp", {200, "image/webp", "x"}, "webp"},
      {"gif", {200, "image/gif", "x"}, "gif"},
      {"html", {200, "text/html", "x"}, std::nullopt},
      {"none", {200, std::nullopt, "x"}, std::nullopt},
      {"control", {200, "image/png\x01", "x"}, std::nullopt},
      {"status-404", {404, "image/png", "x"}, std::nullopt},
      {"redirect", {302, "image/png", "x"}, std::nullopt},
      {"max", {200, "image/png", std::string(kMaxPhotoBytes, 'a')}, "png"},
      {"over", {200, "image/png", std::string(kMaxPhotoBytes + 1, 'a')}, std::nullopt},
      {"empty", {200, "image/png", ""}, std::nullopt},
  };
  // Stored if it were ever requested, which makes the check on the redirect below meaningful.
  answers_["good"] = Answer{};
  std::vector<ContactProfile> profiles;
  std::vector<std::string> emails;
  for (const auto& row : rows) {
    answers_[row.name] = row.answer;
    profiles.push_back(profile(row.name + "@x.com", row.name));
    emails.push_back(row.name + "@x.com");
  }
  const auto done = cache_contact_photos(options_, profiles, emails);
  // Being queued says nothing about success: refused answers count here too.
  EXPECT_EQ(done.queued, std::size(rows));
  // jpeg, svg, png-caps, webp, gif and max. The svg row shows an image type without an extension
  // of its own ending up as "jpg".
  EXPECT_EQ(done.stored, 6u);
  for (const auto& row : rows) {
    auto path = cached_photo_path(folder_, url(row.name));
    if (row.ext) {
      ASSERT_TRUE(path) << row.name;
      EXPECT_EQ(path->filename(), photo_file_stem(url(row.name)) + "." + *row.ext) << row.name;
      // The file holds the whole body. A body of exactly `kMaxPhotoBytes` is accepted, and one
      // byte more stores nothing rather than a shortened picture.
      EXPECT_EQ(fs::file_size(*path), row.answer.body.size()) << row.name;
    } else {
      EXPECT_FALSE(path) << row.name;
    }
  }
  EXPECT_EQ(requests_for("good"), 0u);  // the redirect was not followed
  // Refused downloads must not leave their partial files behind either.
  for (const auto& f : stored_files()) EXPECT_FALSE(f.ends_with(".tmp")) << f;
}

TEST_F(PhotoPass, AFailedAddressIsNotAskedAgainInTheRun) {
  answers_["broken"] = Answer{500, "image/png", "x"};
  const std::vector<ContactProfile> profiles = {profile("a@x.com", "broken")};
  logging::LogCapture logs;
  const auto first = cache_contact_photos(options_, profiles, {"a@x.com"});
  EXPECT_EQ(first.queued, 1u);
  EXPECT_EQ(first.stored, 0u);
  EXPECT_TRUE(logs.contains("contact photo cache: 0/1 photos downloaded"));
  EXPECT_EQ(announced_.load(), 0);  // nothing stored, nothing announced
  // The host would now deliver the picture, so an empty second queue shows that the address was
  // remembered, not that it failed twice.
  answers_["broken"] = Answer{};
  const auto second = cache_contact_photos(options_, profiles, {"a@x.com"});
  EXPECT_EQ(second.queued, 0u);
  EXPECT_EQ(requests_for("broken"), 1u);
  EXPECT_EQ(logs.messages(logging::Level::Info).size(), 1u);  // a pass that queues nothing logs nothing
}

TEST_F(PhotoPass, RecordedMeetingsMakePicturesWanted) {
  // Attendees count by address in any case, and entries without one are skipped. Participants
  // count by name, with spaces trimmed and collapsed and case ignored, so "  Bob   SMITH " matches
  // "bob smith" and "Zoë" matches "ZOË".
  add_meeting("m1", R"([{"email":"Ann@X.com","name":"A"},{"name":"no address"},7])", R"(["  Bob   SMITH ", "Zoë"])");
  add_meeting("m2", "not json", R"(["mixed", 3])");  // a non-string participant: the column counts for nothing
  // An object where a list is expected makes nobody wanted, even though it holds a valid address.
  add_meeting("m3", R"({"email":"obj@x.com"})", nullptr);
  std::vector<ContactProfile> profiles = {
      profile("ann@x.com", "ann"),
      ContactProfile{"bob@x.com", "bob smith", url("bob"), std::nullopt},
      ContactProfile{"zoe@x.com", "ZOË", url("zoe"), std::nullopt},
      ContactProfile{"mixed@x.com", "Mixed", url("mixed"), std::nullopt},
      profile("obj@x.com", "obj"),
      profile("carol@x.com", "carol"),
      ContactProfile{"nophoto@x.com", "Bob Smith", std::nullopt, std::nullopt},
  };
  // No addresses are passed in, so everything queued comes from the meetings. The second Bob Smith
  // matches by name but has no photo to fetch.
  const auto done = cache_contact_photos(options_, profiles, {});
  EXPECT_EQ(done.queued, 3u);
  EXPECT_EQ(requests_for("ann"), 1u);
  EXPECT_EQ(requests_for("bob"), 1u);
  EXPECT_EQ(requests_for("zoe"), 1u);
  EXPECT_EQ(requests_for("mixed") + requests_for("obj") + requests_for("carol"), 0u);
}

TEST_F(PhotoPass, ACachedPictureIsNotFetchedAgain) {
  fs::create_directories(folder_ / "contacts" / "photos");
  // Stored as .gif although the host would answer with a PNG: the picture is found by its stem,
  // since the extension is not known before a download.
  testing::write_file(folder_ / "contacts" / "photos" / (photo_file_stem(url("have")) + ".gif"), "g");
  const auto done = cache_contact_photos(options_, {profile("a@x.com", "have")}, {"a@x.com"});
  EXPECT_EQ(done.queued, 0u);
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(PhotoPass, OnlyHttpsToAllowedAddressesIsFetched) {
  // This server really listens, so zero requests mean that the http address was refused, not that
  // nobody answered.
  testing::FakeHttpServer plain;
  plain.route("GET", "/p/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "image/png"); });
  plain.start();
  PhotoPassOptions strict = options_;
  strict.loopback_hosts.clear();  // the product's check: the fake's loopback address is refused
  const std::vector<ContactProfile> profiles = {
      profile("a@x.com", "loop"),
      ContactProfile{"b@x.com", std::nullopt, "http://" + std::string(kHost) + ":" + std::to_string(plain.port()) + "/p/plain",
                     std::nullopt},
      ContactProfile{"c@x.com", std::nullopt, "https://127.0.0.1:" + std::to_string(server_->port()) + "/p/ip", std::nullopt},
  };
  // All three are queued and fail later: loopback behind a host name, plain http, and loopback
  // written as a bare address.
  const auto done = cache_contact_photos(strict, profiles, {"a@x.com", "b@x.com", "c@x.com"});
  EXPECT_EQ(done.queued, 3u);
  EXPECT_EQ(done.stored, 0u);
  EXPECT_EQ(server_->requests().size(), 0u);
  EXPECT_EQ(plain.request_count(), 0u);
  // Not retried in the run, even once the allowance is back.
  EXPECT_EQ(cache_contact_photos(options_, profiles, {"a@x.com"}).queued, 0u);
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST(PhotoConnectCheck, OnlyPublicAndAllowedLoopbackPass) {
  // IPv4 addresses fill the first four of the 16 bytes and the rest stay zero.
  struct Row {
    std::array<std::uint8_t, 16> address;
    std::string url;
    bool allowed;
  } rows[] = {
      {{93, 184, 216, 34}, "https://example.com/a.png", true},
      {{127, 0, 0, 1}, "https://img.orvalo.test/a.png", true},
      {{127, 0, 0, 1}, "https://other.test/a.png", false},
      {{10, 0, 0, 1}, "https://img.orvalo.test/a.png", false},
      {{192, 168, 1, 2}, "https://example.com/a.png", false},
      {{169, 254, 169, 254}, "https://example.com/a.png", false},
      {{0, 0, 0, 0}, "https://example.com/a.png", false},
  };
  for (const auto& row : rows) {
    core::http::ConnectTarget target;
    target.family = AF_INET;
    target.address = row.address;
    target.url = row.url;
    EXPECT_EQ(photo_connect_allowed(target, {"IMG.orvalo.test"}), row.allowed) << row.url << " " << int(row.address[0]);
  }
}

}  // namespace
}  // namespace orvalo::contact_cache
