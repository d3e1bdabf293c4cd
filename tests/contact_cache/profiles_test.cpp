// The saved contact listing and the command's answer over a temporary account folder: the
// compact bytes, the strict reader, picture stems and cached files, name normalisation, overlapping
// saves, and the saved listing served on the first call (23 h: no refresh, 25 h: a refresh)
// while later calls gather.
#include <gtest/gtest.h>

#include <thread>

#include "contact_cache/profiles.h"
#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::contact_cache {
namespace {

namespace fs = std::filesystem;

TEST(Profiles, CompactBytesAndTheStrictReader) {
  // The first profile carries a picture path and the expected bytes show null for it: the path is
  // not written out. Absent values appear as null, so each object has the same four keys in the
  // same order.
  const std::vector<ContactProfile> list = {{"a@x.com", "Ann \"A\"", "https://p/a.png", "/tmp/a.png"},
                                            {"b@x.com", std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(profiles_json(list),
            R"([{"email":"a@x.com","name":"Ann \"A\"","photo":"https://p/a.png","photo_path":null},)"
            R"({"email":"b@x.com","name":null,"photo":null,"photo_path":null}])");
  EXPECT_EQ(profiles_json({}), "[]");

  struct Row {
    const char* text;
    // An empty optional means the whole text is refused, which differs from 0, a readable listing
    // without entries.
    std::optional<std::size_t> loads;  // number of profiles, or unreadable
  };
  // Blanks around the array and unknown keys are accepted. One bad entry refuses everything: a
  // missing or non-text email, text after the array, or a repeated key, even one nested inside an
  // unknown value that is otherwise skipped.
  for (const auto& row : std::vector<Row>{
           {R"( [{"email":"a@x.com"}] )", 1},
           {R"([{"email":"a@x.com","name":null,"photo":"u","extra":[1,{"k":1}]}])", 1},
           {R"([])", 0},
           {R"([{"name":"No Mail"}])", std::nullopt},
           {R"([{"email":"a@x.com","email":"b@x.com"}])", std::nullopt},
           {R"([{"email":"a@x.com","extra":{"k":1,"k":2}}])", std::nullopt},
           {R"([{"email":"a@x.com"},{"email":"b@x.com"}])", 2},
           {R"([{"email":"a@x.com"}] x)", std::nullopt},
           {R"({"email":"a@x.com"})", std::nullopt},
           {R"([{"email":5}])", std::nullopt},
       }) {
    SCOPED_TRACE(row.text);
    auto got = parse_profiles(row.text);
    // Stopping here on a mismatch keeps the next line from reading an empty row.loads.
    ASSERT_EQ(got.has_value(), row.loads.has_value());
    if (got) EXPECT_EQ(got->size(), *row.loads);
  }
  // Each element of two in an array may use the same keys: only a repeat inside one object counts.
  auto two = parse_profiles(R"([{"email":"a@x.com","name":"A"},{"email":"b@x.com","name":"B"}])");
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1], (ContactProfile{"b@x.com", "B", std::nullopt, std::nullopt}));
}

TEST(Profiles, StemsCachedFilesAndNames) {
  // Stems are pinned because they name files on disk: with another result for the same URL,
  // pictures cached earlier would no longer be found. An empty URL has a stem too.
  EXPECT_EQ(photo_file_stem(""), "30406ea523c53def");
  EXPECT_EQ(photo_file_stem("https://example.com/a.png"), "88859d8d34cc9f98");
  testing::TempEnv env;
  const fs::path folder = env.root() / "acct";
  const fs::path photos = folder / "contacts" / "photos";
  fs::create_directories(photos);
  const std::string stem = photo_file_stem("https://p/a");
  testing::write_file(photos / (stem + ".png"), "png");
  EXPECT_EQ(cached_photo_path(folder, "https://p/a"), photos / (stem + ".png"));
  // Both files now share one stem, so the answer depends on the order in which extensions are
  // tried.
  testing::write_file(photos / (stem + ".jpg"), "jpg");
  EXPECT_EQ(cached_photo_path(folder, "https://p/a"), photos / (stem + ".jpg"));  // jpg before png
  EXPECT_EQ(cached_photo_path(folder, "https://p/none"), std::nullopt);
  // An empty folder path gives no picture, even for a URL that has a cached file under the real
  // folder.
  EXPECT_EQ(cached_photo_path(fs::path(), "https://p/a"), std::nullopt);
  // All three entries start with an outdated path, which shows that filling replaces the field
  // each time: with the file found, or with nothing when no file or no URL exists.
  const auto filled = fill_photo_paths(folder, {{"a@x.com", "A", "https://p/a", "/stale"},
                                                {"b@x.com", "B", "https://p/none", "/stale"},
                                                {"c@x.com", "C", std::nullopt, "/stale"}});
  EXPECT_EQ(filled[0].photo_path, (photos / (stem + ".jpg")).string());
  EXPECT_EQ(filled[1].photo_path, std::nullopt);
  EXPECT_EQ(filled[2].photo_path, std::nullopt);

  EXPECT_EQ(normalize_person_name("  Ann\t\u00a0MARIE  Smith\n"), "ann marie smith");
  EXPECT_EQ(normalize_person_name("ÉLODIE  Ünal"), "élodie ünal");
  EXPECT_EQ(normalize_person_name(" \u2003 "), "");
}

