/*
 * Loads three ONNX sessions and a vocabulary, and turns waveforms into text with a timestamp per
 * token. transcribe_batch feeds the preprocessor's features to the encoder, then hands each item's
 * encoded frames to decode_item, which runs the decoder step by step and picks the highest-scoring
 * token each time. The chosen ids index the table made by parse_vocabulary, and clean_text tidies
 * the spacing of the joined pieces. Tensors are borrowed rather than copied, so the buffers and
 * outputs behind them have to stay alive until the run that reads them returns. A model comes from
 * create, which returns one only when all three sessions and the vocabulary have loaded.
 */
#include "speech_engines/src/engines/parakeet/model.h"

// Has to come before the include: pcre2.h uses it to map the plain pcre2_ names to the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/strings.h"
#include "logging/log.h"
#include "speech_engines/src/engines/text.h"

namespace orvalo::speech_engines::parakeet {
namespace {

// Largest id accepted, 16777215. The highest id sets the size of the token table, so this bounds
// the allocation a single vocabulary line can cause, and it lets the blank id fit an int32_t.
constexpr uint64_t kMaxVocabularyId = (uint64_t{1} << 24) - 1;

ParakeetError ort_error(const ort::OrtFailure& f) { return ParakeetError::ort(f.message); }

// The process-wide clean-up expression, compiled on first use.
const pcre2_code* cleanup_pattern() {
  // Initialised once even when several threads arrive together, and kept for the life of the
  // process.
  static pcre2_code* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The first two branches match whitespace to drop: one at the very start, or one not followed
    // by a word character. The third captures whitespace before a word character, which clean_text
    // keeps as a single space. UCP makes accented letters count as word characters.
    const char* pattern = R"(\A\s|\s\B|(\s)\b)";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                         &offset, nullptr);
  }();
  return code;
}

// from_chars takes no plus sign, so one is removed first. The whole text must be digits: "+12"
// gives 12, while "", "+", "12x" and a value beyond 64 bits give nothing.
std::optional<uint64_t> parse_id(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Reads lines of the form "token id" and skips those without a usable id. The pairs hold views
// into content, so the table is filled before the function returns.
Vocabulary parse_vocabulary(std::string_view content) {
  std::vector<std::pair<std::string_view, uint64_t>> pairs;
  std::optional<uint64_t> blank;
  uint64_t max_id = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    std::string_view line = content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? content.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_end(line);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view token = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    // A third field is ignored: "ab 7 x" gives id 7. Two spaces after the token leave this empty
    // and the line is skipped.
    std::string_view id_text = rest.substr(0, rest.find(' '));
    auto id = parse_id(id_text);
    if (!id || *id > kMaxVocabularyId) continue;
    // The blank also goes into the pairs, so it has its own slot in the table and counts towards
    // its size.
    if (token == "<blk>") blank = *id;
    pairs.emplace_back(token, *id);
    max_id = std::max(max_id, *id);
  }
  Vocabulary vocabulary;
  vocabulary.blank_id = blank;
  if (pairs.empty()) return vocabulary;
  // Ids 0, 1 and 3 give four entries, with entry 2 left as an empty string. If an id is repeated,
  // the later line wins.
  vocabulary.tokens.assign(max_id + 1, std::string());
  for (auto [token, id] : pairs) vocabulary.tokens[id] = text::replace_all(token, text::kWordMarker, " ");
  return vocabulary;
}

