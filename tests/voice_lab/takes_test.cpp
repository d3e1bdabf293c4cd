/*
 * Exercises the take store against real files below a temporary root, where history.json holds the
 * list and the audio files lie beside it. Saving a list needs no audio, so tests that care about
 * the audio put it in place first and then look at both the list and the folder. Add, delete,
 * export and rename work on the list on disk, so a test passes the folder and an id and reads the
 * list again to see the result. Refusals come back as short codes, bad_request, missing or failed,
 * and tests compare the exact code. New takes go to the front, so index 0 is the newest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json/codec.h"
#include "support/temp_env.h"
#include "voice_lab/takes.h"

namespace orvalo::voice_lab {
namespace {

namespace fs = std::filesystem;
using narration::AudioContainer;

// The path points to a place outside the test folder, so a reader that believed the stored path
// would be noticed. The extension changes only the two names: the format stays MP3 at 192 kbps
// even for a "wav" or "flac" take. Tone and name are left unset.
VoiceLabTake make_take(const std::string& id, const std::string& ext = "mp3") {
  VoiceLabTake t;
  t.id = id;
  t.created_at = 1.7e12;
  t.text = "Hello there.";
  t.voice = "Adrian";
  t.language = "en";
  t.speed = 0.8f;
  t.format = {AudioContainer::Mp3, 44100, 192u};
  t.seconds = 2.5;
  t.path = "/old/place/" + id + "." + ext;
  t.file_name = id + "." + ext;
  return t;
}

class TakesTest : public ::testing::Test {
 protected:
  // The folder exists before the test body runs, but history.json does not, so a test starts
  // without a list.
  void SetUp() override { fs::create_directories(folder_); }
  // Places the audio by file_name inside the test folder, because the path from make_take leads
  // elsewhere.
  void put_file(const VoiceLabTake& take, const std::string& bytes = "audio") {
    testing::write_file(folder_ / take.file_name, bytes);
  }
  std::string list_text() { return testing::read_file(folder_ / "history.json"); }

  // Must stay above folder_: members are initialised in declaration order and folder_ calls
  // env_.root().
  testing::TempEnv env_;
  fs::path folder_ = env_.root() / "lab";
};

TEST_F(TakesTest, ListFileIsIndentedWithTheWritersNumberForms) {
  // The whole text is compared, so key order, indentation and number forms are all fixed here. The
  // double 1.7e12 keeps its ".0", and the float 0.8f appears as 0.8, not as the longer digits it
  // has once widened to double. An unset tone is written as null, while an unset name leaves no
  // key at all.
  ASSERT_TRUE(save_voice_lab_takes(folder_, {make_take("take-1700000000000-0")}));
  EXPECT_EQ(list_text(), R"([
  {
    "id": "take-1700000000000-0",
    "created_at": 1700000000000.0,
    "text": "Hello there.",
    "voice": "Adrian",
    "language": "en",
    "tone": null,
    "speed": 0.8,
    "format": {
      "container": "mp3",
      "sample_rate": 44100,
      "kbps": 192
    },
    "seconds": 2.5,
    "path": "/old/place/take-1700000000000-0.mp3",
    "file_name": "take-1700000000000-0.mp3"
  }
])");
  // An empty list replaces the old text with "[]" instead of removing the file, and the temporary
  // file beside it is gone after the save.
  ASSERT_TRUE(save_voice_lab_takes(folder_, {}));
  EXPECT_EQ(list_text(), "[]");
  EXPECT_FALSE(fs::exists(folder_ / "history.json.tmp"));
}

TEST_F(TakesTest, PathsAreRebuiltFromTheFolderOnReading) {
  ASSERT_TRUE(save_voice_lab_takes(folder_, {make_take("take-1-0"), make_take("take-2-1", "wav")}));
  const fs::path moved = env_.root() / "moved";
  // After this move the stored path and the folder used for saving are both out of date, so only
  // the folder handed to the load together with file_name can give the expected paths.
  fs::rename(folder_, moved);
  const auto takes = load_voice_lab_takes(moved);
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[0].path, (moved / "take-1-0.mp3").string());
  EXPECT_EQ(takes[1].path, (moved / "take-2-1.wav").string());
  EXPECT_FLOAT_EQ(takes[0].speed, 0.8f);
}

TEST_F(TakesTest, MissingOptionalKeysReadAsNullAndMissingRequiredOnesEmptyTheList) {
  // Leaves out tone, name and kbps, the keys that may be absent. Its stored path is just "p",
  // which does no harm because reading rebuilds it.
  const std::string entry = R"({"id":"take-1-0","created_at":1.0,"text":"t","voice":"v","language":"en",
      "speed":1.0,"format":{"container":"wav","sample_rate":24000},"seconds":1.0,"path":"p","file_name":"take-1-0.wav"})";
  // White space after the closing bracket is accepted, in contrast to the "] x" case below.
  testing::write_file(folder_ / "history.json", "[" + entry + "]  \n");
  auto takes = load_voice_lab_takes(folder_);
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].tone, std::nullopt);
  EXPECT_EQ(takes[0].format.kbps, std::nullopt);

  std::string without_seconds = entry;
  // The 14 characters are the key, its value and the comma after it, so the text stays well-formed
  // JSON and the missing key is the sole reason for refusal.
  without_seconds.erase(without_seconds.find(R"("seconds":1.0,)"), 14);
  // One text for each way to fail: a required key missing, text after the array, an object in
  // place of an array, and an array cut short. One bad entry empties the whole list, yet the file
  // must keep its bytes, since a read that rewrote it would destroy what might still be recovered.
  for (const std::string& text : {"[" + without_seconds + "]", "[" + entry + "] x", std::string("{}"), std::string("[")}) {
    testing::write_file(folder_ / "history.json", text);
    EXPECT_TRUE(load_voice_lab_takes(folder_).empty()) << text;
    EXPECT_EQ(list_text(), text) << "left untouched";
  }
  // A folder that does not exist also reads as an empty list, not as an error.
  EXPECT_TRUE(load_voice_lab_takes(env_.root() / "nowhere").empty());
}

TEST_F(TakesTest, TheTwoHundredCapDeletesTheOldestFile) {
  std::vector<VoiceLabTake> takes;
  // Counts down so that the list is newest first: take-200-0 at the front and take-1-0, the
  // oldest, at the back. With 200 entries it is exactly at the cap.
  for (int i = 200; i >= 1; --i) takes.push_back(make_take("take-" + std::to_string(i) + "-0"));
  for (const auto& t : takes) put_file(t);
  ASSERT_TRUE(save_voice_lab_takes(folder_, takes));

  const auto newest = make_take("take-201-0");
  put_file(newest);
  // Entry 201 goes to the front and pushes take-1-0 off the end. Entries 201 down to 2 remain,
  // which is 200 again, and the audio of the dropped entry is deleted with it.
  ASSERT_TRUE(add_voice_lab_take(folder_, newest));
  const auto kept = load_voice_lab_takes(folder_);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front().id, "take-201-0");
  EXPECT_EQ(kept.back().id, "take-2-0");
  EXPECT_FALSE(fs::exists(folder_ / "take-1-0.mp3")) << "the oldest take's file";
  EXPECT_TRUE(fs::exists(folder_ / "take-2-0.mp3"));
}

TEST_F(TakesTest, IdForms) {
  struct Case { std::string id; bool valid; };
  // The length limit lies between 64 and 65 characters. The run of 64 letters shows that an id
  // needs neither the "take-" prefix nor digits, while upper case, underscore, slash and dot are
  // refused.
  const Case cases[] = {{"take-1-0", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
                        {"Take-1-0", false}, {"take_1", false}, {"", false}, {"take/1", false}, {"take.1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_take_id(c.id), c.valid) << c.id;
    if (!c.valid) {
      // Refused before the list is read: a folder that cannot be read changes nothing.
      EXPECT_EQ(delete_voice_lab_take(env_.root() / "nowhere", c.id), std::unexpected(std::string("bad_request")));
      // The destination is absolute, so the malformed id is what earns bad_request here.
      EXPECT_EQ(export_voice_lab_take(env_.root() / "nowhere", c.id, "/tmp/x"),
                std::unexpected(std::string("bad_request")));
    }
  }
  // A well-formed id without a list: nothing to delete.
  EXPECT_TRUE(delete_voice_lab_take(folder_, "take-9-9"));
  // Deleting an unknown id succeeds without creating a list file.
  EXPECT_FALSE(fs::exists(folder_ / "history.json"));
}

TEST_F(TakesTest, DeleteRemovesTheEntryAndItsFile) {
  // The take to be deleted sits in the middle and has another extension, so the test shows that
  // both neighbours keep their order and that the file is found by its recorded name.
  const auto a = make_take("take-1-0"), b = make_take("take-2-0", "flac"), c = make_take("take-3-0");
  for (const auto& t : {a, b, c}) put_file(t);
  ASSERT_TRUE(save_voice_lab_takes(folder_, {a, b, c}));
  ASSERT_TRUE(delete_voice_lab_take(folder_, "take-2-0"));
  const auto left = load_voice_lab_takes(folder_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "take-1-0");
  EXPECT_EQ(left[1].id, "take-3-0");
  EXPECT_FALSE(fs::exists(folder_ / "take-2-0.flac"));
  // A take whose file is already gone still leaves the list.
  fs::remove(folder_ / "take-3-0.mp3");
  ASSERT_TRUE(delete_voice_lab_take(folder_, "take-3-0"));
  EXPECT_EQ(load_voice_lab_takes(folder_).size(), 1u);
}

TEST_F(TakesTest, ExportCopiesAndRefusesWhatItMustNotTouch) {
  const auto take = make_take("take-1-0");
  put_file(take, "the take's audio");
  ASSERT_TRUE(save_voice_lab_takes(folder_, {take}));
  const fs::path out = env_.root() / "out";
  fs::create_directories(out);

  // These two calls fix the order of the checks. With the same relative destination, a listed take
  // gives bad_request and an unlisted one gives missing, so the list is searched before the
  // destination is judged.
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", "relative.mp3"), std::unexpected(std::string("bad_request")));
  EXPECT_EQ(export_voice_lab_take(folder_, "take-9-0", "relative.mp3"), std::unexpected(std::string("missing")));
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", ""), std::unexpected(std::string("bad_request")));

  testing::write_file(out / "chosen.mp3", "older file");
  // An ordinary file at the destination is overwritten, unlike the folder and the link further
  // down.
  ASSERT_TRUE(export_voice_lab_take(folder_, "take-1-0", (out / "chosen.mp3").string()));
  EXPECT_EQ(testing::read_file(out / "chosen.mp3"), "the take's audio") << "replaced";

  fs::create_directories(out / "folder.mp3");
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", (out / "folder.mp3").string()),
            std::unexpected(std::string("failed")));
  testing::write_file(out / "target.txt", "keep me");
  // A symbolic link is refused, not followed. Writing through it would change target.txt, which
  // the user did not choose, so its content is checked too.
  fs::create_symlink(out / "target.txt", out / "link.mp3");
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", (out / "link.mp3").string()),
            std::unexpected(std::string("failed")));
  EXPECT_EQ(testing::read_file(out / "target.txt"), "keep me");
  // The export does not create the destination's parent folder.
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", (out / "missing" / "x.mp3").string()),
            std::unexpected(std::string("failed")));

  // The entry is still listed but its audio is gone, so the code is failed; missing is kept for
  // ids that are not in the list.
  fs::remove(folder_ / "take-1-0.mp3");
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", (out / "again.mp3").string()),
            std::unexpected(std::string("failed")));
  // Looks through the folder after all the refusals above, so a temporary file left by a failed
  // export into it would show up here.
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << "no temporary file left";
  }
}

TEST_F(TakesTest, PlantedNamesOutsideTheFolderAreNeverTouched) {
  const fs::path outside = env_.root() / "precious.mp3";
  testing::write_file(outside, "precious");
  auto dotdot = make_take("take-1-0");
  // The ids are well-formed and only file_name is planted, once climbing out with ".." and once as
  // an absolute path. Joining an absolute path to the folder with the / operator would discard the
  // folder altogether.
  dotdot.file_name = "../precious.mp3";
  auto absolute = make_take("take-2-0");
  absolute.file_name = outside.string();
  ASSERT_TRUE(save_voice_lab_takes(folder_, {dotdot, absolute}));

  const fs::path copy = env_.root() / "copy.mp3";
  // The named file exists and can be read, so the refusal has to come from the form of the name.
  EXPECT_EQ(export_voice_lab_take(folder_, "take-1-0", copy.string()), std::unexpected(std::string("failed")));
  EXPECT_EQ(export_voice_lab_take(folder_, "take-2-0", copy.string()), std::unexpected(std::string("failed")));
  EXPECT_FALSE(fs::exists(copy));
  // Deleting still succeeds: the entry leaves the list, while the file it names outside the folder
  // stays.
  ASSERT_TRUE(delete_voice_lab_take(folder_, "take-1-0"));
  ASSERT_TRUE(delete_voice_lab_take(folder_, "take-2-0"));
  EXPECT_EQ(testing::read_file(outside), "precious");
  EXPECT_TRUE(load_voice_lab_takes(folder_).empty()) << "the entries themselves are gone";
}

TEST_F(TakesTest, FileNameForms) {
  struct Case { std::string name; bool take; };
  // Accepted names have two runs of digits, split by one hyphen, and an mp3, flac or wav ending.
  // The whole name has to match, so a path in front of it or behind it is refused, and so are an
  // empty run and a third number.
  const Case cases[] = {{"take-1-0.mp3", true}, {"take-1700000000000-12.flac", true}, {"take-1-0.wav", true},
                        {"take-1-0.ogg", false}, {"take--0.mp3", false}, {"take-1-.mp3", false},
                        {"take-1-0-2.mp3", false}, {"../take-1-0.mp3", false}, {"take-1-0.mp3/x", false},
                        {"history.json", false}, {"take-a-0.mp3", false}};
  for (const auto& c : cases) EXPECT_EQ(is_take_file_name(c.name), c.take) << c.name;
}

TEST_F(TakesTest, ConcurrentAddAndDeleteBothLand) {
  // Many rounds of one add racing one delete; without the shared lock one change gets lost.
  for (int round = 0; round < 40; ++round) {
    // Both ids carry the round number and differ in the last digit. The list grows by one take a
    // round to 40 at most after a round, far below the cap of 200, so a missing entry cannot be
    // blamed on the cap.
    const auto doomed = make_take("take-" + std::to_string(round) + "-1");
    put_file(doomed);
    ASSERT_TRUE(add_voice_lab_take(folder_, doomed));
    const auto fresh = make_take("take-" + std::to_string(round) + "-2");
    // Both threads capture locals of this round by reference, so they have to be joined before the
    // round ends.
    std::thread adder([&] { EXPECT_TRUE(add_voice_lab_take(folder_, fresh)); });
    std::thread deleter([&] { EXPECT_TRUE(delete_voice_lab_take(folder_, doomed.id)); });
    adder.join();
    deleter.join();
    const auto takes = load_voice_lab_takes(folder_);
    const auto has = [&](const std::string& id) {
      return std::any_of(takes.begin(), takes.end(), [&](const VoiceLabTake& t) { return t.id == id; });
    };
    ASSERT_TRUE(has(fresh.id)) << "round " << round << ": the add was lost";
    ASSERT_FALSE(has(doomed.id)) << "round " << round << ": the delete was lost";
  }
}

}  // namespace
}  // namespace orvalo::voice_lab

namespace orvalo::voice_lab {
namespace {

// Starts with two named-style takes in the list and no audio files, since renaming touches the
// list alone. Adding puts the later take in front, so second_ is at index 0 and first_ at index 1,
// which the tests rely on.
class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(add_voice_lab_take(folder_, first_));
    ASSERT_TRUE(add_voice_lab_take(folder_, second_));
  }
  std::string list_text() { return testing::read_file(folder_ / "history.json"); }

  testing::TempEnv env_;
  std::filesystem::path folder_ = env_.root() / "lab";
  // The members are built after folder_ and before SetUp adds them; both ids are well-formed and
  // unique.
  VoiceLabTake first_ = make_named_take("take-1700000000000-0"), second_ = make_named_take("take-1700000000001-1");

  static VoiceLabTake make_named_take(const std::string& id) {
    VoiceLabTake t;
    t.id = id;
    t.text = "Hello there.";
    t.voice = "Adrian";
    t.language = "en";
    t.speed = 1.0f;
    t.format = {narration::AudioContainer::Mp3, 24000, 128u};
    t.file_name = id + ".mp3";
    return t;
  }
};

TEST_F(RenameTest, ANameIsKeptTrimmedAndABlankNameTakesItAway) {
  EXPECT_FALSE(list_text().find("\"name\"") != std::string::npos) << "an unnamed take writes no name key";
  // The outer spaces go and the inner one stays. Renaming the take at index 1 also shows that a
  // rename does not move it to the front.
  ASSERT_TRUE(rename_voice_lab_take(folder_, first_.id, "  Warm intro  "));
  auto takes = load_voice_lab_takes(folder_);
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[0].id, second_.id) << "the order is kept";
  EXPECT_EQ(takes[0].name, std::nullopt);
  EXPECT_EQ(takes[1].name, std::optional<std::string>("Warm intro"));
  EXPECT_NE(list_text().find("\"name\": \"Warm intro\""), std::string::npos);

  // A name of nothing but white space is empty once trimmed, which clears the name and removes its
  // key from the file.
  ASSERT_TRUE(rename_voice_lab_take(folder_, first_.id, " \t "));
  EXPECT_EQ(load_voice_lab_takes(folder_)[1].name, std::nullopt);
  EXPECT_EQ(list_text().find("\"name\""), std::string::npos);
}

TEST_F(RenameTest, RefusedNamesAndIdsLeaveTheListAsItWas) {
  ASSERT_TRUE(rename_voice_lab_take(folder_, first_.id, "Kept"));
  const std::string before = list_text();
  struct Case { std::string id, name, code; };
  // The limit is 120 characters, so 121 are refused, as are a line break and a control character.
  // The last id is well-formed but not in the list, hence missing.
  const Case cases[] = {
      {"Take_1", "New", "bad_request"},
      {first_.id, std::string(121, 'n'), "bad_request"},
      {first_.id, "two\nlines", "bad_request"},
      {first_.id, "bell\x07", "bad_request"},
      {"take-1-1", "New", "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rename_voice_lab_take(folder_, c.id, c.name), std::unexpected(c.code)) << c.id << " / " << c.name;
  }
  // Compared as text, so even a rewrite that changed only the formatting would fail.
  EXPECT_EQ(list_text(), before);
  EXPECT_TRUE(rename_voice_lab_take(folder_, first_.id, std::string(40, 'n') + std::string(80, 'e')))
      << "120 characters pass";
  // The accented letter takes two bytes in UTF-8, which must not be mistaken for control
  // characters.
  EXPECT_TRUE(rename_voice_lab_take(folder_, first_.id, "Café, take two"));
  EXPECT_EQ(load_voice_lab_takes(folder_)[1].name, std::optional<std::string>("Café, take two"));
}

}  // namespace
}  // namespace orvalo::voice_lab
