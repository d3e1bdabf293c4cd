// Adding a speech model the user already has (a whisper.cpp file, a Parakeet or Moonshine folder)
// and the watch that lists models put into or taken out of the models folder while we run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

#include "managers/model/install.h"
#include "managers/model/manager.h"
#include "model/model_fakes.h"
#include "support/orvalo_instance.h"

namespace orvalo::managers::model {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::MemorySettings;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// The eleven hyper-parameters of whisper.cpp's base model, in file order.
struct WhisperHeader {
  // Slot 0 is n_vocab, slot 9 is n_mels and slot 10 is ftype; the header tests change these three
  // by index, so the order here must stay that of the file.
  std::int32_t values[11] = {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1};
  // Written low byte first, so the file begins with the bytes 6c 6d 67 67.
  std::uint32_t magic = 0x67676d6c;
  // Has to agree with slot 9 above. A test that changes n_mels changes this too, or the header
  // would be refused for the mismatch as well.
  std::int32_t filter_mels = 80;
  std::int32_t filter_fft = 201;
};

// Shifts the low byte out first, so the result is little-endian whatever the host is: 0x46554747
// becomes 47 47 55 46, which reads "GGUF". Signed values are cast to unsigned by the callers and
// keep their bit pattern.
void put_i32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A file whisper.cpp's header check accepts, `size` bytes long, its body a pattern that tells
// every offset apart (so a copy that drops or repeats a block is seen).
std::string whisper_bytes(std::size_t size, const WhisperHeader& h = {}) {
  // The fixed part takes 56 bytes: 4 for the magic, 44 for the eleven values and 8 for the two
  // filter dimensions. A size of 64 therefore leaves 8 bytes of pattern. No real filter bank or
  // weights follow, so these bytes pass the header check but could not be used for transcription.
  std::string out;
  put_i32(out, h.magic);
  for (auto v : h.values) put_i32(out, static_cast<std::uint32_t>(v));
  put_i32(out, static_cast<std::uint32_t>(h.filter_mels));
  put_i32(out, static_cast<std::uint32_t>(h.filter_fft));
  while (out.size() < size) {
    const auto at = out.size();
    // Each byte depends on its offset alone. Two files made from the same header but with
    // different sizes are thus equal up to the end of the shorter one.
    out.push_back(static_cast<char>((at * 2654435761u) >> 13));
  }
  // Matters when size is below 56: the loop above does not run and the header itself is cut to the
  // length asked for.
  out.resize(size);
  return out;
}

// 1572864 + 12345 = 1585209 bytes. It is above the minimum size for a whisper file, and the odd
// remainder makes the last block of a copy a partial one for the usual power-of-two buffer sizes.
constexpr std::size_t kGoodSize = (3u << 20) / 2 + 12345;  // 1.5 MiB and a bit

// The contents are placeholders. Installing such a folder succeeds below, so the install check
// goes by file names and by files being present, regular and not empty, and does not parse the
// ONNX data. Tests make broken folders by calling this and then spoiling one file.
void write_parakeet(const fs::path& folder) {
  write_file(folder / "encoder-model.int8.onnx", "encoder");
  write_file(folder / "decoder_joint-model.int8.onnx", "decoder");
  write_file(folder / "nemo128.onnx", "preprocessor");
  write_file(folder / "vocab.txt", "<blk> 0\n");
}

// The counterpart for the streaming engine. The file names set the two kinds apart, and none of
// them occurs in both, so a folder written by one helper can't be taken for the other kind.
void write_moonshine(const fs::path& folder) {
  write_file(folder / "streaming_config.json", "{}");
  for (const char* name : {"frontend", "encoder", "adapter", "cross_kv", "decoder_kv"})
    write_file(folder / (std::string(name) + ".onnx"), name);
  write_file(folder / "tokenizer.bin", "tokens");
}

// Every name in `folder`, hidden ones included.
std::set<std::string> names_in(const fs::path& folder) {
  // Looks at one level and does not descend, but links and subfolders are listed by name like
  // files. The iterator throws if the folder does not exist, so tests call this on the models
  // folder after start().
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  // The manager's data lives under the temporary environment and outlasts the manager. A second
  // start() in the same test sees the models folder as the first one left it.
  fs::path data() const { return env.data_home() / "com.tesk.orvalo"; }
  fs::path models() const { return data() / "models"; }
  // Stands for the place the user's own files come from. It shares a root with the models folder,
  // which lets the watch tests move finished files across with a plain rename.
  fs::path outside() const { return env.root() / "downloads"; }

  // Returns null after recording a failure when creation fails, which is why the tests assert the
  // pointer before using it. The emitter and settings are those of the fixture, so events recorded
  // before a restart are still there after it.
  std::shared_ptr<ModelManager> start(std::optional<std::uint64_t> free = std::nullopt) {
    ModelManagerOptions o{.emitter = emitter, .settings = settings, .app_data_dir = data(),
                          .resource_dir = env.root() / "bundle", .download_base_url = "http://127.0.0.1:9"};
    // Reports the same fixed number for whatever path is asked about. Without an argument the
    // option is left as it is by default.
    if (free) o.free_space = [free](const fs::path&) { return free; };
    // A short quiet time keeps the watch tests quick; their ten-second waits are upper limits and
    // end as soon as the condition holds.
    o.folder_watch.quiet = std::chrono::milliseconds(50);
    auto m = ModelManager::create(std::move(o));
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : nullptr;
  }

  // Searches the full list rather than asking for one id, so it checks what a caller showing all
  // models would get.
  static bool listed(const ModelManager& m, const std::string& id) {
    for (const auto& info : m.get_available_models())
      if (info.id == id) return true;
    return false;
  }
  // Expects payloads that are plain JSON strings, here model ids; get throws for any other JSON
  // type, which fails the test.
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : emitter->named(event)) out.push_back(e.payload.get<std::string>());
    return out;
  }

  // Declared first and so destroyed last, after the emitter and the settings.
  TempEnv env;
  std::shared_ptr<testing::RecordingEmitter> emitter = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
};