// Copies the text between matches and writes a space only where the pattern captured one: " Hello
// , world" becomes "Hello, world". If matching fails at the first call, as on invalid UTF-8, the
// input comes back unchanged.
std::string clean_text(std::string_view input) {
  const pcre2_code* code = cleanup_pattern();
  // Match data is written by each match, so every call has its own while the compiled pattern is
  // shared.
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(pcre2_match_data_create_from_pattern(code, nullptr),
                                                                       pcre2_match_data_free);
  std::string out;
  out.reserve(input.size());
  PCRE2_SIZE pos = 0;
  auto subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  while (pos <= input.size()) {
    // The whole subject is passed with an offset, not a shortened string, so \A matches only at
    // the real start and the boundary tests still see the character before pos. The first call
    // checks the UTF-8; later ones skip that repeated work.
    int rc = pcre2_match(code, subject, input.size(), pos, pos == 0 ? 0 : PCRE2_NO_UTF_CHECK, match.get(), nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
    out.append(input.substr(pos, ov[0] - pos));
    // The return code is one more than the highest group that took part, so it is 1 for the two
    // dropping branches and 2 when the space was captured.
    bool group = rc >= 2 && ov[2] != PCRE2_UNSET;
    if (group) out.push_back(' ');
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;  // the pattern never matches empty; guard anyway
  }
  if (pos < input.size()) out.append(input.substr(pos));
  return out;
}

// Ties go to the later index: {1, 3, 3} gives 2. An empty span gives 0, so callers have to rule
// that out where it matters.
size_t argmax_last(std::span<const float> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (!(values[best] > values[i])) best = i;
  return best;
}

ort::Result<ort::Session> ParakeetModel::init_session(const std::filesystem::path& folder, std::string_view name,
                                                       bool quantized) {
  std::string file;
  if (quantized) {
    std::string candidate = fmt::format("{}.int8.onnx", name);
    // An error while checking the int8 file counts as its absence, and the regular file is tried
    // instead. If that is missing too, Session::open reports the failure.
    std::error_code ec;
    (void)std::filesystem::status(folder / candidate, ec);
    if (!ec && std::filesystem::exists(folder / candidate, ec)) {
      logging::info(kLogTarget, "Loading quantized model from {}...", candidate);
      file = candidate;
    } else {
      file = fmt::format("{}.onnx", name);
      logging::info(kLogTarget, "Quantized model not found, loading regular model from {}...", file);
    }
  } else {
    file = fmt::format("{}.onnx", name);
    logging::info(kLogTarget, "Loading model from {}...", file);
  }
  auto session = ort::Session::open(folder / file, {.optimization = ORT_ENABLE_LAYOUT, .parallel = true});
  if (!session) return session;
  for (const auto& input : session->inputs())
    logging::info(kLogTarget, "Model '{}' input: name={}, type={}", file, input.name, input.describe());
  return session;
}

// Everything is built into a local model, so an early return destroys whatever was already opened.
std::expected<ParakeetModel, ParakeetError> ParakeetModel::create(const std::filesystem::path& folder, bool quantized) {
  ParakeetModel model;
  auto encoder = init_session(folder, "encoder-model", quantized);
  if (!encoder) return std::unexpected(ort_error(encoder.error()));
  model.encoder_.emplace(std::move(*encoder));
  auto decoder = init_session(folder, "decoder_joint-model", quantized);
  if (!decoder) return std::unexpected(ort_error(decoder.error()));
  model.decoder_joint_.emplace(std::move(*decoder));
  // The preprocessor is loaded from its regular file whatever the caller asked for.
  auto preprocessor = init_session(folder, "nemo128", false);
  if (!preprocessor) return std::unexpected(ort_error(preprocessor.error()));
  model.preprocessor_.emplace(std::move(*preprocessor));

  std::ifstream in(folder / "vocab.txt", std::ios::binary);
  if (!in) return std::unexpected(ParakeetError::io(fmt::format("cannot open {}", (folder / "vocab.txt").string())));
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(ParakeetError::io("failed to read vocab.txt"));
  std::string content = buffer.str();
  // The transcript is joined from these tokens and clean_text matches in UTF mode, so bad bytes
  // are refused here instead of leaving text uncleaned later.
  if (!core::is_valid_utf8(content)) return std::unexpected(ParakeetError::io("stream did not contain valid UTF-8"));
  Vocabulary vocabulary = parse_vocabulary(content);
  // The decoder needs the blank both as its first target and as the signal to move to the next
  // frame.
  if (!vocabulary.blank_id) return std::unexpected(ParakeetError::io("Missing <blk> token in vocabulary"));
  model.vocab_ = std::move(vocabulary.tokens);
  model.vocab_size_ = model.vocab_.size();
  model.blank_idx_ = static_cast<int32_t>(*vocabulary.blank_id);
  logging::info(kLogTarget, "Loaded vocabulary with {} tokens, blank_idx={}", model.vocab_size_, model.blank_idx_);
  return model;
}

// Moving from an optional leaves it engaged, so exchange also empties the source. Its destructor
// then finds no sessions and release returns without logging a drop.
ParakeetModel::ParakeetModel(ParakeetModel&& other) noexcept
    : encoder_(std::exchange(other.encoder_, std::nullopt)),
      decoder_joint_(std::exchange(other.decoder_joint_, std::nullopt)),
      preprocessor_(std::exchange(other.preprocessor_, std::nullopt)),
      vocab_(std::exchange(other.vocab_, {})),
      blank_idx_(other.blank_idx_),
      vocab_size_(std::exchange(other.vocab_size_, 0)) {}

ParakeetModel& ParakeetModel::operator=(ParakeetModel&& other) noexcept {
  if (this != &other) {
    release();
    encoder_ = std::exchange(other.encoder_, std::nullopt);
    decoder_joint_ = std::exchange(other.decoder_joint_, std::nullopt);
    preprocessor_ = std::exchange(other.preprocessor_, std::nullopt);
    vocab_ = std::exchange(other.vocab_, {});
    blank_idx_ = other.blank_idx_;
    vocab_size_ = std::exchange(other.vocab_size_, 0);
  }
  return *this;
}

ParakeetModel::~ParakeetModel() { release(); }

void ParakeetModel::release() {
  // Makes repeated calls, and calls on an empty or moved-from model, do nothing.
  if (!encoder_ && !decoder_joint_ && !preprocessor_) return;
  logging::debug(kLogTarget, "Dropping ParakeetModel with {} vocab tokens", vocab_.size());
  encoder_.reset();
  decoder_joint_.reset();
  preprocessor_.reset();
  vocab_.clear();
  // clear alone keeps the capacity; this asks for the memory back too.
  vocab_.shrink_to_fit();
}

// Returns one output per item; an error in any item discards the whole batch result.
std::expected<std::vector<ParakeetOutput>, ParakeetError> ParakeetModel::transcribe_batch(
    std::span<const float> waveforms, int64_t batch, std::span<const int64_t> lengths) const {
  // Preprocessor: waveforms [B, N] and their lengths [B] to features.
  int64_t samples = batch > 0 ? static_cast<int64_t>(waveforms.size()) / batch : 0;
  // 32000 values with a batch of 2 give the shape [2, 16000], so the items must be laid end to end
  // with equal length.
  const int64_t wave_shape[] = {batch, samples};
  const int64_t lens_shape[] = {static_cast<int64_t>(lengths.size())};
  ort::Inputs pre_in;
  auto wave = ort::borrow(waveforms, wave_shape);
  if (!wave) return std::unexpected(ParakeetError::shape(wave.error().message));
  auto lens = ort::borrow(lengths, lens_shape);
  if (!lens) return std::unexpected(ParakeetError::shape(lens.error().message));
  pre_in.add("waveforms", std::move(*wave));
  pre_in.add("waveforms_lens", std::move(*lens));
  logging::trace(kLogTarget, "Running preprocessor inference...");
  auto pre_out = preprocessor_->run(pre_in);
  if (!pre_out) return std::unexpected(ort_error(pre_out.error()));
  const OrtValue* features = pre_out->find("features");
  if (!features) return std::unexpected(ParakeetError::output_not_found("features"));
  const OrtValue* features_lens = pre_out->find("features_lens");
  if (!features_lens) return std::unexpected(ParakeetError::output_not_found("features_lens"));
  // Both element types are tested here, which is why the second reads of the same values below are
  // dereferenced without a check.
  if (auto f = ort::read<float>(features); !f) return std::unexpected(ort_error(f.error()));
  if (auto l = ort::read<int64_t>(features_lens); !l) return std::unexpected(ort_error(l.error()));

  // Encoder: features unchanged in, outputs [B, D, T] and encoded_lengths [B] out.
  ort::Inputs enc_in;
  // The preprocessor's values are handed on as they are: borrow their memory for this run.
  auto fv = ort::read<float>(features);
  auto lv = ort::read<int64_t>(features_lens);
  auto enc_features = ort::borrow(fv->data, fv->shape);
  auto enc_lens = ort::borrow(lv->data, lv->shape);
  if (!enc_features || !enc_lens) return std::unexpected(ort_error(!enc_features ? enc_features.error() : enc_lens.error()));
  // These inputs point into memory owned by pre_out, so pre_out must stay alive until the encoder
  // has run.
  enc_in.add("audio_signal", std::move(*enc_features));
  enc_in.add("length", std::move(*enc_lens));
  logging::trace(kLogTarget, "Running encoder inference...");
  auto enc_out = encoder_->run(enc_in);
  if (!enc_out) return std::unexpected(ort_error(enc_out.error()));
  const OrtValue* outputs = enc_out->find("outputs");
  if (!outputs) return std::unexpected(ParakeetError::output_not_found("outputs"));
  const OrtValue* encoded_lengths = enc_out->find("encoded_lengths");
  if (!encoded_lengths) return std::unexpected(ParakeetError::output_not_found("encoded_lengths"));
  auto encoded = ort::read<float>(outputs);
  if (!encoded) return std::unexpected(ort_error(encoded.error()));
  auto enc_lengths = ort::read<int64_t>(encoded_lengths);
  if (!enc_lengths) return std::unexpected(ort_error(enc_lengths.error()));
  // The three shape entries read next exist only if this holds.
  if (encoded->shape.size() != 3) return std::unexpected(ParakeetError::shape("encoder outputs must have three axes"));

  const int64_t items = encoded->shape[0], dim = encoded->shape[1], frames = encoded->shape[2];
  std::vector<ParakeetOutput> results;
  const size_t pairs = std::min<size_t>(static_cast<size_t>(items), enc_lengths->data.size());
  for (size_t b = 0; b < pairs; ++b) {
    // Items lie one after another, D * T values each: with D = 4 and T = 10, item 1 covers values
    // 40 to 79.
    auto item = encoded->data.subspan(b * dim * frames, dim * frames);
    auto decoded = decode_item(item, frames, dim, enc_lengths->data[b]);
    if (!decoded) return std::unexpected(decoded.error());
    results.push_back(std::move(*decoded));
  }
  return results;
}

// Greedy decoding of one item. Each step gives the decoder one frame, the last emitted token and
// the current states; a blank moves to the next frame, and another token is recorded and the same
// frame is tried again. A length of zero or less gives an empty output.
std::expected<ParakeetOutput, ParakeetError> ParakeetModel::decode_item(std::span<const float> encoded, int64_t frames,
                                                                        int64_t dim, int64_t length) const {
  // Zero states of shape [d0, 1, d2] from the declared inputs.
  struct State {
    std::vector<int64_t> shape;
    std::vector<float> values;
  };
  State states[2];
  const char* state_names[2] = {"input_states_1", "input_states_2"};
  for (int i = 0; i < 2; ++i) {
    const ort::InputInfo* info = decoder_joint_->input(state_names[i]);
    if (!info) return std::unexpected(ParakeetError::input_not_found(state_names[i]));
    // Axes 0 and 2 size the state buffer, so they must be fixed; the middle axis may be open
    // because 1 is used for it. A declared [2, -1, 640] gives the shape [2, 1, 640] and 1280
    // zeros.
    if (!info->is_tensor || info->shape.size() < 3 || info->shape[0] < 0 || info->shape[2] < 0)
      return std::unexpected(ParakeetError::tensor_shape(state_names[i]));
    states[i].shape = {info->shape[0], 1, info->shape[2]};
    states[i].values.assign(static_cast<size_t>(info->shape[0] * info->shape[2]), 0.0f);
  }
  // A frame index at or past frames would read values of the next feature row, or run off the end
  // of the item.
  if (length > frames) return std::unexpected(ParakeetError::shape("encoded length exceeds the encoder frames"));

  std::vector<int64_t> emitted;
  std::vector<int64_t> emitted_frames;
  std::vector<float> row(static_cast<size_t>(dim));
  int64_t t = 0;
  int per_frame = 0;
  const int64_t row_shape[] = {1, dim, 1};
  const int64_t target_shape[] = {1, 1};
  const int64_t length_shape[] = {1};
  while (t < length) {
    // The values of one frame lie frames apart: with D = 2 and T = 3, frame 1 is gathered from
    // indices 1 and 4. The decoder needs them side by side.
    for (int64_t d = 0; d < dim; ++d) row[d] = encoded[d * frames + t];  // [D, T] -> row t of [T, D]
    // A blank is never stored in emitted, so after blank frames the target is still the last real
    // token, matching the states kept from that step.
    int32_t target = emitted.empty() ? blank_idx_ : static_cast<int32_t>(emitted.back());
    int32_t target_length = 1;
    ort::Inputs in;
    // The tensors point at row, target, target_length and the state buffers, none of which may
    // change or go away before the run below returns.
    auto enc = ort::borrow(std::span<float>(row), row_shape);
    auto tgt = ort::borrow(std::span<int32_t>(&target, 1), target_shape);
    auto tlen = ort::borrow(std::span<int32_t>(&target_length, 1), length_shape);
    auto s1 = ort::borrow(std::span<float>(states[0].values), states[0].shape);
    auto s2 = ort::borrow(std::span<float>(states[1].values), states[1].shape);
    if (!enc || !tgt || !tlen || !s1 || !s2) return std::unexpected(ParakeetError::shape("cannot build decoder inputs"));
    in.add("encoder_outputs", std::move(*enc));
    in.add("targets", std::move(*tgt));
    in.add("target_length", std::move(*tlen));
    in.add("input_states_1", std::move(*s1));
    in.add("input_states_2", std::move(*s2));
    logging::trace(kLogTarget, "Running decoder inference...");
    auto out = decoder_joint_->run(in);
    if (!out) return std::unexpected(ort_error(out.error()));
    const OrtValue* logits_value = out->find("outputs");
    if (!logits_value) return std::unexpected(ParakeetError::output_not_found("outputs"));
    const OrtValue* new_state_values[2] = {out->find("output_states_1"), out->find("output_states_2")};
    if (!new_state_values[0]) return std::unexpected(ParakeetError::output_not_found("output_states_1"));
    if (!new_state_values[1]) return std::unexpected(ParakeetError::output_not_found("output_states_2"));
    auto logits = ort::read<float>(logits_value);
    if (!logits) return std::unexpected(ort_error(logits.error()));
    auto new1 = ort::read<float>(new_state_values[0]);
    if (!new1) return std::unexpected(ort_error(new1.error()));
    auto new2 = ort::read<float>(new_state_values[1]);
    if (!new2) return std::unexpected(ort_error(new2.error()));
    // The level is tested first so that the shape string is not built on every step when tracing
    // is off.
    if (logging::enabled(logging::Level::Trace, kLogTarget))
      logging::trace(kLogTarget, "Logits shape: {}, vocab_size: {}", ort::format_shape(logits->shape), vocab_size_);
    if (logits->shape.empty() || logits->shape[0] < 1)
      return std::unexpected(ParakeetError::shape("logits have no batch item"));
    // Number of logits per batch item; only the first item is used. The axis is known to be at
    // least 1 here, so the division is valid.
    size_t k = logits->data.size() / static_cast<size_t>(logits->shape[0]);
    if (new1->shape.size() != 3 || new2->shape.size() != 3)
      return std::unexpected(ParakeetError::shape("decoder states must have three axes"));
    if (k == 0) return std::unexpected(ParakeetError::shape("logits are empty"));
    std::span<const float> kept = logits->data.first(k);
    // Values past the vocabulary score durations, not tokens, and must stay out of the argmax.
    // With a vocabulary of 100 and 105 logits, the first 100 compete and the other 5 are not used.
    if (vocab_size_ < k) {
      logging::trace(kLogTarget, "TDT model detected: splitting {} logits into vocab({}) + duration", k, vocab_size_);
      kept = kept.first(vocab_size_);
    }
    const int64_t token = static_cast<int64_t>(argmax_last(kept));
    // The states returned with a blank are dropped, so the next frame starts from those of the
    // last emitted token.
    if (token == blank_idx_) {
      per_frame = 0;
      ++t;
      continue;
    }
    emitted.push_back(token);
    emitted_frames.push_back(t);
    states[0].shape = new1->shape;
    // The new states are views into memory owned by out, which is freed at the end of this
    // iteration, so the values are copied.
    states[0].values.assign(new1->data.begin(), new1->data.end());
    states[1].shape = new2->shape;
    states[1].values.assign(new2->data.begin(), new2->data.end());
    // Forces the next frame after this many tokens in a row; without it a frame that never yields
    // a blank would keep the loop running for ever.
    if (++per_frame == kMaxSymbolsPerFrame) {
      per_frame = 0;
      ++t;
    }
  }

  ParakeetOutput output;
  std::string concatenated;
  for (size_t i = 0; i < emitted.size(); ++i) {
    if (emitted[i] < 0 || static_cast<size_t>(emitted[i]) >= vocab_.size()) continue;
    // The argmax covered at most vocab_size_ values, so each emitted id has an entry and tokens
    // stay level with timestamps. The pieces keep their leading spaces, which mark where words
    // begin.
    output.tokens.push_back(vocab_[emitted[i]]);
    concatenated += vocab_[emitted[i]];
  }
  output.text = clean_text(concatenated);
  // Time is the frame index times the frame length, so tokens emitted on the same frame share one
  // timestamp.
  for (int64_t frame : emitted_frames) output.timestamps.push_back(static_cast<float>(frame) * kFrameSeconds);
  return output;
}

}  // namespace orvalo::speech_engines::parakeet
