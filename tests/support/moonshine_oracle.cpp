/*
 * Turns audio samples into token ids by driving five ONNX sessions in a fixed order, passing plain
 * float vectors between them. The constructor reads the dimensions that shape the tensors and
 * opens the sessions; run() keeps all streaming and decoding state in locals, so each call starts
 * afresh. Inputs are tensors laid over those vectors and outputs are copied back into them before
 * the runtime's values are released. Runtime errors become exceptions through ok().
 */
#include "support/moonshine_oracle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/onnxruntime_library.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

const OrtApi* api() { return OrtGetApiBase()->GetApi(orvalo::platform::kOrtApiVersion); }

// Takes ownership of the status; null means success. The message is copied before the release,
// since it belongs to the status.
void ok(OrtStatus* s) {
  if (s) {
    std::string m = api()->GetErrorMessage(s);
    api()->ReleaseStatus(s);
    throw std::runtime_error(m);
  }
}

// Values of one run, released when it goes out of scope.
struct Values {
  // Slots start null so that Run allocates the outputs itself, and slots still null are skipped on
  // release.
  std::vector<OrtValue*> items;
  explicit Values(size_t n) : items(n, nullptr) {}
  Values(const Values&) = delete;
  ~Values() {
    for (auto* v : items)
      if (v) api()->ReleaseValue(v);
  }
};

// Copies a tensor out, because its data lives only as long as the OrtValue. T must match the
// tensor's element type: the pointer is cast without a check. The dimensions go to shape when the
// caller asks for them.
template <typename T>
std::vector<T> copy_out(OrtValue* v, std::vector<int64_t>* shape = nullptr) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ok(api()->GetTensorTypeAndShape(v, &info));
  size_t count = 0, rank = 0;
  ok(api()->GetTensorShapeElementCount(info, &count));
  ok(api()->GetDimensionsCount(info, &rank));
  std::vector<int64_t> dims(rank);
  ok(api()->GetDimensions(info, dims.data(), rank));
  api()->ReleaseTensorTypeAndShapeInfo(info);
  T* data = nullptr;
  ok(api()->GetTensorMutableData(v, reinterpret_cast<void**>(&data)));
  if (shape) *shape = dims;
  return std::vector<T>(data, data + count);
}

}  // namespace

MoonshineOracle::MoonshineOracle(const fs::path& folder) {
  std::ifstream in(folder / "streaming_config.json");
  if (!in) throw std::runtime_error("cannot read " + (folder / "streaming_config.json").string());
  auto c = nlohmann::json::parse(in);
  encoder_dim_ = c.at("encoder_dim");
  decoder_dim_ = c.at("decoder_dim");
  depth_ = c.at("depth");
  nheads_ = c.at("nheads");
  head_dim_ = c.at("head_dim");
  vocab_ = c.at("vocab_size");
  bos_ = c.at("bos_id");
  eos_ = c.at("eos_id");
  d_model_frontend_ = c.at("d_model_frontend");
  c1_ = c.at("c1");
  // The one optional setting; every other key must be present or at() throws.
  max_seq_len_ = c.value("max_seq_len", 448);
  ok(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "oracle", &env_));
  ok(api()->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &mem_));
  // The order fixes the indices that run() uses: 0 for the frontend up to 4 for decoder_kv.
  const char* names[5] = {"frontend", "encoder", "adapter", "cross_kv", "decoder_kv"};
  for (int i = 0; i < 5; ++i) {
    OrtSessionOptions* o = nullptr;
    ok(api()->CreateSessionOptions(&o));
    fs::path file = folder / (std::string(names[i]) + ".onnx");
    OrtStatus* s = api()->CreateSession(env_, file.c_str(), o, &sessions_[i]);
    // Released before the status is checked, so a failed open does not leak the options.
    api()->ReleaseSessionOptions(o);
    ok(s);
  }
}

// Sessions go before the environment they were created in.
MoonshineOracle::~MoonshineOracle() {
  for (auto* s : sessions_)
    if (s) api()->ReleaseSession(s);
  if (mem_) api()->ReleaseMemoryInfo(mem_);
  if (env_) api()->ReleaseEnv(env_);
}