TEST(WhisperHeader, OnlyAHeaderWhisperCppLoadsIsTaken) {
  struct Case {
    const char* what;
    std::string bytes;
    // The file size is passed apart from the bytes, so 64 bytes can stand for the start of a 1.5
    // MiB file and the size limits can be tried without building large strings.
    std::uint64_t size;
    const char* problem;  // nullptr: accepted
  };
  WhisperHeader bad_magic;
  bad_magic.magic = 0x46554747;  // "GGUF"
  WhisperHeader no_vocab;
  no_vocab.values[0] = 0;
  WhisperHeader odd_mels;
  odd_mels.values[9] = 81;
  // Changed together with n_mels, so that the two agree and the refusal is about the value 81
  // itself.
  odd_mels.filter_mels = 81;
  WhisperHeader bad_type;
  // Read like the 2008 below: thousands give the quantisation version and the rest the type, so
  // this is version 2 with type 41, which is not a known one.
  bad_type.values[10] = 2041;
  WhisperHeader filters_differ;
  // The opposite of the 81 case: n_mels stays at 80 and the filter bank alone claims 128, so each
  // number is acceptable but the pair is not.
  filters_differ.filter_mels = 128;
  WhisperHeader large_v3;
  large_v3.values[9] = 128;
  large_v3.filter_mels = 128;
  large_v3.values[10] = 2008;  // quantisation version 2, q5_0-like type
  // The two size cases test separate limits. A bank of 80 x 201 floats takes 64320 bytes, so with
  // the 56 before it a file needs 64376 bytes to get past its filters. 20000 ends inside them;
  // 900000 gets past them but is still too small for the weights.
  const Case cases[] = {
      {"base", whisper_bytes(64), kGoodSize, nullptr},
      {"large-v3 layout", whisper_bytes(64, large_v3), kGoodSize, nullptr},
      {"three bytes", "ggm", 3, "too short"},
      {"GGUF", whisper_bytes(64, bad_magic), kGoodSize, "does not start with the ggml magic"},
      {"cut header", whisper_bytes(64).substr(0, 30), 30, "ends inside its header"},
      {"no vocabulary", whisper_bytes(64, no_vocab), kGoodSize, "(n_vocab = 0)"},
      {"81 mels", whisper_bytes(64, odd_mels), kGoodSize, "(n_mels = 81)"},
      {"unknown type", whisper_bytes(64, bad_type), kGoodSize, "(ftype = 2041)"},
      {"filters differ", whisper_bytes(64, filters_differ), kGoodSize, "mel filter bank (128 x 201)"},
      {"ends in filters", whisper_bytes(64), 20'000, "ends inside its mel filter bank"},
      {"too small", whisper_bytes(64), 900'000, "too small to hold a model's weights"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto problem = whisper_header_problem(c.bytes, c.size);
    if (!c.problem) {
      EXPECT_FALSE(problem.has_value()) << *problem;
    } else {
      ASSERT_TRUE(problem.has_value());
      // The expected text is a fragment, so wording around it may change, but the field name and
      // value in brackets must stay in the message.
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST_F(InstallTest, WhatIsNoModelIsRefusedWithASentenceAndNothingIsCopied) {
  auto m = start();
  ASSERT_TRUE(m);
  fs::create_directories(outside());
  write_file(outside() / "notes.bin", "just some notes, not a model at all, long enough to have a header");
  WhisperHeader bad;
  bad.values[9] = 81;
  // Keeps the filter bank in step with n_mels, so odd.bin is refused for its header values and not
  // for a mismatch.
  bad.filter_mels = 81;
  write_file(outside() / "odd.bin", whisper_bytes(kGoodSize, bad));
  // Past the end of the filter bank at 64376 bytes, so it is the minimum size for weights that
  // refuses this file.
  write_file(outside() / "tiny.bin", whisper_bytes(200'000));
  // A blocking open for reading on a pipe without a writer waits for one. Code that opened this
  // path before looking at its type would hang here.
  ASSERT_EQ(::mkfifo((outside() / "pipe.bin").c_str(), 0600), 0);
  write_parakeet(outside() / "no-vocab");
  // With one file gone the folder must still be recognised as Parakeet, since the answer has to
  // name the file that is missing.
  fs::remove(outside() / "no-vocab" / "vocab.txt");
  write_moonshine(outside() / "no-tokenizer");
  fs::remove(outside() / "no-tokenizer" / "tokenizer.bin");
  write_parakeet(outside() / "empty-vocab");
  write_file(outside() / "empty-vocab" / "vocab.txt", "");
  // A needed file that is a link out of the folder is not followed.
  write_parakeet(outside() / "linked");
  fs::remove(outside() / "linked" / "vocab.txt");
  // Holds the same text as a good vocab.txt, so the refusal of the linked folder can come only
  // from the link and not from the contents.
  write_file(outside() / "secret.txt", "<blk> 0\n");
  fs::create_symlink(outside() / "secret.txt", outside() / "linked" / "vocab.txt");
  fs::create_directories(outside() / "empty");
  // Larger than 8 GiB: a sparse file, so the test writes only its header.
  {
    const auto huge = outside() / "huge.bin";
    write_file(huge, whisper_bytes(4096));
    // One byte over the limit. The header in front is a good one, so size is the one thing wrong
    // with this file.
    fs::resize_file(huge, kMaxInstallBytes + 1);
  }
  // Taken after start(), so whatever the manager itself creates in the folder is part of the
  // picture and a leftover temporary would show as a difference.
  const auto before = names_in(models());
  const auto listed_before = m->get_available_models().size();

  struct Case {
    fs::path path;
    const char* answer;
  };
  const Case cases[] = {
      {"", "No model file or folder was given"},
      {"relative/ggml-base.bin", "The model path must be absolute: relative/ggml-base.bin"},
      {outside() / "missing.bin", "There is no file or folder at "},
      {outside() / "pipe.bin", "pipe.bin is not a regular file or folder"},
      {"/dev/null", "/dev/null is not a regular file or folder"},
      {outside() / "notes.bin", "notes.bin is not a whisper.cpp model: it does not start with the ggml magic"},
      {outside() / "odd.bin", "odd.bin is not a whisper.cpp model: its header is not one whisper.cpp can load"},
      {outside() / "tiny.bin", "tiny.bin is not a whisper.cpp model: at 200000 bytes it is too small"},
      {outside() / "huge.bin", "huge.bin is larger than 8 GiB"},
      {outside() / "no-vocab", "no-vocab is not a Parakeet model folder: vocab.txt is missing"},
      {outside() / "no-tokenizer", "no-tokenizer is not a Moonshine model folder: tokenizer.bin is missing"},
      {outside() / "empty-vocab", "empty-vocab is not a usable Parakeet model folder: vocab.txt is empty"},
      {outside() / "linked", "linked is not a usable Parakeet model folder: vocab.txt is a link or not a regular file"},
      {outside() / "empty", "empty is not a Parakeet or Moonshine model folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto added = m->install_model_from_path(c.path);
    ASSERT_FALSE(added.has_value());
    EXPECT_NE(added.error().find(c.answer), std::string::npos) << added.error();
  }
  // Checked once after all the cases: a leftover from any of them would still be there.
  EXPECT_EQ(names_in(models()), before) << "a refusal leaves the models folder as it was";
  EXPECT_EQ(m->get_available_models().size(), listed_before);
  EXPECT_EQ(emitter->count(kDownloadComplete), 0u);
}

TEST_F(InstallTest, AWhisperFileIsCopiedWholeAndListedAsACustomModel) {
  auto m = start();
  ASSERT_TRUE(m);
  const std::string bytes = whisper_bytes(kGoodSize);
  write_file(outside() / "ggml-base.en.bin", bytes);

  auto added = m->install_model_from_path(outside() / "ggml-base.en.bin");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->id, "ggml-base.en");
  // The name shown comes from the id: the dash becomes a space and each word gets a capital, while
  // the dot in "base.en" is kept.
  EXPECT_EQ(added->name, "Ggml Base.en");
  EXPECT_EQ(added->filename, "ggml-base.en.bin");
  EXPECT_TRUE(added->is_custom);
  EXPECT_TRUE(added->is_downloaded);
  EXPECT_FALSE(added->is_directory);
  EXPECT_EQ(added->engine_type, EngineType::Whisper);
  // 1585209 bytes are about 1.51 MiB, and the fraction is dropped.
  EXPECT_EQ(added->size_mb, 1u);
  EXPECT_FALSE(added->url.has_value());

  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1.5 MiB binary strings on a
  // failure.
  EXPECT_TRUE(read_file(models() / "ggml-base.en.bin") == bytes) << "the copy is whole";
  EXPECT_TRUE(read_file(outside() / "ggml-base.en.bin") == bytes) << "the user's file is left as it was";
  EXPECT_TRUE(listed(*m, "ggml-base.en"));
  EXPECT_EQ(payloads(kDownloadComplete), std::vector<std::string>{"ggml-base.en"});
  for (const auto& name : names_in(models())) EXPECT_FALSE(name.starts_with('.')) << "temporary left: " << name;

  // The next start finds it as a custom model of its own.
  m.reset();
  auto again = start();
  auto info = again->get_model_info("ggml-base.en");
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->is_custom);
  EXPECT_TRUE(info->is_downloaded);
}

TEST_F(InstallTest, ATakenNameGivesTheNextFreeOneAndKeepsTheFileThere) {
  auto m = start();
  ASSERT_TRUE(m);
  // One byte shorter than the file added below. The bytes are otherwise the same, so it is the
  // length that tells the two apart in the comparisons.
  const std::string theirs = whisper_bytes(kGoodSize + 1);
  write_file(models() / "voice.bin", theirs);  // a custom model already there (not yet listed)
  m->sync_with_folder();
  ASSERT_TRUE(m->get_model_info("voice"));
  const std::string mine = whisper_bytes(kGoodSize + 2);
  write_file(outside() / "voice.bin", mine);
  write_file(outside() / "ggml-small.bin", mine);

  struct Case {
    fs::path source;
    const char* id;
    const char* file;
  };
  // The order counts, as each install leaves its file behind: the first takes voice-2, so the
  // second has to move on to voice-3.
  const Case cases[] = {
      {outside() / "voice.bin", "voice-2", "voice-2.bin"},
      {outside() / "voice.bin", "voice-3", "voice-3.bin"},
      // The built-in Whisper Small's file name is never a custom model's.
      {outside() / "ggml-small.bin", "ggml-small-2", "ggml-small-2.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto added = m->install_model_from_path(c.source);
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(added->id, c.id);
    EXPECT_EQ(added->filename, c.file);
    EXPECT_TRUE(added->is_custom);
    EXPECT_TRUE(read_file(models() / c.file) == mine) << c.file << " holds the added model";
  }
  EXPECT_TRUE(read_file(models() / "voice.bin") == theirs) << "the file that had the name is intact";
  // The copy went to ggml-small-2.bin, so the built-in model must not appear as downloaded because
  // of it.
  EXPECT_FALSE(m->get_model_info("small")->is_downloaded);
}

TEST_F(InstallTest, ModelFoldersAreCopiedWithTheirRegularFilesOnly) {
  auto m = start();
  ASSERT_TRUE(m);
  write_parakeet(outside() / "parakeet-custom");
  write_file(outside() / "private.txt", "not for the models folder");
  // An extra file that is a link is skipped and the install goes on, whereas a link in place of a
  // needed file has the whole folder refused.
  fs::create_symlink(outside() / "private.txt", outside() / "parakeet-custom" / "notes.txt");
  fs::create_directories(outside() / "parakeet-custom" / "extra");
  write_moonshine(outside() / "moon");

  auto parakeet = m->install_model_from_path(outside() / "parakeet-custom");
  ASSERT_TRUE(parakeet.has_value()) << parakeet.error();
  EXPECT_EQ(parakeet->id, "parakeet-custom");
  EXPECT_EQ(parakeet->engine_type, EngineType::Parakeet);
  EXPECT_TRUE(parakeet->is_directory);
  EXPECT_TRUE(parakeet->is_custom);
  EXPECT_EQ(names_in(models() / "parakeet-custom"),
            (std::set<std::string>{"decoder_joint-model.int8.onnx", "encoder-model.int8.onnx", "nemo128.onnx",
                                   "vocab.txt"}))
      << "the link and the subfolder stay behind";
  EXPECT_EQ(read_file(models() / "parakeet-custom" / "vocab.txt"), "<blk> 0\n");

  auto moon = m->install_model_from_path(outside() / "moon");
  ASSERT_TRUE(moon.has_value()) << moon.error();
  EXPECT_EQ(moon->engine_type, EngineType::MoonshineStreaming);
  EXPECT_EQ(read_file(models() / "moon" / "tokenizer.bin"), "tokens");
  EXPECT_TRUE(listed(*m, "parakeet-custom"));
  EXPECT_TRUE(listed(*m, "moon"));

  // Found again at the next start, with its engine.
  m.reset();
  auto again = start();
  ASSERT_TRUE(again->get_model_info("moon"));
  EXPECT_EQ(again->get_model_info("moon")->engine_type, EngineType::MoonshineStreaming);
  EXPECT_EQ(again->get_model_info("parakeet-custom")->engine_type, EngineType::Parakeet);

  // Deleting a custom folder model removes the folder and the entry.
  ASSERT_TRUE(again->delete_model("moon").has_value());
  EXPECT_FALSE(fs::exists(models() / "moon"));
  EXPECT_FALSE(again->get_model_info("moon"));
}

TEST_F(InstallTest, TooLittleFreeSpaceIsRefusedBeforeCopying) {
  // 32 MiB is far more than the 1.5 MiB file needs, so the refusal comes from the reserve that is
  // asked for on top of it.
  auto m = start(/*free=*/std::uint64_t{32} << 20);
  ASSERT_TRUE(m);
  write_file(outside() / "ggml-base.bin", whisper_bytes(kGoodSize));
  const auto before = names_in(models());
  auto added = m->install_model_from_path(outside() / "ggml-base.bin");
  ASSERT_FALSE(added.has_value());
  // The 65 is the file's 1.5 MB plus a margin of 64, rounded down. Changing the margin or the
  // rounding changes this sentence.
  EXPECT_EQ(added.error(), "Not enough free disk space to add ggml-base.bin: it needs 65 MB and 32 MB are free");
  EXPECT_EQ(names_in(models()), before);
}

TEST_F(InstallTest, AFileInTheModelsFolderItselfIsNotAddedTwice) {
  auto m = start();
  ASSERT_TRUE(m);
  // Written after start() and not synced, so it is not in the catalogue yet; the refusal must come
  // from where the file lies.
  write_file(models() / "mine.bin", whisper_bytes(kGoodSize));
  auto added = m->install_model_from_path(models() / "mine.bin");
  ASSERT_FALSE(added.has_value());
  EXPECT_NE(added.error().find("is in the models folder already"), std::string::npos) << added.error();
}

TEST_F(InstallTest, SyncAddsSettledNamesOnlyAndLetsRemovedModelsGo) {
  auto m = start();
  ASSERT_TRUE(m);
  write_file(models() / "settled.bin", whisper_bytes(kGoodSize));
  write_file(models() / "growing.bin", whisper_bytes(kGoodSize));
  write_file(models() / "ggml-small.bin", whisper_bytes(kGoodSize));
  write_file(models() / "half.bin.partial", whisper_bytes(kGoodSize));
  write_moonshine(models() / "moon");

  // The argument names entries that are still changing and must be passed over in this round.
  // Everything else in the folder is taken as settled.
  m->sync_with_folder({"growing.bin"});
  EXPECT_TRUE(m->get_model_info("settled"));
  EXPECT_FALSE(m->get_model_info("growing")) << "still being written";
  EXPECT_FALSE(m->get_model_info("half.bin")) << "a download's partial file is never a model";
  // Its id is "small", not the file's stem "ggml-small": a built-in file name leads to the
  // existing entry and adds no custom one.
  EXPECT_TRUE(m->get_model_info("small")->is_downloaded) << "a built-in model's file counts as it";
  ASSERT_TRUE(m->get_model_info("moon"));
  EXPECT_EQ(m->get_model_info("moon")->engine_type, EngineType::MoonshineStreaming);
  std::vector<std::string> arrived = payloads(kDownloadComplete);
  // Sorted because the order in which a directory lists its entries is not specified.
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"moon", "settled", "small"}));

  m->sync_with_folder();
  EXPECT_TRUE(m->get_model_info("growing"));
  // Three arrivals from the first sync plus "growing". The models already listed are not announced
  // a second time.
  EXPECT_EQ(emitter->count(kDownloadComplete), 4u) << "each arrival is announced once";

  fs::remove(models() / "settled.bin");
  fs::remove(models() / "ggml-small.bin");
  fs::remove_all(models() / "moon");
  m->sync_with_folder();
  EXPECT_FALSE(m->get_model_info("settled")) << "a custom model that went away leaves the catalogue";
  EXPECT_FALSE(m->get_model_info("moon"));
  EXPECT_FALSE(m->get_model_info("small")->is_downloaded) << "a built-in one stays, not downloaded";
  std::vector<std::string> gone = payloads(kModelDeleted);
  std::sort(gone.begin(), gone.end());
  // "growing" is still on disk and so absent here. The built-in model is reported as deleted too,
  // although its entry stays.
  EXPECT_EQ(gone, (std::vector<std::string>{"moon", "settled", "small"}));
}

TEST_F(InstallTest, TheWatchListsAModelDroppedIntoTheFolderAndForgetsARemovedOne) {
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->start_folder_watch().has_value());
  write_file(outside() / "dropped.bin", whisper_bytes(kGoodSize));
  // A rename within one file system puts the finished file in place in one step, so the watch
  // can't meet it half written.
  fs::rename(outside() / "dropped.bin", models() / "dropped.bin");
  write_parakeet(outside() / "parakeet-mine");
  // The folder arrives with its four files already inside; no file is created in the models folder
  // itself.
  fs::rename(outside() / "parakeet-mine", models() / "parakeet-mine");

  EXPECT_TRUE(eventually([&] { return listed(*m, "dropped") && listed(*m, "parakeet-mine"); },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(m->get_model_info("dropped")->is_custom);
  EXPECT_EQ(m->get_model_info("parakeet-mine")->engine_type, EngineType::Parakeet);
  // Waited for separately, as a model can be listed a moment before its announcement is made.
  EXPECT_TRUE(eventually([&] { return emitter->count(kDownloadComplete) == 2; }, std::chrono::seconds(10)));

  fs::remove(models() / "dropped.bin");
  EXPECT_TRUE(eventually([&] { return !m->get_model_info("dropped"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return payloads(kModelDeleted) == std::vector<std::string>{"dropped"}; },
                         std::chrono::seconds(10)));
  m->stop_folder_watch();
}

TEST_F(InstallTest, TheWatchWaitsUntilACopyIsClosed) {
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->start_folder_watch().has_value());
  // A copy under way: written and still open.
  const std::string bytes = whisper_bytes(kGoodSize);
  const int fd = ::open((models() / "copying.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // A model dropped afterwards shows that the watch has looked at the folder since.
  write_file(outside() / "marker.bin", whisper_bytes(kGoodSize));
  fs::rename(outside() / "marker.bin", models() / "marker.bin");
  ASSERT_TRUE(eventually([&] { return listed(*m, "marker"); }, std::chrono::seconds(10)));
  // All the bytes are written and the header is good, so a check of the contents alone would
  // accept this file. It is the open descriptor that has to hold it back.
  EXPECT_FALSE(m->get_model_info("copying")) << "a file still open for writing is not listed";

  ::close(fd);
  // Nothing more is written after the close, so the close itself must be enough to get the file
  // listed.
  EXPECT_TRUE(eventually([&] { return listed(*m, "copying"); }, std::chrono::seconds(10)));
  m->stop_folder_watch();
}

TEST_F(InstallTest, AnInstallIsAnnouncedOnceEvenWithTheWatchRunning) {
  auto m = start();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->start_folder_watch().has_value());
  write_file(outside() / "ggml-tiny.bin", whisper_bytes(kGoodSize));
  auto added = m->install_model_from_path(outside() / "ggml-tiny.bin");
  ASSERT_TRUE(added.has_value()) << added.error();
  // A second model dropped in afterwards proves the watch has seen the folder since the install.
  write_file(outside() / "later.bin", whisper_bytes(kGoodSize));
  fs::rename(outside() / "later.bin", models() / "later.bin");
  ASSERT_TRUE(eventually([&] { return listed(*m, "later"); }, std::chrono::seconds(10)));
  // The watch lists a model before it announces it: wait for the second announcement.
  EXPECT_TRUE(eventually([&] { return payloads(kDownloadComplete).size() >= 2; }, std::chrono::seconds(10)));
  // The wait above accepts two or more, so a repeated announcement does not stall it but shows up
  // here as an extra entry. The order is fixed because the install had returned before the second
  // file was moved in.
  EXPECT_EQ(payloads(kDownloadComplete), (std::vector<std::string>{"ggml-tiny", "later"}));
  m->stop_folder_watch();
}

TEST(TemporaryModelNames, DownloadsAndAtomicWritesAreNeverReported) {
  // Covers a leading dot, the endings .partial and .extracting, .chunk with a number, a .tmp part
  // followed by numbers, and the empty name.
  for (const char* name : {".hidden.bin", "x.bin.partial", "parakeet.extracting", "ggml-small.bin.chunk3",
                           "voice.bin.tmp.123.4", ""})
    EXPECT_TRUE(is_temporary_model_name(name)) << name;
  // Near misses that must stay visible: "x.chunky" has letters and no number after .chunk, and the
  // Parakeet folder has a dot inside its version number.
  for (const char* name : {"ggml-small.bin", "parakeet-tdt-0.6b-v3-int8", "x.chunky", "voice.bin"})
    EXPECT_FALSE(is_temporary_model_name(name)) << name;
}

}  // namespace
}  // namespace orvalo::managers::model
