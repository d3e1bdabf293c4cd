// The on-device voice in the application's data folder: voice choice, the installed test, the
// engine slot (preload, one load, voice switch, unload), the GPU memo and the texts callers get.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_auth/endpoints.h"
#include "kokoro/kokoro.h"
#include "kokoro/kokoro_fixture.h"
#include "kokoro/wav.h"
#include "logging/log.h"
#include "settings/store.h"
#include "support/joined_threads.h"
#include "support/temp_env.h"

namespace orvalo::kokoro::test {
namespace {

class KokoroModels : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    reset_gpu_state_for_tests();
    drop_kokoro_engine();
    host_.settings = &settings_;
    host_.version = "9.8.7";
    host_.engine = fixture_options(env_.root());
    // Preloads and syntheses run on threads the fixture joins: none may outlive the host and the
    // model folder it reads.
    host_.spawn_blocking = tasks_.spawner();
    // The engine folder is derived from the environment of the TempEnv.
    auto dir = kokoro_model_dir(host_);
    ASSERT_TRUE(dir) << dir.error();
    folder_.dir = *dir;
  }
  void TearDown() override {
    tasks_.join();
    drop_kokoro_engine();
    reset_gpu_state_for_tests();
    settings::reset_stores_for_tests();
  }

  std::vector<float> samples_of(const tts::SpeechAudio& speech) {
    std::vector<float> out((speech.audio.size() - 44) / 4);
    std::memcpy(out.data(), speech.audio.data() + 44, out.size() * 4);
    return out;
  }

  testing::TempEnv env_;
  FakeSettings settings_;
  KokoroHost host_;
  ModelFolder folder_;
  testing::JoinedThreads tasks_;
};

TEST_F(KokoroModels, TheSelectedVoiceIsAKnownIdElseTheDefault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bf_emma", "bf_emma"}, {"bm_lewis", "bm_lewis"}, {"xx_nobody", "af_heart"}, {"", "af_heart"}, {"BF_EMMA", "af_heart"}};
  for (const auto& [setting, voice] : cases) {
    settings_.value.local_voice = setting;
    EXPECT_EQ(kokoro_selected_voice(host_), voice) << setting;
  }
  settings_.value.tts_voice = "bf_emma";  // the cloud voice is never consulted
  settings_.value.local_voice = "zz";
  EXPECT_EQ(kokoro_selected_voice(host_), "af_heart");
  EXPECT_EQ(VOICES.front().id, "af_heart");
  EXPECT_EQ(VOICES.size(), 9u);
  auto config = cloud_auth::cloud_config();
  const auto saved = config;
  config.model_download_base = "http://127.0.0.1:9/";
  cloud_auth::set_cloud_config(config);
  EXPECT_EQ(kokoro_file_url("bf_emma.bin"), "http://127.0.0.1:9/orvalo/models/kokoro/bf_emma.bin");
  EXPECT_EQ(quantised_model().url, "http://127.0.0.1:9/orvalo/models/kokoro/model_uint8_ts.onnx");
  cloud_auth::set_cloud_config(saved);
}

TEST_F(KokoroModels, InstalledMeansAllFourFiles) {
  settings_.value.local_voice = "bf_emma";
  EXPECT_FALSE(kokoro_is_installed(host_));
  folder_.install();
  EXPECT_FALSE(kokoro_is_installed(host_));  // bf_emma.bin is missing
  folder_.put("pack_520_b.bin", "bf_emma.bin");
  EXPECT_TRUE(kokoro_is_installed(host_));
  for (const char* file : {"model_uint8_ts.onnx", "tokenizer.json", "af_heart.bin", "bf_emma.bin"}) {
    fs::rename(folder_.dir / file, folder_.dir / "aside");
    EXPECT_FALSE(kokoro_is_installed(host_)) << file;
    fs::rename(folder_.dir / "aside", folder_.dir / file);
  }
  auto no_home = host_;
  no_home.app_data_dir = [] { return std::expected<fs::path, std::string>(std::unexpected("no home folder")); };
  EXPECT_FALSE(kokoro_is_installed(no_home));
  auto not_installed = kokoro_synthesize(no_home, "ah");
  EXPECT_EQ(not_installed.error(), "kokoro-not-installed");
}