// chunk must be above zero when there are samples, or the position never advances. Empty input
// skips the loop and gives no tokens.
std::vector<int64_t> MoonshineOracle::run(const std::vector<float>& samples, size_t chunk) {
  // The tensor wraps the caller's memory without copying it, so the vector or variable behind it
  // must stay alive and unresized until Run returns.
  auto tensor = [&](auto* data, size_t count, std::vector<int64_t> shape, ONNXTensorElementDataType type) {
    OrtValue* v = nullptr;
    ok(api()->CreateTensorWithDataAsOrtValue(mem_, data, count * sizeof(*data), shape.data(), shape.size(), type, &v));
    return v;
  };
  constexpr auto F32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  constexpr auto I64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;

  // The streaming state begins as silence: zeroed buffers and counters. Each pass feeds it in and
  // replaces it with what the frontend returns.
  std::vector<float> sample_buffer(79, 0.0f), conv1(d_model_frontend_ * 4, 0.0f), conv2(c1_ * 4, 0.0f), features;
  int64_t sample_len = 0, frame_count = 0, frames = 0;
  for (size_t pos = 0; pos < samples.size(); pos += chunk) {
    // The last chunk is simply shorter, not padded: 3000 samples with chunk 1280 give 1280, 1280
    // and 440.
    std::vector<float> audio(samples.begin() + static_cast<std::ptrdiff_t>(pos),
                             samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), pos + chunk)));
    Values in(6);
    in.items = {tensor(audio.data(), audio.size(), {1, static_cast<int64_t>(audio.size())}, F32),
                tensor(sample_buffer.data(), 79, {1, 79}, F32),
                tensor(&sample_len, 1, {1}, I64),
                tensor(conv1.data(), conv1.size(), {1, d_model_frontend_, 4}, F32),
                tensor(conv2.data(), conv2.size(), {1, c1_, 4}, F32),
                tensor(&frame_count, 1, {1}, I64)};
    const char* in_names[] = {"audio_chunk", "sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"};
    const char* out_names[] = {"features", "sample_buffer_out", "sample_len_out", "conv1_buffer_out", "conv2_buffer_out",
                               "frame_count_out"};
    Values out(6);
    ok(api()->Run(sessions_[0], nullptr, in_names, in.items.data(), 6, out_names, 6, out.items.data()));
    std::vector<int64_t> shape;
    auto fresh = copy_out<float>(out.items[0], &shape);
    features.insert(features.end(), fresh.begin(), fresh.end());
    // The frame count comes from the output's second dimension, as a chunk need not yield a fixed
    // number of frames.
    frames += shape[1];
    auto sb = copy_out<float>(out.items[1]);
    std::copy_n(sb.begin(), 79, sample_buffer.begin());
    sample_len = copy_out<int64_t>(out.items[2])[0];
    auto c1o = copy_out<float>(out.items[3]);
    // Cleared first because the returned buffer may be smaller than the declared input; the rest
    // then stays zero instead of keeping old values. A larger one is cut to fit.
    std::fill(conv1.begin(), conv1.end(), 0.0f);
    std::copy_n(c1o.begin(), std::min(conv1.size(), c1o.size()), conv1.begin());
    auto c2o = copy_out<float>(out.items[4]);
    std::fill(conv2.begin(), conv2.end(), 0.0f);
    std::copy_n(c2o.begin(), std::min(conv2.size(), c2o.size()), conv2.begin());
    frame_count = copy_out<int64_t>(out.items[5])[0];
  }
  // Audio too short for a single frame ends here, before the encoder would be given an empty
  // tensor.
  if (frames == 0) return {};

  // One encoder and adapter run over every frame (nothing was encoded before).
  std::vector<float> memory;
  {
    Values in(1);
    in.items[0] = tensor(features.data(), features.size(), {1, frames, encoder_dim_}, F32);
    const char* in_names[] = {"features"};
    const char* out_names[] = {"encoded"};
    Values out(1);
    ok(api()->Run(sessions_[1], nullptr, in_names, in.items.data(), 1, out_names, 1, out.items.data()));
    auto encoded = copy_out<float>(out.items[0]);
    // Makes the length agree with the shape declared for the adapter, {1, frames, encoder_dim_},
    // cutting or zero-filling as needed.
    encoded.resize(static_cast<size_t>(frames * encoder_dim_));
    // Zero because the whole recording is passed at once, starting at its first frame.
    int64_t pos_offset = 0;
    Values ad_in(2);
    ad_in.items = {tensor(encoded.data(), encoded.size(), {1, frames, encoder_dim_}, F32),
                   tensor(&pos_offset, 1, {1}, I64)};
    const char* ad_names[] = {"encoded", "pos_offset"};
    const char* ad_out_names[] = {"memory"};
    Values ad_out(1);
    ok(api()->Run(sessions_[2], nullptr, ad_names, ad_in.items.data(), 2, ad_out_names, 1, ad_out.items.data()));
    memory = copy_out<float>(ad_out.items[0]);
    memory.resize(static_cast<size_t>(frames * decoder_dim_));
  }
  std::vector<float> k_cross, v_cross;
  int64_t cross_len = 0;
  {
    Values in(1);
    in.items[0] = tensor(memory.data(), memory.size(), {1, frames, decoder_dim_}, F32);
    const char* in_names[] = {"memory"};
    const char* out_names[] = {"k_cross", "v_cross"};
    Values out(2);
    ok(api()->Run(sessions_[3], nullptr, in_names, in.items.data(), 1, out_names, 2, out.items.data()));
    std::vector<int64_t> shape;
    k_cross = copy_out<float>(out.items[0], &shape);
    v_cross = copy_out<float>(out.items[1]);
    // Dimension 3 is the length in the layout {depth, 1, nheads, length, head_dim}, which the
    // decoder inputs below repeat.
    cross_len = shape[3];
  }

  const float seconds = static_cast<float>(samples.size()) / 16000.0f;
  // Assumes 16 kHz audio and rounds up: 16000 samples are 1 s, so ceil(6.5) allows 7 tokens. At
  // 100 s the 650 would be capped to 448 under the default max_seq_len.
  const auto budget = std::min<size_t>(static_cast<size_t>(max_seq_len_), static_cast<size_t>(std::ceil(6.5f * seconds)));
  // Floats that one cached position takes in each of k_self and v_self.
  const int64_t per_position = depth_ * nheads_ * head_dim_;
  std::vector<float> k_self, v_self;
  int64_t self_len = 0, token = bos_;
  std::vector<int64_t> tokens;
  while (tokens.size() < budget) {
    // On the first step self_len is 0, so the decoder gets an empty self-attention cache. Later
    // the size follows the length it last reported.
    k_self.resize(static_cast<size_t>(per_position * self_len), 0.0f);
    v_self.resize(k_self.size(), 0.0f);
    Values in(5);
    in.items = {tensor(&token, 1, {1, 1}, I64),
                tensor(k_self.data(), k_self.size(), {depth_, 1, nheads_, self_len, head_dim_}, F32),
                tensor(v_self.data(), v_self.size(), {depth_, 1, nheads_, self_len, head_dim_}, F32),
                tensor(k_cross.data(), k_cross.size(), {depth_, 1, nheads_, cross_len, head_dim_}, F32),
                tensor(v_cross.data(), v_cross.size(), {depth_, 1, nheads_, cross_len, head_dim_}, F32)};
    const char* in_names[] = {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"};
    const char* out_names[] = {"logits", "out_k_self", "out_v_self"};
    Values out(3);
    ok(api()->Run(sessions_[4], nullptr, in_names, in.items.data(), 5, out_names, 3, out.items.data()));
    auto logits = copy_out<float>(out.items[0]);
    std::vector<int64_t> shape;
    k_self = copy_out<float>(out.items[1], &shape);
    v_self = copy_out<float>(out.items[2]);
    // The length is read back from the model's output rather than counted here, so the next input
    // shape matches the cache just copied.
    self_len = shape[3];
    // Greedy choice over the vocabulary. The strict comparison lets the lowest id win a tie: 0.1,
    // 0.9, 0.9 picks 1.
    int64_t next = 0;
    for (int64_t i = 1; i < vocab_; ++i)
      if (logits[i] > logits[next]) next = i;
    // Checked before the token is stored, which keeps eos out of the result; bos is only ever fed
    // in.
    if (next == eos_) break;
    tokens.push_back(next);
    // The decoder sees one token per step; earlier ones reach it through the cache.
    token = next;
  }
  return tokens;
}

}  // namespace orvalo::testing
