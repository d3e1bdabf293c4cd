// Proves the dependency plumbing on a fresh machine: whisper.cpp links and answers, and the real
// Silero VAD v4 model runs on ONNX Runtime over a real speech recording in 480-sample frames.
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>
#include <whisper.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

#include "platform/onnxruntime_library.h"
#include "support/test_data.h"

namespace {

const OrtApi* ort() { return OrtGetApiBase()->GetApi(orvalo::platform::kOrtApiVersion); }

void check(OrtStatus* status) {
  if (status != nullptr) {
    std::string message = ort()->GetErrorMessage(status);
    ort()->ReleaseStatus(status);
    FAIL() << message;
  }
}

TEST(RuntimeLibraries, WhisperCppLinks) {
  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info).find("CPU"), std::string::npos) << info;
}

// Runs Silero over 16 kHz mono samples in 480-sample frames; returns one speech probability each.
std::vector<float> silero_probabilities(const std::vector<float>& samples) {
  const OrtApi* api = ort();
  OrtEnv* env = nullptr;
  check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "smoke", &env));
  OrtSessionOptions* opts = nullptr;
  check(api->CreateSessionOptions(&opts));
  check(api->SetIntraOpNumThreads(opts, 1));
  OrtSession* session = nullptr;
  check(api->CreateSession(env, orvalo::testing::silero_model_path().c_str(), opts, &session));
  OrtMemoryInfo* mem = nullptr;
  check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));

  std::vector<float> h(2 * 64, 0.0f), c(2 * 64, 0.0f);
  int64_t sr = 16000;
  std::vector<float> probs;
  const char* in_names[] = {"input", "sr", "h", "c"};
  const char* out_names[] = {"output", "hn", "cn"};
  constexpr std::size_t kFrame = 480;
  for (std::size_t off = 0; off + kFrame <= samples.size(); off += kFrame) {
    std::vector<float> frame(samples.begin() + off, samples.begin() + off + kFrame);
    const int64_t in_shape[] = {1, static_cast<int64_t>(kFrame)};
    const int64_t sr_shape[] = {1};
    const int64_t state_shape[] = {2, 1, 64};
    OrtValue* inputs[4] = {};
    check(api->CreateTensorWithDataAsOrtValue(mem, frame.data(), frame.size() * sizeof(float), in_shape, 2,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
    check(api->CreateTensorWithDataAsOrtValue(mem, &sr, sizeof(sr), sr_shape, 1,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[1]));
    check(api->CreateTensorWithDataAsOrtValue(mem, h.data(), h.size() * sizeof(float), state_shape, 3,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[2]));
    check(api->CreateTensorWithDataAsOrtValue(mem, c.data(), c.size() * sizeof(float), state_shape, 3,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[3]));
    OrtValue* outputs[3] = {};
    check(api->Run(session, nullptr, in_names, inputs, 4, out_names, 3, outputs));
    float* p = nullptr;
    float* hn = nullptr;
    float* cn = nullptr;
    check(api->GetTensorMutableData(outputs[0], reinterpret_cast<void**>(&p)));
    check(api->GetTensorMutableData(outputs[1], reinterpret_cast<void**>(&hn)));
    check(api->GetTensorMutableData(outputs[2], reinterpret_cast<void**>(&cn)));
    probs.push_back(*p);
    std::copy(hn, hn + h.size(), h.begin());
    std::copy(cn, cn + c.size(), c.begin());
    for (auto* v : inputs) api->ReleaseValue(v);
    for (auto* v : outputs) api->ReleaseValue(v);
  }
  api->ReleaseMemoryInfo(mem);
  api->ReleaseSession(session);
  api->ReleaseSessionOptions(opts);
  api->ReleaseEnv(env);
  return probs;
}

TEST(RuntimeLibraries, SileroScoresSpeechFarAboveSilence) {
  auto audio = orvalo::testing::read_audio(orvalo::testing::jfk_wav_path());
  ASSERT_EQ(audio.sample_rate, 16000);
  ASSERT_EQ(audio.channels, 1);
  const std::size_t speech_frames = audio.samples.size() / 480;
  audio.samples.resize(audio.samples.size() / 480 * 480 + 3 * 16000, 0.0f);  // three seconds of silence
  const auto probs = silero_probabilities(audio.samples);
  ASSERT_GT(probs.size(), speech_frames);

  // Inside the talk (0.7 s to 10.5 s, pauses included) against the appended silence after half a
  // second for the state to settle.
  std::vector<float> speech(probs.begin() + 23, probs.begin() + 350);
  std::vector<float> silence(probs.begin() + speech_frames + 17, probs.end());
  auto mean = [](const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
  auto percentile = [](std::vector<float> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
  };
  EXPECT_GT(percentile(speech, 0.9), 0.8);
  EXPECT_LT(percentile(silence, 0.9), 0.15);
  EXPECT_GT(mean(speech), 4 * mean(silence)) << mean(speech) << " vs " << mean(silence);
}

}  // namespace
