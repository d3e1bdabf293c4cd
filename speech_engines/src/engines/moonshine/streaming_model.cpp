/*
 * Loads a streaming speech model from a folder and decodes one recording into token ids. Audio
 * passes chunk by chunk through the frontend, which appends feature frames to a StreamingState;
 * encode() turns those frames into decoder memory, compute_cross_kv() turns the memory into
 * cross-attention keys and values, and the loop in generate() runs the decoder once per token. The
 * stages share only that state, so they must run in this order. Output sizes are checked against
 * the configuration before values are copied out, and failures come back as MoonshineError.
 */
#include "speech_engines/src/engines/moonshine/streaming_model.h"

#include <fmt/format.h>

#include <cmath>

#include "logging/log.h"

namespace orvalo::speech_engines::moonshine {
namespace {

constexpr std::string_view kLogTarget = "speech_engines::engines::moonshine::streaming_model";

// Keeps only the message; the ONNX Runtime error code is dropped here.
MoonshineError ort_error(const ort::OrtFailure& f) { return MoonshineError::ort(f.message); }

// Builds a tensor over `data`; a size that does not match the shape is a shape error.
template <typename T>
std::expected<ort::ValuePtr, MoonshineError> tensor(std::span<T> data, std::initializer_list<int64_t> shape) {
  // The product of the dimensions must equal the number of values: {1, 50, 320} needs 16000. A
  // zero dimension gives 0 and matches an empty buffer, which the first decoder step relies on for
  // its empty self-attention cache.
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  if (count != static_cast<int64_t>(data.size()))
    return std::unexpected(MoonshineError::shape(
        fmt::format("ShapeError/IncompatibleShape: incompatible shapes ({} values for {})", data.size(),
                    ort::format_shape(std::vector<int64_t>(shape)))));
  auto v = ort::borrow(data, std::span<const int64_t>(shape.begin(), shape.size()));
  if (!v) return std::unexpected(MoonshineError::shape(v.error().message));
  return std::move(*v);
}

// Looks up a run's output by name and reads it as T. A missing name and a failed read give
// different errors. The view refers to the tensor's memory, so `out` has to outlive it.
template <typename T>
std::expected<ort::TensorView<T>, MoonshineError> output(const ort::Outputs& out, std::string_view name) {
  const OrtValue* v = out.find(name);
  if (!v) return std::unexpected(MoonshineError::output_not_found(std::string(name)));
  auto view = ort::read<T>(v);
  if (!view) return std::unexpected(ort_error(view.error()));
  return std::move(*view);
}

// An output holding fewer values than the step reads from it.
MoonshineError short_output(const std::filesystem::path& file, std::string_view name, size_t got, size_t want) {
  return MoonshineError::invalid_state(
      fmt::format("{}: output '{}' holds {} values, expected at least {}", file.string(), name, got, want));
}

// The first `n` values of `src`, zero-filled when it is shorter.
std::vector<float> first_padded(std::span<const float> src, size_t n) {
  // A longer source is cut, a shorter one padded: with n = 4, {1, 2} becomes {1, 2, 0, 0}. The
  // result has exactly n values, which keeps the tensor shapes of the next frontend call valid.
  std::vector<float> out(n, 0.0f);
  std::copy_n(src.begin(), std::min(n, src.size()), out.begin());
  return out;
}

}  // namespace

// Evaluates `expr` once, returns its error from the enclosing function, or else declares `var`
// with the moved-out value. It expands to several statements and also declares `var_result`, so it
// cannot be the unbraced body of an if, and a name can be used once per scope.
#define MS_TRY(var, expr)                               \
  auto var##_result = (expr);                           \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

// For example, 40000 samples are 2.5 s; at 6.5 tokens per second that is 16.25, rounded up to 17,
// well below a max_seq_len of 448. Rounding up leaves at least one token for a very short
// recording when the rate is positive.
size_t token_budget(uint64_t max_seq_len, float max_tokens_per_second, size_t sample_count) {
  const float seconds = static_cast<float>(sample_count) / 16000.0f;
  const float allowed = std::ceil(max_tokens_per_second * seconds);
  // Zero or negative rates give a budget of 0, because converting a negative float to size_t is
  // undefined.
  const size_t by_rate = allowed <= 0.0f ? 0 : static_cast<size_t>(allowed);
  return std::min<size_t>(static_cast<size_t>(max_seq_len), by_rate);
}

// The strict comparison keeps the first of equal values: {1, 3, 3} gives 1. An empty span gives 0
// without reading anything, so a caller that needs a real index must pass at least one value.
size_t argmax_first(std::span<const float> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

std::expected<ort::Session, MoonshineError> MoonshineStreamingModel::load_session(const std::filesystem::path& folder,
                                                                                  std::string_view name,
                                                                                  std::filesystem::path* chosen_out) {
  const auto ort_path = folder / fmt::format("{}.ort", name);
  const auto onnx_path = folder / fmt::format("{}.onnx", name);
  std::error_code ec;
  std::filesystem::path chosen;
  // The .ort file wins when both exist. The error_code overload does not throw; a path that cannot
  // be examined counts as absent and the search moves on.
  if (std::filesystem::exists(ort_path, ec)) chosen = ort_path;
  else if (std::filesystem::exists(onnx_path, ec)) chosen = onnx_path;
  else
    return std::unexpected(MoonshineError::model_not_found(fmt::format("{}.ort or {}.onnx not found in {}", name, name, folder.string())));
  logging::info(kLogTarget, "Loading session '{}' from {} (threads={})", name, chosen.string(), 0);
  auto session = ort::Session::open(chosen, {.optimization = ORT_ENABLE_LAYOUT, .parallel = false});
  if (!session) return std::unexpected(ort_error(session.error()));
  // Written only after the session has opened, so a failed call leaves the caller's path
  // untouched.
  if (chosen_out) *chosen_out = chosen;
  return std::move(*session);
}

// Fills a local model step by step and returns at the first failure, which destroys whatever was
// opened so far. A model that is returned therefore has all five sessions and the tokenizer, and
// that is why the other methods dereference these optionals without checking. The configuration
// comes first, so a bad one fails before any session is opened.
std::expected<MoonshineStreamingModel, MoonshineError> MoonshineStreamingModel::create(const std::filesystem::path& folder) {
  MoonshineStreamingModel model;
  MS_TRY(config, load_streaming_config(folder));
  model.config_ = config;
  MS_TRY(frontend, load_session(folder, "frontend", &model.frontend_file_));
  model.frontend_.emplace(std::move(frontend));
  MS_TRY(encoder, load_session(folder, "encoder", &model.encoder_file_));
  model.encoder_.emplace(std::move(encoder));
  MS_TRY(adapter, load_session(folder, "adapter", &model.adapter_file_));
  model.adapter_.emplace(std::move(adapter));
  MS_TRY(cross_kv, load_session(folder, "cross_kv", &model.cross_kv_file_));
  model.cross_kv_.emplace(std::move(cross_kv));
  MS_TRY(decoder_kv, load_session(folder, "decoder_kv", &model.decoder_kv_file_));
  model.decoder_kv_.emplace(std::move(decoder_kv));
  MS_TRY(tokenizer, BinTokenizer::from_file(folder / "tokenizer.bin"));
  model.tokenizer_.emplace(std::move(tokenizer));
  logging::info(kLogTarget, "Loaded streaming model from {}", folder.string());
  return model;
}

// Runs one chunk through the frontend, appends the new frames to s.features and replaces the
// rolling buffers and counters with the values the session returns for the next chunk. Chunks must
// arrive in recording order. An error midway can leave the state partly updated, so the state must
// not be used afterwards; generate() gives it up.
std::expected<void, MoonshineError> MoonshineStreamingModel::run_frontend(StreamingState& s, std::span<const float> chunk) const {
  const auto& c = config_;
  // The tensors need mutable memory, and the chunk is const. These local copies live until the
  // function returns, so they outlast the run that reads them.
  std::vector<float> audio(chunk.begin(), chunk.end());
  std::vector<float> sample_buffer = s.sample_buffer, conv1 = s.conv1_buffer, conv2 = s.conv2_buffer;
  int64_t sample_len = s.sample_len, frame_count = s.frame_count;
  ort::Inputs in;
  MS_TRY(a, tensor(std::span<float>(audio), {1, static_cast<int64_t>(audio.size())}));
  MS_TRY(sb, tensor(std::span<float>(sample_buffer), {1, static_cast<int64_t>(kSampleBufferLen)}));
  MS_TRY(sl, tensor(std::span<int64_t>(&sample_len, 1), {1}));
  // The buffer sizes must match these shapes from the first call on, which is why generate()
  // allocates d_model_frontend * 4 and c1 * 4 zeros.
  MS_TRY(c1, tensor(std::span<float>(conv1), {1, static_cast<int64_t>(c.d_model_frontend), 4}));
  MS_TRY(c2, tensor(std::span<float>(conv2), {1, static_cast<int64_t>(c.c1), 4}));
  MS_TRY(fc, tensor(std::span<int64_t>(&frame_count, 1), {1}));
  in.add("audio_chunk", std::move(a));
  in.add("sample_buffer", std::move(sb));
  in.add("sample_len", std::move(sl));
  in.add("conv1_buffer", std::move(c1));
  in.add("conv2_buffer", std::move(c2));
  in.add("frame_count", std::move(fc));
  auto out = frontend_->run(in);
  if (!out) return std::unexpected(ort_error(out.error()));

  MS_TRY(features, output<float>(*out, "features"));
  if (features.shape.size() < 3)
    return std::unexpected(MoonshineError::invalid_state(
        fmt::format("{}: output 'features' has {} axes, expected 3", frontend_file_.string(), features.shape.size())));
  // A chunk may complete no frame at all. Nothing is appended then, but the buffers below still
  // have to be carried over.
  if (const int64_t fresh = features.shape[1]; fresh > 0) {
    // Every frame is read as encoder_dim values later on.
    if (features.shape[2] != static_cast<int64_t>(c.encoder_dim))
      return std::unexpected(MoonshineError::invalid_state(fmt::format(
          "{}: output 'features' has {} values per frame, expected {}", frontend_file_.string(), features.shape[2], c.encoder_dim)));
    // With an encoder_dim of 320, four new frames append 1280 floats. This keeps features.size()
    // equal to total_frames * encoder_dim, the layout encode() uses to cut its window.
    const size_t count = static_cast<size_t>(fresh) * c.encoder_dim;
    if (features.data.size() < count) return std::unexpected(short_output(frontend_file_, "features", features.data.size(), count));
    s.features.insert(s.features.end(), features.data.begin(), features.data.begin() + static_cast<std::ptrdiff_t>(count));
    s.total_frames += static_cast<uint32_t>(fresh);
  }
  MS_TRY(sbo, output<float>(*out, "sample_buffer_out"));
  if (sbo.data.size() < kSampleBufferLen)
    return std::unexpected(short_output(frontend_file_, "sample_buffer_out", sbo.data.size(), kSampleBufferLen));
  s.sample_buffer = first_padded(sbo.data, kSampleBufferLen);
  MS_TRY(slo, output<int64_t>(*out, "sample_len_out"));
  if (slo.data.empty()) return std::unexpected(short_output(frontend_file_, "sample_len_out", 0, 1));
  s.sample_len = slo.data[0];
  // Unlike sample_buffer_out, the two convolution buffers may come back short: they are
  // zero-filled to the expected size instead of failing.
  MS_TRY(c1o, output<float>(*out, "conv1_buffer_out"));
  s.conv1_buffer = first_padded(c1o.data, c.d_model_frontend * 4);
  MS_TRY(c2o, output<float>(*out, "conv2_buffer_out"));
  s.conv2_buffer = first_padded(c2o.data, c.c1 * 4);
  MS_TRY(fco, output<int64_t>(*out, "frame_count_out"));
  if (fco.data.empty()) return std::unexpected(short_output(frontend_file_, "frame_count_out", 0, 1));
  s.frame_count = fco.data[0];
  return {};
}

// Encodes the frames added since the last call and appends their adapter output to the memory;
// without new frames it does nothing. The encoder also gets up to 16 * depth earlier frames as
// left context. With depth 6, 200 encoded and 250 total frames, the window starts at 104 and holds
// 146 frames, of which the last 50 are new. In generate() the single call starts from 0, so the
// window is the whole recording.
std::expected<void, MoonshineError> MoonshineStreamingModel::encode(StreamingState& s) const {
  const auto& c = config_;
  if (s.total_frames == 0 || s.total_frames <= s.encoded_frames) return {};
  const uint32_t fresh = s.total_frames - s.encoded_frames;
  const int64_t reach = 16 * static_cast<int64_t>(c.depth);
  // The subtraction is signed because unsigned values would wrap when fewer than `reach` frames
  // have been encoded; the maximum then moves the start to 0.
  const uint32_t window_start = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(s.encoded_frames) - reach));
  const uint32_t window_size = s.total_frames - window_start;
  logging::trace(kLogTarget, "encode: total={}, stable={}, new={}, window_start={}, window_size={}", s.total_frames,
                 s.total_frames, fresh, window_start, window_size);
  const size_t e = c.encoder_dim;
  // The bounds are clamped to the stored features, so a window cut short is not read past the end;
  // tensor() then reports the size mismatch.
  std::vector<float> window(s.features.begin() + std::min(s.features.size(), window_start * e),
                            s.features.begin() + std::min(s.features.size(), (window_start + window_size) * e));
  ort::Inputs enc_in;
  MS_TRY(f, tensor(std::span<float>(window), {1, static_cast<int64_t>(window_size), static_cast<int64_t>(e)}));
  enc_in.add("features", std::move(f));
  auto enc_out = encoder_->run(enc_in);
  if (!enc_out) return std::unexpected(ort_error(enc_out.error()));
  MS_TRY(encoded, output<float>(*enc_out, "encoded"));
  // An output with fewer than two axes counts as 0 frames and fails the alignment check below,
  // since at least one new frame is needed.
  const int64_t encoded_frames = encoded.shape.size() >= 2 ? encoded.shape[1] : 0;
  const uint32_t start = s.encoded_frames - window_start;
  if (static_cast<int64_t>(start) + fresh > encoded_frames)
    return std::unexpected(MoonshineError::invalid_state(
        fmt::format("Encoder window misaligned: start={}, new_frames={}, total={}", start, fresh, encoded_frames)));
  // encoder_dim values per frame: a narrower output would be read past its end.
  if (const size_t want = static_cast<size_t>(encoded_frames) * e; encoded.data.size() < want)
    return std::unexpected(short_output(encoder_file_, "encoded", encoded.data.size(), want));
  // Only the new frames go on to the adapter. The context frames already have their place in the
  // memory and would be duplicated there.
  std::vector<float> slice(encoded.data.begin() + start * e, encoded.data.begin() + (start + fresh) * e);
  int64_t pos_offset = s.pos_offset;
  ort::Inputs ad_in;
  MS_TRY(en, tensor(std::span<float>(slice), {1, static_cast<int64_t>(fresh), static_cast<int64_t>(e)}));
  MS_TRY(po, tensor(std::span<int64_t>(&pos_offset, 1), {1}));
  ad_in.add("encoded", std::move(en));
  ad_in.add("pos_offset", std::move(po));
  auto ad_out = adapter_->run(ad_in);
  if (!ad_out) return std::unexpected(ort_error(ad_out.error()));
  MS_TRY(memory, output<float>(*ad_out, "memory"));
  const size_t take = std::min<size_t>(static_cast<size_t>(fresh) * c.decoder_dim, memory.data.size());
  if (take < static_cast<size_t>(fresh) * c.decoder_dim)
    return std::unexpected(short_output(adapter_file_, "memory", memory.data.size(), static_cast<size_t>(fresh) * c.decoder_dim));
  // Each frame adds decoder_dim values, so memory.size() stays memory_len * decoder_dim, the shape
  // compute_cross_kv() builds its tensor with.
  s.memory.insert(s.memory.end(), memory.data.begin(), memory.data.begin() + take);
  s.memory_len += fresh;
  // The cross keys and values were derived from the shorter memory and no longer fit it.
  s.cross_valid = false;
  logging::trace(kLogTarget, "encode: cross KV invalidated, memory_len={}", s.memory_len);
  // Advanced only after both sessions have succeeded, so a failed call leaves the counters and the
  // memory as they were.
  s.encoded_frames = s.total_frames;
  s.pos_offset += fresh;
  return {};
}