TEST_F(KokoroModels, PreloadThenSynthesisLoadsOnceAndAVoiceSwitchReloadsOnlyThePack) {
  folder_.install();
  folder_.put("pack_520_b.bin", "bf_emma.bin");
  logging::LogCapture log;
  kokoro_preload_if_installed(host_);
  tasks_.join();
  ASSERT_TRUE(log.contains("kokoro: engine preloaded in"));
  EXPECT_TRUE(log.contains("(overlapped with capture)"));

  auto first = kokoro_synthesize(host_, "ah ah ah");
  ASSERT_TRUE(first) << first.error();
  EXPECT_NEAR(mean(samples_of(*first)), 0.0008, 1e-5);
  EXPECT_FALSE(log.contains("kokoro: engine loaded in"));
  EXPECT_TRUE(log.contains("s of audio in "));
  EXPECT_TRUE(log.contains("x realtime, CPU), 3 words"));

  settings_.value.local_voice = "bf_emma";
  auto switched = kokoro_synthesize(host_, "ah ah ah");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_NEAR(mean(samples_of(*switched)), 0.2508, 1e-5);  // bf_emma's rows are 0.25 higher
  EXPECT_TRUE(log.contains("kokoro: switched voice to bf_emma"));
  std::size_t sessions = 0;
  for (const auto& r : log.records()) sessions += r.message.starts_with("kokoro: session using ") ? 1 : 0;
  EXPECT_EQ(sessions, 1u);

  // A second preload finds the engine in the slot and loads nothing.
  kokoro_preload_if_installed(host_);
  tasks_.join();
  EXPECT_EQ(KOKORO_ENGINE.lock().engine()->voice_id(), "bf_emma");
  sessions = 0;
  for (const auto& r : log.records()) sessions += r.message.starts_with("kokoro: session using ") ? 1 : 0;
  EXPECT_EQ(sessions, 1u);
}

TEST_F(KokoroModels, ASynthesisLoadsTheEngineItselfAndFilesRemovedUnderItAreNotInstalled) {
  folder_.install();
  logging::LogCapture log;
  auto speech = kokoro_synthesize(host_, "hello, world");
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_TRUE(log.contains("kokoro: engine loaded in"));
  EXPECT_TRUE(log.contains("ms (CPU)"));
  EXPECT_EQ(speech->marks.size(), 2u);
  EXPECT_EQ(speech->marks[0]["word"], "hello,");
  EXPECT_TRUE(speech->marks[0]["t0"].is_number_unsigned());
  fs::remove(folder_.dir / "tokenizer.json");
  auto gone = kokoro_synthesize(host_, "hello");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "kokoro-not-installed");
  EXPECT_TRUE(KOKORO_ENGINE.lock().engine().has_value());  // nothing unloaded it
  EXPECT_TRUE(drop_kokoro_engine());
  EXPECT_FALSE(drop_kokoro_engine());
}

TEST_F(KokoroModels, ATaskThatNeverRunsIsATaskFailure) {
  folder_.install();
  host_.spawn_blocking = [](std::function<void()>) {};  // the pool drops the task
  auto speech = kokoro_synthesize(host_, "ah");
  ASSERT_FALSE(speech);
  EXPECT_TRUE(speech.error().starts_with("On-device synthesis task failed: ")) << speech.error();
}

TEST_F(KokoroModels, ATaskThatNeverAnswersFailsAtItsDeadline) {
  folder_.install();
  std::vector<std::function<void()>> held;  // kept, never run: the promise stays unanswered
  host_.spawn_blocking = [&held](std::function<void()> task) { held.push_back(std::move(task)); };
  host_.synthesis_wait = std::chrono::milliseconds(200);
  auto speech = kokoro_synthesize(host_, std::string(40, 'a'));  // 200 ms and two seconds
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error(), "On-device synthesis task failed: no answer within 2 s");
  EXPECT_EQ(held.size(), 1u);
}

// The engine slot kept by a run that does not end: the caller gets its answer at its deadline,
// and the task on the pool stops waiting for the slot then too instead of holding its thread.
TEST_F(KokoroModels, ATaskKeptFromTheEngineGivesUpAtTheCallersDeadline) {
  folder_.install();
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  host_.spawn_blocking = [&](std::function<void()> task) {
    tasks_.start([&, task = std::move(task)] {
      task();
      std::lock_guard lock(mutex);
      ++ended;
      changed.notify_all();
    });
  };
  host_.synthesis_wait = std::chrono::seconds(1);
  std::optional<EngineSlot::Held> busy(KOKORO_ENGINE.lock());
  auto speech = kokoro_synthesize(host_, "ah");
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error(), "On-device synthesis task failed: no answer within 1 s");
  bool gave_up = false;
  {
    std::unique_lock lock(mutex);
    gave_up = changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended == 1; });
  }
  busy.reset();
  EXPECT_TRUE(gave_up) << "the task still waits for the engine";
  // With the slot free again the voice answers.
  auto again = kokoro_synthesize(host_, "ah");
  // The second task counts itself on this test's own lock and counter after it has answered: it
  // must be done before they go out of scope.
  bool second_ended = false;
  {
    std::unique_lock lock(mutex);
    second_ended = changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended == 2; });
  }
  ASSERT_TRUE(second_ended) << "the second task never ended";
  ASSERT_TRUE(again) << again.error();
  EXPECT_GT(again->audio.size(), 44u);
}

