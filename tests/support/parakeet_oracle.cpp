#include "support/parakeet_oracle.h"

#include <cpu_provider_factory.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/onnxruntime_library.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

const OrtApi* api() { return OrtGetApiBase()->GetApi(orvalo::platform::kOrtApiVersion); }

void ok(OrtStatus* s) {
  if (s) {
    std::string m = api()->GetErrorMessage(s);
    api()->ReleaseStatus(s);
    throw std::runtime_error(m);
  }
}

fs::path pick(const fs::path& dir, const std::string& name) {
  return fs::exists(dir / (name + ".int8.onnx")) ? dir / (name + ".int8.onnx") : dir / (name + ".onnx");
}

// Releases the values of one run when it goes out of scope.
struct Values {
  std::vector<OrtValue*> items;
  ~Values() {
    for (auto* v : items)
      if (v) api()->ReleaseValue(v);
  }
};

}  // namespace

OrtSession* ParakeetOracle::open(const fs::path& file) {
  OrtSessionOptions* o = nullptr;
  ok(api()->CreateSessionOptions(&o));
  ok(api()->SetSessionGraphOptimizationLevel(o, ORT_ENABLE_LAYOUT));
  if (OrtStatus* s = OrtSessionOptionsAppendExecutionProvider_CPU(o, 0)) api()->ReleaseStatus(s);
  ok(api()->DisableCpuMemArena(o));
  ok(api()->SetSessionExecutionMode(o, ORT_PARALLEL));
  OrtSession* session = nullptr;
  OrtStatus* status = api()->CreateSession(env_, file.c_str(), o, &session);
  api()->ReleaseSessionOptions(o);
  ok(status);
  return session;
}

ParakeetOracle::ParakeetOracle(const fs::path& dir, int64_t blank_id, int64_t vocab_size)
    : blank_(blank_id), vocab_(vocab_size) {
  ok(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "oracle", &env_));
  enc_ = open(pick(dir, "encoder-model"));
  dec_ = open(pick(dir, "decoder_joint-model"));
  pre_ = open(dir / "nemo128.onnx");
  ok(api()->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &mem_));
  OrtTypeInfo* ti = nullptr;
  ok(api()->SessionGetInputTypeInfo(dec_, 3, &ti));  // input_states_1 in the generated and real graphs
  const OrtTensorTypeAndShapeInfo* tsi = nullptr;
  ok(api()->CastTypeInfoToTensorInfo(ti, &tsi));
  int64_t dims[3];
  ok(api()->GetDimensions(tsi, dims, 3));
  d0_ = dims[0];
  d2_ = dims[2];
  api()->ReleaseTypeInfo(ti);
}

ParakeetOracle::~ParakeetOracle() {
  if (pre_) api()->ReleaseSession(pre_);
  if (enc_) api()->ReleaseSession(enc_);
  if (dec_) api()->ReleaseSession(dec_);
  if (mem_) api()->ReleaseMemoryInfo(mem_);
  if (env_) api()->ReleaseEnv(env_);
}

OrtValue* ParakeetOracle::tensor(void* data, size_t bytes, std::initializer_list<int64_t> shape,
                                 ONNXTensorElementDataType type) {
  OrtValue* v = nullptr;
  ok(api()->CreateTensorWithDataAsOrtValue(mem_, data, bytes, shape.begin(), shape.size(), type, &v));
  return v;
}

ParakeetOracleOutput ParakeetOracle::run(std::vector<float>& samples) {
  int64_t n = static_cast<int64_t>(samples.size());
  Values in{{tensor(samples.data(), samples.size() * 4, {1, n}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
             tensor(&n, 8, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)}};
  const char* pre_in[] = {"waveforms", "waveforms_lens"};
  const char* pre_out[] = {"features", "features_lens"};
  Values feats{{nullptr, nullptr}};
  ok(api()->Run(pre_, nullptr, pre_in, in.items.data(), 2, pre_out, 2, feats.items.data()));
  const char* enc_in[] = {"audio_signal", "length"};
  const char* enc_out[] = {"outputs", "encoded_lengths"};
  Values encoded{{nullptr, nullptr}};
  ok(api()->Run(enc_, nullptr, enc_in, feats.items.data(), 2, enc_out, 2, encoded.items.data()));
  float* e = nullptr;
  int64_t* lens = nullptr;
  ok(api()->GetTensorMutableData(encoded.items[0], reinterpret_cast<void**>(&e)));
  ok(api()->GetTensorMutableData(encoded.items[1], reinterpret_cast<void**>(&lens)));
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ok(api()->GetTensorTypeAndShape(encoded.items[0], &info));
  int64_t shape[3];
  ok(api()->GetDimensions(info, shape, 3));
  api()->ReleaseTensorTypeAndShapeInfo(info);
  const int64_t D = shape[1], T = shape[2], L = std::min(lens[0], shape[2]);

  std::vector<float> row(D), s1(d0_ * d2_, 0.0f), s2(d0_ * d2_, 0.0f);
  int32_t target = static_cast<int32_t>(blank_), one = 1;
  const char* dec_in[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
  const char* dec_out[] = {"outputs", "output_states_1", "output_states_2"};
  ParakeetOracleOutput result;
  int per_frame = 0;
  for (int64_t t = 0; t < L;) {
    for (int64_t d = 0; d < D; ++d) row[d] = e[d * T + t];
    Values di{{tensor(row.data(), D * 4, {1, D, 1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
               tensor(&target, 4, {1, 1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
               tensor(&one, 4, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32),
               tensor(s1.data(), s1.size() * 4, {d0_, 1, d2_}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
               tensor(s2.data(), s2.size() * 4, {d0_, 1, d2_}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)}};
    Values out{{nullptr, nullptr, nullptr}};
    ok(api()->Run(dec_, nullptr, dec_in, di.items.data(), 5, dec_out, 3, out.items.data()));
    ++result.decoder_runs;
    float* logits = nullptr;
    ok(api()->GetTensorMutableData(out.items[0], reinterpret_cast<void**>(&logits)));
    int64_t best = 0;
    for (int64_t k = 1; k < vocab_; ++k)
      if (!(logits[best] > logits[k])) best = k;
    if (best == blank_) {
      per_frame = 0;
      ++t;
      continue;
    }
    result.token_ids.push_back(best);
    result.frames.push_back(t);
    target = static_cast<int32_t>(best);
    float* n1 = nullptr;
    float* n2 = nullptr;
    ok(api()->GetTensorMutableData(out.items[1], reinterpret_cast<void**>(&n1)));
    ok(api()->GetTensorMutableData(out.items[2], reinterpret_cast<void**>(&n2)));
    std::copy(n1, n1 + s1.size(), s1.begin());
    std::copy(n2, n2 + s2.size(), s2.begin());
    if (++per_frame == 10) {
      per_frame = 0;
      ++t;
    }
  }
  return result;
}

}  // namespace orvalo::testing
