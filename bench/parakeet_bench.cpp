// Our Parakeet engine against a bare ONNX Runtime loop doing the same work on the same sessions
// options (preprocessor, encoder, then the greedy decoder_joint loop with raw C API calls and
// reused buffers). Model: the generated test model, or --model FOLDER (any real Parakeet TDT
// folder); audio: 10 s of scripted blocks, or --audio WAV. Prints the time ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include <cpu_provider_factory.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_audio.h"
#include "speech_engines/src/engines/parakeet/engine.h"

namespace se = orvalo::speech_engines;
namespace fs = std::filesystem;

namespace {

fs::path g_model = fs::path(ORVALO_TEST_MODELS_DIR) / "parakeet" / "plain";
std::vector<float> g_samples;
double g_ours = 0.0, g_bare = 0.0;
// Fastest single run of each: robust against a busy machine.
double g_ours_min = 1e30, g_bare_min = 1e30;
int g_ours_n = 0, g_bare_n = 0;

const OrtApi* api() { return OrtGetApiBase()->GetApi(ORT_API_VERSION); }
void ok(OrtStatus* s) {
  if (s) {
    std::string m = api()->GetErrorMessage(s);
    api()->ReleaseStatus(s);
    throw std::runtime_error(m);
  }
}

// The reference: the same three graphs driven straight through the C API.
struct Bare {
  OrtEnv* env = nullptr;
  OrtSession* pre = nullptr;
  OrtSession* enc = nullptr;
  OrtSession* dec = nullptr;
  OrtMemoryInfo* mem = nullptr;
  int64_t blank = 0;
  int64_t vocab = 0;
  int64_t d0 = 0, d2 = 0;

  OrtSession* open(const fs::path& file) {
    OrtSessionOptions* o = nullptr;
    ok(api()->CreateSessionOptions(&o));
    ok(api()->SetSessionGraphOptimizationLevel(o, ORT_ENABLE_LAYOUT));
    OrtStatus* s = OrtSessionOptionsAppendExecutionProvider_CPU(o, 0);
    if (s) api()->ReleaseStatus(s);
    ok(api()->DisableCpuMemArena(o));
    ok(api()->SetSessionExecutionMode(o, ORT_PARALLEL));
    OrtSession* session = nullptr;
    ok(api()->CreateSession(env, file.c_str(), o, &session));
    api()->ReleaseSessionOptions(o);
    return session;
  }
  static fs::path pick(const fs::path& dir, const std::string& name) {
    return fs::exists(dir / (name + ".int8.onnx")) ? dir / (name + ".int8.onnx") : dir / (name + ".onnx");
  }