TEST_F(KokoroModels, BlankTextGivesAWavWithoutSamples) {
  folder_.install("renamed_output.onnx");  // would fail any run
  auto speech = kokoro_synthesize(host_, "  ");
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ(speech->audio.size(), 44u);
  EXPECT_EQ(speech->marks, nlohmann::json::array());
}

TEST_F(KokoroModels, CallersGetTheWrappedTexts) {
  struct Case {
    std::string model, tokenizer, pack, text, error;
  };
  const std::vector<Case> cases = {
      {"model.onnx", "tokenizer.json", "pack_1023.bin", "ah", "Could not load the on-device voice: voice pack is not a f32 array"},
      {"model.onnx", "tokenizer_no_model.json", "pack_520.bin", "ah",
       "Could not load the on-device voice: tokenizer.json has no model.vocab"},
      {"model.onnx", "tokenizer_two_char.json", "pack_520.bin", "ah",
       "Could not load the on-device voice: tokenizer.json vocab is empty"},
      {"renamed_output.onnx", "tokenizer.json", "pack_520.bin", "ah", "On-device synthesis failed: model returned no waveform output"},
      {"zero_durations.onnx", "tokenizer.json", "pack_520.bin", "ah",
       "On-device synthesis failed: model returned no durations — cannot time words"},
      {"int64_durations.onnx", "tokenizer.json", "pack_520.bin", "ah",
       "On-device synthesis failed: tensor element type Int64 where Float32 was expected"},
      {"model.onnx", "tokenizer.json", "pack_520.bin", "ah \xff ah",
       "On-device synthesis failed: phonemisation failed: InvalidUtf8 { offset: 3 }"},
  };
  for (const auto& c : cases) {
    drop_kokoro_engine();
    folder_.install(c.model, c.tokenizer, c.pack);
    auto speech = kokoro_synthesize(host_, c.text);
    ASSERT_FALSE(speech) << c.error;
    EXPECT_EQ(speech.error(), c.error);
  }
  // A pack of 100 rows styles runs of up to 99 ids: longer chunks are spoken in parts that fit it.
  drop_kokoro_engine();
  folder_.install("model.onnx", "tokenizer.json", "pack_100.bin");
  for (std::size_t n : {49u, 300u}) {
    auto spoken = kokoro_synthesize(host_, words(n));
    ASSERT_TRUE(spoken) << spoken.error();
    EXPECT_EQ(spoken->marks.size(), n);
  }
  // A pack too small for any run (three rows, while "ah" alone runs four ids).
  drop_kokoro_engine();
  folder_.install();
  testing::write_file(folder_.dir / "af_heart.bin", testing::read_file(kit("pack_100.bin")).substr(0, 3 * 256 * 4));
  auto unstyled = kokoro_synthesize(host_, "ah");
  ASSERT_FALSE(unstyled);
  EXPECT_EQ(unstyled.error(), "On-device synthesis failed: voice pack has no style row for 4 tokens");
  // The model declared for four ids: the runtime's own message, wrapped.
  drop_kokoro_engine();
  folder_.install("fixed_shape.onnx");
  auto fixed = kokoro_synthesize(host_, "ah ah");
  ASSERT_FALSE(fixed);
  EXPECT_TRUE(fixed.error().starts_with("On-device synthesis failed: ")) << fixed.error();
  EXPECT_NE(fixed.error().find("input_ids"), std::string::npos) << fixed.error();
  // A failed load leaves the slot empty; an input error leaves the engine in it.
  drop_kokoro_engine();
  folder_.install("model.onnx", "tokenizer.json", "pack_1023.bin");
  (void)kokoro_synthesize(host_, "ah");
  EXPECT_FALSE(KOKORO_ENGINE.lock().engine().has_value());
  folder_.install();
  auto input_error = kokoro_synthesize(host_, "ah \xff");
  ASSERT_FALSE(input_error);
  EXPECT_TRUE(KOKORO_ENGINE.lock().engine().has_value());
  // The voice pack of a newly chosen voice that cannot be read: the engine keeps its voice.
  folder_.put("pack_1023.bin", "bf_emma.bin");
  settings_.value.local_voice = "bf_emma";
  auto bad_pack = kokoro_synthesize(host_, "ah");
  ASSERT_FALSE(bad_pack);
  EXPECT_EQ(bad_pack.error(), "Could not load the on-device voice: voice pack is not a f32 array");
  EXPECT_EQ(KOKORO_ENGINE.lock().engine()->voice_id(), "af_heart");
}