// Fixture whose hooks count their calls, so a test can tell which path a request took. The hooks
// capture this and read the members when called, so a test may change gathered_ or people_cached_
// after SetUp.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mark that a first call has happened lives outside the fixture. Without a reset before
    // and after, one test's calls would turn the next test's first call into a later one.
    reset_saved_listing_tried();
    folder_ = env_.root() / "acct";
    deps_.folder = folder_;
    deps_.clock = &clock_;
    deps_.gather = [this] {
      ++gathers_;
      return gathered_;
    };
    deps_.people_cached = [this] { return people_cached_; };
    deps_.announce = [this] { ++announced_; };
    deps_.start_refresh = [this] { ++refreshes_; };
    deps_.photos = [this](std::vector<ContactProfile> list) { photo_passes_.push_back(list.size()); };
  }
  void TearDown() override { reset_saved_listing_tried(); }
  fs::path file() const { return folder_ / "contacts" / "profiles.json"; }
  // Saving stamps the file with real time, so the stamp is then rewritten relative to the fake
  // clock, from which the age is measured. A negative age puts the stamp in the future.
  void save_aged(std::chrono::hours age) {
    save_contact_profiles(folder_, {{"saved@x.com", "Saved", std::nullopt, std::nullopt}});
    fs::last_write_time(file(), std::chrono::file_clock::from_sys(clock_.now() - age));
  }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  fs::path folder_;
  CacheDeps deps_;
  std::vector<ContactProfile> gathered_ = {{"new@x.com", "New", "https://p/new", std::nullopt}};
  bool people_cached_ = false;
  int gathers_ = 0, announced_ = 0, refreshes_ = 0;
  std::vector<std::size_t> photo_passes_;
};

TEST_F(Cache, TheFirstCallServesTheSavedListingByAge) {
  // At 23 hours the listing counts as fresh; at 25 it is still served but a refresh starts. The -2
  // row is a file stamped two hours ahead of the clock, which is not taken as fresh either.
  for (const auto& [age, refreshes] : std::vector<std::pair<std::chrono::hours, int>>{{std::chrono::hours(23), 0},
                                                                                       {std::chrono::hours(25), 1},
                                                                                       {std::chrono::hours(-2), 1}}) {
    SCOPED_TRACE(age.count());
    // The second call of the previous row used up the first-call state, so each row has to restore
    // it.
    reset_saved_listing_tried();
    refreshes_ = gathers_ = 0;
    save_aged(age);
    logging::LogCapture logs;
    auto first = get_contact_profiles(deps_);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].email, "saved@x.com");
    EXPECT_EQ(refreshes_, refreshes);
    EXPECT_EQ(gathers_, 0);
    EXPECT_EQ(logs.contains("contacts: serving the saved listing; it is under a day old"), refreshes == 0);
    // The second call gathers and saves.
    auto second = get_contact_profiles(deps_);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].email, "new@x.com");
    EXPECT_EQ(gathers_, 1);
    EXPECT_EQ(load_contact_profiles(folder_)->front().email, "new@x.com");
  }
  EXPECT_EQ(announced_, 0);  // the command sends no event
}

TEST_F(Cache, AnEmptyGatheringKeepsTheSavedListing) {
  people_cached_ = true;  // the first call gathers at once
  save_aged(std::chrono::hours(1));
  // Comparing the bytes before and after catches a rewrite that would replace good contacts with
  // an empty list.
  const std::string before = testing::read_file(file());
  gathered_.clear();
  auto got = get_contact_profiles(deps_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].email, "saved@x.com");
  EXPECT_EQ(testing::read_file(file()), before);
  // A refresh that gathers nothing ends without saving, announcing or starting a photo pass.
  refresh_contacts(deps_);
  EXPECT_EQ(testing::read_file(file()), before);
  EXPECT_EQ(announced_, 0);
  EXPECT_TRUE(photo_passes_.empty());
  // With neither gathered nor saved contacts left, the answer is an empty list rather than an
  // error.
  fs::remove(file());
  EXPECT_TRUE(get_contact_profiles(deps_).empty());
}

TEST_F(Cache, RefreshSavesAnnouncesAndRunsAPhotoPass) {
  refresh_contacts(deps_);
  EXPECT_EQ(testing::read_file(file()),
            R"([{"email":"new@x.com","name":"New","photo":"https://p/new","photo_path":null}])");
  EXPECT_EQ(announced_, 1);
  EXPECT_EQ(photo_passes_, (std::vector<std::size_t>{1}));
}

TEST_F(Cache, OverlappingSavesNeverMoveAHalfWrittenFile) {
  std::vector<ContactProfile> big;
  for (int i = 0; i < 2000; ++i) big.push_back({"p" + std::to_string(i) + "@x.com", "Name", "https://p/" + std::to_string(i), {}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Odd threads write all 2000 profiles and even ones a single profile, so the competing files
      // differ greatly in length. big is only read by the threads, which makes sharing it by
      // reference fine.
      for (int i = 0; i < 10; ++i) save_contact_profiles(folder_, t % 2 ? big : std::vector<ContactProfile>{big[t]});
    });
  for (auto& th : threads) th.join();
  auto loaded = load_contact_profiles(folder_);
  ASSERT_TRUE(loaded);
  // Whichever save came last wins as a whole. Mixed or cut bytes would fail the strict reader or
  // give another count.
  EXPECT_TRUE(loaded->size() == 1 || loaded->size() == 2000);
  for (const auto& entry : fs::directory_iterator(folder_ / "contacts"))
    EXPECT_EQ(entry.path().filename(), "profiles.json");  // no temporary file left behind
}

}  // namespace
}  // namespace orvalo::contact_cache