// Needs a non-empty memory and recomputes keys and values for all of it, not just for the frames
// added last.
std::expected<void, MoonshineError> MoonshineStreamingModel::compute_cross_kv(StreamingState& s) const {
  const auto& c = config_;
  if (s.memory_len == 0) return std::unexpected(MoonshineError::invalid_state("Memory is empty, cannot compute cross K/V"));
  ort::Inputs in;
  MS_TRY(m, tensor(std::span<float>(s.memory), {1, static_cast<int64_t>(s.memory_len), static_cast<int64_t>(c.decoder_dim)}));
  in.add("memory", std::move(m));
  auto out = cross_kv_->run(in);
  if (!out) return std::unexpected(ort_error(out.error()));
  MS_TRY(k, output<float>(*out, "k_cross"));
  if (k.shape.size() != 5)
    return std::unexpected(MoonshineError::invalid_state(fmt::format("Expected 5D cross KV tensor, got {}D", k.shape.size())));
  const uint32_t cross_len = static_cast<uint32_t>(k.shape[3]);
  // Axis 3 is the memory length as the session reports it. With length 50, depth 6, 8 heads and
  // head_dim 40 this is 96000 floats. The values must supply the same number, as the decoder gets
  // both with one shape.
  const size_t size = static_cast<size_t>(cross_len) * c.depth * c.nheads * c.head_dim;
  if (k.data.size() < size) return std::unexpected(short_output(cross_kv_file_, "k_cross", k.data.size(), size));
  s.k_cross.assign(k.data.begin(), k.data.begin() + size);
  MS_TRY(v, output<float>(*out, "v_cross"));
  if (v.data.size() < size) return std::unexpected(short_output(cross_kv_file_, "v_cross", v.data.size(), size));
  s.v_cross.assign(v.data.begin(), v.data.begin() + size);
  s.cross_len = cross_len;
  // Set last, once both buffers and cross_len belong together.
  s.cross_valid = true;
  logging::trace(kLogTarget, "compute_cross_kv: cross_len={}", cross_len);
  return {};
}