TEST_F(KokoroModels, TheModelVariantFollowsTheGpuMemo) {
  struct Case {
    std::optional<std::string> memo;
    bool fp32_present;
    bool gpu_available;
    KokoroModelFile want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false, quantised_model()},
      {std::nullopt, true, false, quantised_model()},
      {std::nullopt, true, true, full_precision_gpu_model()},
      {"9.8.7", true, false, full_precision_cpu_model()},
      {"9.8.7", false, false, quantised_model()},
      {"9.8.7", true, true, full_precision_cpu_model()},
      {"9.8.6", true, true, full_precision_gpu_model()},
      {"9.8.6", true, false, quantised_model()},
  };
  const auto store_file = env_.data_home() / "com.tesk.orvalo" / "settings_store.json";
  for (const auto& c : cases) {
    settings::reset_stores_for_tests();
    reset_gpu_state_for_tests();
    fs::remove_all(folder_.dir);
    folder_.install();
    if (c.fp32_present) folder_.put("model.onnx", "model_fp32_ts.onnx");
    nlohmann::json store = nlohmann::json::object();
    if (c.memo) store["kokoro_gpu_broken_version"] = *c.memo;
    testing::write_file(store_file, store.dump());
    auto host = host_;
    host.gpu_available = c.gpu_available;
    logging::LogCapture log;
    EXPECT_EQ(kokoro_model_file(host), c.want) << c.memo.value_or("-") << c.fp32_present << c.gpu_available;
    EXPECT_EQ(log.contains("kokoro: GPU marked broken for this version on an earlier launch — using the CPU"),
              c.memo == host.version);
  }
  EXPECT_EQ(quantised_model().file_name, "model_uint8_ts.onnx");
  EXPECT_EQ(quantised_model().approx_mb, 169u);
  EXPECT_EQ(full_precision_cpu_model().approx_mb, 326u);
}

TEST_F(KokoroModels, AGpuInferenceFailureWritesTheMemoOnceAndRetriesOnTheCpu) {
  // A pretend GPU: its sessions run the zero-durations model, which fails every synthesis.
  folder_.install();
  folder_.put("model.onnx", "model_fp32_ts.onnx");
  testing::write_file(env_.data_home() / "com.tesk.orvalo" / "settings_store.json", R"({"other": 1})");
  int gpu_sessions = 0;
  host_.gpu_available = true;
  host_.engine.sessions = [&](const fs::path& model, int threads, bool gpu) {
    if (!gpu) return open_voice_session(model, threads, false);
    ++gpu_sessions;
    return open_voice_session(kit("zero_durations.onnx"), threads, false);
  };
  logging::LogCapture log;
  EXPECT_EQ(kokoro_model_file(host_), full_precision_gpu_model());
  auto speech = kokoro_synthesize(host_, "ah ah");
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ(gpu_sessions, 1);
  EXPECT_TRUE(GPU_MARKED_BROKEN.load());
  EXPECT_TRUE(log.contains("kokoro: engine loaded in"));
  EXPECT_TRUE(log.contains("ms (GPU)"));
  EXPECT_TRUE(log.contains("kokoro: GPU synthesis failed — this and later launches of this version use the CPU "
                           "(model returned no durations — cannot time words)"));
  EXPECT_FALSE(KOKORO_ENGINE.lock().engine()->on_gpu());
  const auto stored = nlohmann::json::parse(
      testing::read_file(env_.data_home() / "com.tesk.orvalo" / "settings_store.json"));
  EXPECT_EQ(stored["kokoro_gpu_broken_version"], "9.8.7");
  EXPECT_EQ(stored["other"], 1);  // the rest of the store is kept
  // From now on the full-precision CPU variant, and no GPU session again.
  EXPECT_EQ(kokoro_model_file(host_), full_precision_cpu_model());
  drop_kokoro_engine();
  auto again = kokoro_synthesize(host_, "ah");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(gpu_sessions, 1);
  std::size_t warnings = 0;
  for (const auto& r : log.records()) warnings += r.message.starts_with("kokoro: GPU synthesis failed") ? 1 : 0;
  EXPECT_EQ(warnings, 1u);
}

TEST(KokoroWav, TheHeaderIs44BytesOfFloatMonoAt24k) {
  const std::vector<float> samples = {0.5f, -1.0f};
  auto wav = encode_wav_f32(samples);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 52u);
  const std::vector<std::uint8_t> header = {
      'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 1, 0,
      0xC0, 0x5D, 0, 0, 0x00, 0x77, 0x01, 0, 4, 0, 32, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(wav->begin(), wav->begin() + 44), header);
  float back[2];
  std::memcpy(back, wav->data() + 44, 8);
  EXPECT_EQ(back[0], 0.5f);
  EXPECT_EQ(back[1], -1.0f);
  EXPECT_EQ(encode_wav_f32({})->size(), 44u);
}

}  // namespace
}  // namespace orvalo::kokoro::test
