// The dictation detector (SmoothedDetector over SileroVad, the application's settings) over
// jfk.wav in 480-sample frames, against a bare ONNX Runtime loop over the same frames with the
// same session options. Prints the ratio after the runs.
#include <benchmark/benchmark.h>

#include <onnxruntime_c_api.h>

#include <array>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "bench_audio.h"

#include "ratio_reporter.h"
#include "platform/onnxruntime_library.h"
#include "support/build_paths.h"

namespace {

using namespace orvalo::audio_toolkit::vad;

const std::vector<float>& jfk_frames() {
  static const std::vector<float> samples = [] {
    auto s = orvalo::bench::read_mono(ORVALO_TEST_JFK_WAV);
    s.resize(s.size() / 480 * 480);
    return s;
  }();
  return samples;
}

void BM_SmoothedSileroOverJfk(benchmark::State& state) {
  auto inner = SileroVad::create(ORVALO_TEST_SILERO_MODEL, 0.3f);
  if (!inner) throw std::runtime_error(inner.error().message);
  SmoothedDetector detector(std::make_unique<SileroVad>(std::move(*inner)), {15, 15, 1});
  const auto& samples = jfk_frames();
  std::size_t speech = 0;
  for (auto _ : state) {
    detector.reset();
    for (std::size_t f = 0; f < samples.size(); f += 480) {
      auto v = detector.process_frame(std::span<const float>(samples).subspan(f, 480));
      speech += v && v->is_speech();
    }
  }
  benchmark::DoNotOptimize(speech);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size() / 480));
}
BENCHMARK(BM_SmoothedSileroOverJfk)->Unit(benchmark::kMillisecond);

void check(const OrtApi* api, OrtStatus* status) {
  if (status) {
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    throw std::runtime_error(message);
  }
}

// The reference: one Run per frame straight on the C API, state copied back by hand.
void BM_BareOnnxRuntimeOverJfk(benchmark::State& state) {
  const OrtApi* api = OrtGetApiBase()->GetApi(orvalo::platform::kOrtApiVersion);
  OrtEnv* env = nullptr;
  check(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env));
  OrtSessionOptions* options = nullptr;
  check(api, api->CreateSessionOptions(&options));
  check(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_LAYOUT));
  check(api, api->SetIntraOpNumThreads(options, 1));
  check(api, api->SetInterOpNumThreads(options, 1));
  OrtSession* session = nullptr;
  check(api, api->CreateSession(env, ORVALO_TEST_SILERO_MODEL, options, &session));
  OrtMemoryInfo* mem = nullptr;
  check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));

  const auto& samples = jfk_frames();
  std::array<float, 480> frame{};
  std::array<float, 128> h{}, c{};
  int64_t sr = 16000;
  const int64_t in_shape[] = {1, 480}, sr_shape[] = {1}, st_shape[] = {2, 1, 64};
  const char* in_names[] = {"input", "sr", "h", "c"};
  const char* out_names[] = {"output", "hn", "cn"};
  float sum = 0;
  for (auto _ : state) {
    h.fill(0);
    c.fill(0);
    for (std::size_t f = 0; f < samples.size(); f += 480) {
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(f), 480, frame.begin());
      OrtValue* in[4] = {};
      check(api, api->CreateTensorWithDataAsOrtValue(mem, frame.data(), sizeof(frame), in_shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[0]));
      check(api, api->CreateTensorWithDataAsOrtValue(mem, &sr, sizeof(sr), sr_shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &in[1]));
      check(api, api->CreateTensorWithDataAsOrtValue(mem, h.data(), sizeof(h), st_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[2]));
      check(api, api->CreateTensorWithDataAsOrtValue(mem, c.data(), sizeof(c), st_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[3]));
      OrtValue* out[3] = {};
      check(api, api->Run(session, nullptr, in_names, in, 4, out_names, 3, out));
      float* p = nullptr;
      float* hn = nullptr;
      float* cn = nullptr;
      check(api, api->GetTensorMutableData(out[0], reinterpret_cast<void**>(&p)));
      check(api, api->GetTensorMutableData(out[1], reinterpret_cast<void**>(&hn)));
      check(api, api->GetTensorMutableData(out[2], reinterpret_cast<void**>(&cn)));
      sum += *p;
      std::copy_n(hn, 128, h.begin());
      std::copy_n(cn, 128, c.begin());
      for (auto* v : in) api->ReleaseValue(v);
      for (auto* v : out) api->ReleaseValue(v);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size() / 480));
  api->ReleaseMemoryInfo(mem);
  api->ReleaseSession(session);
  api->ReleaseSessionOptions(options);
  api->ReleaseEnv(env);
}
BENCHMARK(BM_BareOnnxRuntimeOverJfk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("dictation detector / bare ONNX Runtime loop", "BM_SmoothedSileroOverJfk", "BM_BareOnnxRuntimeOverJfk");
  benchmark::Shutdown();
  return 0;
}