  Bare(const fs::path& dir, int64_t blank_id, int64_t vocab_size) {
    ok(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env));
    enc = open(pick(dir, "encoder-model"));
    dec = open(pick(dir, "decoder_joint-model"));
    pre = open(dir / "nemo128.onnx");
    ok(api()->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &mem));
    blank = blank_id;
    vocab = vocab_size;
    OrtTypeInfo* ti = nullptr;
    ok(api()->SessionGetInputTypeInfo(dec, 3, &ti));  // input_states_1 in the generated and real graphs
    const OrtTensorTypeAndShapeInfo* tsi = nullptr;
    ok(api()->CastTypeInfoToTensorInfo(ti, &tsi));
    int64_t dims[3];
    ok(api()->GetDimensions(tsi, dims, 3));
    d0 = dims[0];
    d2 = dims[2];
    api()->ReleaseTypeInfo(ti);
  }
  ~Bare() {
    api()->ReleaseSession(pre);
    api()->ReleaseSession(enc);
    api()->ReleaseSession(dec);
    api()->ReleaseMemoryInfo(mem);
    api()->ReleaseEnv(env);
  }

  OrtValue* tensor(void* data, size_t bytes, std::initializer_list<int64_t> shape, ONNXTensorElementDataType t) {
    OrtValue* v = nullptr;
    ok(api()->CreateTensorWithDataAsOrtValue(mem, data, bytes, shape.begin(), shape.size(), t, &v));
    return v;
  }

  size_t run(std::vector<float>& samples) {
    int64_t n = static_cast<int64_t>(samples.size());
    OrtValue* in[2] = {tensor(samples.data(), samples.size() * 4, {1, n}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
                       tensor(&n, 8, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)};
    const char* pre_in[] = {"waveforms", "waveforms_lens"};
    const char* pre_out[] = {"features", "features_lens"};
    OrtValue* feats[2] = {};
    ok(api()->Run(pre, nullptr, pre_in, in, 2, pre_out, 2, feats));
    const char* enc_in[] = {"audio_signal", "length"};
    const char* enc_out[] = {"outputs", "encoded_lengths"};
    OrtValue* encoded[2] = {};
    ok(api()->Run(enc, nullptr, enc_in, feats, 2, enc_out, 2, encoded));
    float* e = nullptr;
    int64_t* lens = nullptr;
    ok(api()->GetTensorMutableData(encoded[0], reinterpret_cast<void**>(&e)));
    ok(api()->GetTensorMutableData(encoded[1], reinterpret_cast<void**>(&lens)));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ok(api()->GetTensorTypeAndShape(encoded[0], &info));
    int64_t shape[3];
    ok(api()->GetDimensions(info, shape, 3));
    api()->ReleaseTensorTypeAndShapeInfo(info);
    const int64_t D = shape[1], T = shape[2], L = lens[0];

    std::vector<float> row(D), s1(d0 * d2, 0.0f), s2(d0 * d2, 0.0f);
    int32_t target = static_cast<int32_t>(blank), one = 1;
    const char* dec_in[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
    const char* dec_out[] = {"outputs", "output_states_1", "output_states_2"};
    size_t emitted = 0;
    int per_frame = 0;
    for (int64_t t = 0; t < L;) {
      for (int64_t d = 0; d < D; ++d) row[d] = e[d * T + t];
      OrtValue* di[5] = {tensor(row.data(), D * 4, {1, D, 1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
                         tensor(&target, 4, {1, 1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
                         tensor(&one, 4, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
                         tensor(s1.data(), s1.size() * 4, {d0, 1, d2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
                         tensor(s2.data(), s2.size() * 4, {d0, 1, d2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)};
      OrtValue* out[3] = {};
      ok(api()->Run(dec, nullptr, dec_in, di, 5, dec_out, 3, out));
      float* logits = nullptr;
      ok(api()->GetTensorMutableData(out[0], reinterpret_cast<void**>(&logits)));
      int64_t best = 0;
      for (int64_t k = 1; k < vocab; ++k)
        if (!(logits[best] > logits[k])) best = k;
      if (best == blank) {
        per_frame = 0;
        ++t;
      } else {
        ++emitted;
        target = static_cast<int32_t>(best);
        float* n1 = nullptr;
        float* n2 = nullptr;
        ok(api()->GetTensorMutableData(out[1], reinterpret_cast<void**>(&n1)));
        ok(api()->GetTensorMutableData(out[2], reinterpret_cast<void**>(&n2)));
        std::copy(n1, n1 + s1.size(), s1.begin());
        std::copy(n2, n2 + s2.size(), s2.begin());
        if (++per_frame == 10) {
          per_frame = 0;
          ++t;
        }
      }
      for (auto* v : di) api()->ReleaseValue(v);
      for (auto* v : out) api()->ReleaseValue(v);
    }
    for (auto* v : in) api()->ReleaseValue(v);
    for (auto* v : feats) api()->ReleaseValue(v);
    for (auto* v : encoded) api()->ReleaseValue(v);
    return emitted;
  }
};

void BM_OurParakeetEngine(benchmark::State& state) {
  se::parakeet::ParakeetEngine engine;
  if (!engine.load_model(g_model)) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = engine.transcribe_samples(g_samples);
    benchmark::DoNotOptimize(result);
    double s = orvalo::bench::seconds_since(start);
    state.SetIterationTime(s);
    g_ours += s;
    g_ours_min = std::min(g_ours_min, s);
    ++g_ours_n;
  }
}

void BM_BareOrtLoop(benchmark::State& state) {
  std::ifstream in(g_model / "vocab.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto vocabulary = se::parakeet::parse_vocabulary(text.str());
  if (!vocabulary.blank_id) {
    state.SkipWithError("no vocabulary");
    return;
  }
  Bare bare(g_model, static_cast<int64_t>(*vocabulary.blank_id), static_cast<int64_t>(vocabulary.tokens.size()));
  std::vector<float> samples = g_samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.run(samples));
    double s = orvalo::bench::seconds_since(start);
    state.SetIterationTime(s);
    g_bare += s;
    g_bare_min = std::min(g_bare_min, s);
    ++g_bare_n;
  }
}

BENCHMARK(BM_OurParakeetEngine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareOrtLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string audio;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) g_model = argv[++i];
    else if (a == "--audio" && i + 1 < argc) audio = argv[++i];
    else rest.push_back(argv[i]);
  }
  if (!audio.empty()) {
    g_samples = orvalo::bench::read_mono(audio);
  } else {
    for (int b = 0; b < 125; ++b)  // 10 s: a letter on every other 80 ms frame
      g_samples.insert(g_samples.end(), 1280, b % 2 ? 0.0f : static_cast<float>(12 + b % 26) / 100.0f);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours_n && g_bare_n) {
    const double ours = g_ours / g_ours_n, bare = g_bare / g_bare_n;
    fmt::print("parakeet: mean ours {:.2f} ms, bare ONNX Runtime loop {:.2f} ms: ratio {:.3f}\n", ours * 1e3, bare * 1e3,
               ours / bare);
    fmt::print("parakeet: fastest ours {:.2f} ms, bare {:.2f} ms: ratio {:.3f}\n", g_ours_min * 1e3, g_bare_min * 1e3,
               g_ours_min / g_bare_min);
  }
  return 0;
}