// Runs the whole recording through frontend and encoder first, then decodes greedily, feeding each
// chosen token back in. Decoding ends at the end token or when the budget is used up; the second
// case is a normal result, not an error.
std::expected<std::vector<int64_t>, MoonshineError> MoonshineStreamingModel::generate(std::span<const float> samples,
                                                                                      float max_tokens_per_second) const {
  const auto& c = config_;
  StreamingState s;
  s.sample_buffer.assign(kSampleBufferLen, 0.0f);
  s.conv1_buffer.assign(c.d_model_frontend * 4, 0.0f);
  s.conv2_buffer.assign(c.c1 * 4, 0.0f);

  // The last chunk may be shorter and is passed on unpadded: 3000 samples become 1280, 1280 and
  // 440.
  for (size_t pos = 0; pos < samples.size(); pos += kChunkSamples) {
    auto chunk = samples.subspan(pos, std::min(kChunkSamples, samples.size() - pos));
    if (auto r = run_frontend(s, chunk); !r) return std::unexpected(r.error());
  }
  if (auto r = encode(s); !r) return std::unexpected(r.error());
  // Empty input, or audio too short for a single frame, yields an empty list. Without this return
  // compute_cross_kv() would report it as an error.
  if (s.memory_len == 0) return std::vector<int64_t>{};
  if (auto r = compute_cross_kv(s); !r) return std::unexpected(r.error());

  const size_t max_tokens = token_budget(c.max_seq_len, max_tokens_per_second, samples.size());
  logging::debug(kLogTarget, "generate: {:.2f}s audio, memory_len={}, max_tokens={}",
                 static_cast<float>(samples.size()) / 16000.0f, s.memory_len, max_tokens);

  // Floats the self-attention cache holds per token position, for keys and values alike: depth 6,
  // 8 heads and head_dim 40 give 1920.
  const size_t per_position = c.depth * c.nheads * c.head_dim;
  const auto depth = static_cast<int64_t>(c.depth), heads = static_cast<int64_t>(c.nheads), hd = static_cast<int64_t>(c.head_dim);
  int64_t token = c.bos_id;
  std::vector<int64_t> tokens;
  for (size_t step = 0; tokens.size() < max_tokens; ++step) {
    if (!s.cross_valid) {
      if (auto r = compute_cross_kv(s); !r) return std::unexpected(r.error());
    }
    // In the first step self_len is 0, so both caches are empty and go in with a zero-length axis.
    // Later the sizes already match, because the previous step stored exactly per_position *
    // self_len values.
    s.k_self.resize(per_position * s.self_len, 0.0f);
    s.v_self.resize(per_position * s.self_len, 0.0f);
    int64_t token_value = token;
    ort::Inputs in;
    MS_TRY(t, tensor(std::span<int64_t>(&token_value, 1), {1, 1}));
    MS_TRY(ks, tensor(std::span<float>(s.k_self), {depth, 1, heads, static_cast<int64_t>(s.self_len), hd}));
    MS_TRY(vs, tensor(std::span<float>(s.v_self), {depth, 1, heads, static_cast<int64_t>(s.self_len), hd}));
    MS_TRY(kc, tensor(std::span<float>(s.k_cross), {depth, 1, heads, static_cast<int64_t>(s.cross_len), hd}));
    MS_TRY(vc, tensor(std::span<float>(s.v_cross), {depth, 1, heads, static_cast<int64_t>(s.cross_len), hd}));
    in.add("token", std::move(t));
    in.add("k_self", std::move(ks));
    in.add("v_self", std::move(vs));
    // The decoder takes the cross keys and values under names with an "out_" prefix, while the
    // cross_kv session returns them without it. The names have to match the model files.
    in.add("out_k_cross", std::move(kc));
    in.add("out_v_cross", std::move(vc));
    auto out = decoder_kv_->run(in);
    if (!out) return std::unexpected(ort_error(out.error()));
    MS_TRY(ko, output<float>(*out, "out_k_self"));
    MS_TRY(vo, output<float>(*out, "out_v_self"));
    if (ko.shape.size() < 4)
      return std::unexpected(MoonshineError::invalid_state(
          fmt::format("{}: output 'out_k_self' has {} axes, expected 5", decoder_kv_file_.string(), ko.shape.size())));
    // The new length is read from the output instead of being counted here. The returned cache
    // covers all positions so far, so it replaces the old one and is not appended.
    const auto new_len = static_cast<uint32_t>(ko.shape[3]);
    const size_t keep = per_position * new_len;
    if (ko.data.size() < keep) return std::unexpected(short_output(decoder_kv_file_, "out_k_self", ko.data.size(), keep));
    if (vo.data.size() < keep) return std::unexpected(short_output(decoder_kv_file_, "out_v_self", vo.data.size(), keep));
    s.k_self.assign(ko.data.begin(), ko.data.begin() + keep);
    s.v_self.assign(vo.data.begin(), vo.data.begin() + keep);
    s.self_len = new_len;
    MS_TRY(logits, output<float>(*out, "logits"));
    if (logits.data.size() < c.vocab_size)
      return std::unexpected(short_output(decoder_kv_file_, "logits", logits.data.size(), c.vocab_size));
    // Only the first vocab_size logits compete, so the index is a valid token id even if the
    // output is longer.
    const auto next = static_cast<int64_t>(argmax_first(logits.data.first(c.vocab_size)));
    // Tested before the push, which keeps the end token out of the result.
    if (next == c.eos_id) {
      logging::trace(kLogTarget, "EOS reached at step {}", step);
      break;
    }
    tokens.push_back(next);
    token = next;
  }
  logging::trace(kLogTarget, "Generated {} tokens", tokens.size());
  return tokens;
}

}  // namespace orvalo::speech_engines::moonshine
