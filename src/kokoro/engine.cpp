#include "kokoro/engine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "g2p/lexicon.h"
#include "logging/log.h"
#include "lts/lts.h"
#include "spoken_numbers/spoken_numbers.h"

namespace orvalo::kokoro {
namespace {

namespace fs = std::filesystem;
namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::kokoro";

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("{}: read failed", path.string()));
  return bytes.str();
}

SynthesisError input_error(std::string message) { return {SynthesisError::Kind::Input, std::move(message)}; }
SynthesisError inference_error(std::string message) { return {SynthesisError::Kind::Inference, std::move(message)}; }

std::string without_whitespace(std::string_view s) {
  std::string out;
  for (const auto& p : text::decode(s))
    if (!text::is_whitespace(p.value)) out += s.substr(p.offset, p.length);
  return out;
}

}  // namespace

int intra_op_threads(unsigned hardware) {
  if (hardware == 0) return 4;
  const int spare = hardware < 2 ? 0 : static_cast<int>(hardware) - 2;
  return std::clamp(spare, 4, 8);
}

ort::Result<ort::Session> open_voice_session(const fs::path& model, int threads, bool gpu) {
  if (gpu) return std::unexpected(ort::OrtFailure{ORT_NOT_IMPLEMENTED, "the GPU voice is not built for this platform"});
  return ort::Session::open(model, {.optimization = ORT_ENABLE_ALL, .parallel = false, .intra_op_threads = threads});
}

std::expected<std::map<char32_t, std::int64_t>, std::string> parse_vocab(std::string_view json_text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object() || !doc.contains("model") || !doc["model"].is_object() || !doc["model"].contains("vocab") ||
      !doc["model"]["vocab"].is_object())
    return std::unexpected(std::string("tokenizer.json has no model.vocab"));
  std::map<char32_t, std::int64_t> vocab;
  for (const auto& [name, value] : doc["model"]["vocab"].items()) {
    const auto points = text::decode(name);
    if (points.size() != 1) continue;
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
      vocab[points[0].value] = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      vocab[points[0].value] = value.get<std::int64_t>();
    }
  }
  if (vocab.empty()) return std::unexpected(std::string("tokenizer.json vocab is empty"));
  return vocab;
}

std::expected<std::vector<float>, std::string> load_voice_pack(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() % 4 != 0) return std::unexpected(std::string("voice pack is not a f32 array"));
  std::vector<float> floats(bytes->size() / 4);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>((*bytes)[i * 4 + static_cast<std::size_t>(b)]);
    floats[i] = std::bit_cast<float>(word);
  }
  return floats;
}

std::expected<KokoroEngine, std::string> KokoroEngine::create(const fs::path& model, const fs::path& voice_pack,
                                                              const fs::path& vocabulary, bool use_gpu,
                                                              const EngineOptions& options) {
  const unsigned hardware = options.hardware_threads.value_or(std::thread::hardware_concurrency());
  const int threads = intra_op_threads(hardware);
  const SessionFactory& sessions = options.sessions ? options.sessions : SessionFactory(open_voice_session);

  KokoroEngine engine;
  if (use_gpu) {
    auto gpu = sessions(model, threads, true);
    if (gpu) {
      engine.session_.emplace(std::move(*gpu));
      engine.on_gpu_ = true;
    } else {
      logging::warn(kTarget, "kokoro: GPU session failed, falling back to the CPU: {}", gpu.error().message);
    }
  }
  if (!engine.session_) {
    auto cpu = sessions(model, threads, false);
    if (!cpu) return std::unexpected(cpu.error().message);
    engine.session_.emplace(std::move(*cpu));
    logging::info(kTarget, "kokoro: session using {} threads", threads);
  }

  auto vocab_text = read_file(vocabulary);
  if (!vocab_text) return std::unexpected(vocab_text.error());
  auto vocab = parse_vocab(*vocab_text);
  if (!vocab) return std::unexpected(vocab.error());
  engine.vocab_ = std::move(*vocab);

  auto lexicon = g2p::shared_lexicon(options.lexicon ? options.lexicon() : g2p::lexicon_path());
  if (!lexicon) return std::unexpected(lexicon.error());
  engine.converter_.emplace(std::move(*lexicon), [](std::string_view word) { return lts::letter_to_sound(word); });

  auto pack = load_voice_pack(voice_pack);
  if (!pack) return std::unexpected(pack.error());
  engine.voice_pack_ = std::move(*pack);
  engine.voice_id_ = voice_pack.stem().string();
  return engine;
}

void KokoroEngine::set_voice(std::vector<float> pack, std::string voice_id) {
  voice_pack_ = std::move(pack);
  voice_id_ = std::move(voice_id);
}

std::expected<KokoroEngine::Input, SynthesisError> KokoroEngine::prepare(std::string_view input) const {
  const auto items = spoken_numbers::spoken_items(input);
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += ' ';
    joined += item.spoken;
  }
  auto tokens = converter_->convert(joined);
  if (!tokens) return std::unexpected(input_error("phonemisation failed: " + tokens.error().debug()));

  Input out;
  out.ids.push_back(0);
  const auto space = vocab_.find(U' ');
  std::size_t cursor = 0;
  for (const auto& item : items) {
    Input::Span span{std::string(item.word), out.ids.size(), 0};
    const std::string key = without_whitespace(item.spoken);
    std::string accumulated;
    while (cursor < tokens->size()) {
      if (!accumulated.empty() && (accumulated.size() > key.size() || !key.starts_with(accumulated))) break;
      if (accumulated.size() >= key.size()) break;
      const auto& token = (*tokens)[cursor];
      accumulated += core::unicode_trim(token.text);
      ++cursor;
      if (!token.phonemes) continue;
      for (const auto& p : text::decode(*token.phonemes)) {
        if (auto id = vocab_.find(p.value); id != vocab_.end()) out.ids.push_back(id->second);
      }
    }
    span.end = out.ids.size();
    out.words.push_back(std::move(span));
    if (space != vocab_.end()) out.ids.push_back(space->second);
  }
  out.ids.push_back(0);
  return out;
}

std::expected<std::vector<float>, SynthesisError> KokoroEngine::style_row(std::size_t n) const {
  if (n * kStyleWidth + (kStyleWidth - 1) >= voice_pack_.size())
    return std::unexpected(input_error(fmt::format("voice pack has no style row for {} tokens", n)));
  const auto first = voice_pack_.begin() + static_cast<std::ptrdiff_t>(n * kStyleWidth);
  return std::vector<float>(first, first + static_cast<std::ptrdiff_t>(kStyleWidth));
}

std::size_t KokoroEngine::max_run_ids() const {
  const std::size_t rows = voice_pack_.size() / kStyleWidth;
  // A pack too small for any run fails each run with its own error instead.
  if (rows < 4) return kMaxTokens;
  return std::min(kMaxTokens, rows - 1);
}

namespace {

enum class Pause { None, Clause, Sentence };

// The pause a written word ends with: its last character, closing quotes and brackets passed over.
Pause pause_after(std::string_view word) {
  static constexpr std::u32string_view kClosing = U"\"')]}”’»";
  static constexpr std::u32string_view kSentence = U".!?…";
  static constexpr std::u32string_view kClause = U",;:—–";
  const auto points = text::decode(word);
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (kClosing.find(it->value) != std::u32string_view::npos) continue;
    if (kSentence.find(it->value) != std::u32string_view::npos) return Pause::Sentence;
    if (kClause.find(it->value) != std::u32string_view::npos) return Pause::Clause;
    return Pause::None;
  }
  return Pause::None;
}

}  // namespace

std::vector<IdRange> plan_parts(const KokoroEngine::Input& input, std::size_t max_ids) {
  std::vector<IdRange> parts;
  if (input.words.empty() || input.ids.size() < 2) return parts;
  // Each part carries its own two pads.
  const std::size_t room = max_ids > 3 ? max_ids - 2 : 1;
  const std::size_t last = input.ids.size() - 1;  // the closing pad
  std::size_t begin = 1;
  while (begin < last) {
    if (last - begin <= room) {
      parts.push_back({begin, last});
      break;
    }
    const std::size_t reach = begin + room;
    std::optional<std::size_t> sentence, clause, space;
    // A cut at word k's start ends the part after word k - 1 (and the space id that follows it).
    for (std::size_t k = 1; k < input.words.size(); ++k) {
      const std::size_t at = input.words[k].start;
      if (at <= begin) continue;
      if (at > reach) break;
      space = at;
      switch (pause_after(input.words[k - 1].word)) {
        case Pause::Sentence: sentence = at; break;
        case Pause::Clause: clause = at; break;
        case Pause::None: break;
      }
    }
    const std::size_t cut = sentence ? *sentence : clause ? *clause : space ? *space : reach;
    parts.push_back({begin, cut});
    begin = cut;
  }
  return parts;
}

std::expected<KokoroEngine::Run, SynthesisError> KokoroEngine::run(std::vector<std::int64_t> ids) const {
  const std::size_t n = ids.size();
  if (n > kMaxTokens) return std::unexpected(input_error(fmt::format("chunk is {} tokens, over Kokoro's 512 limit", n)));
  auto style = style_row(n);
  if (!style) return std::unexpected(style.error());

  float speed = 1.0f;
  const std::int64_t ids_shape[] = {1, static_cast<std::int64_t>(n)};
  const std::int64_t style_shape[] = {1, static_cast<std::int64_t>(kStyleWidth)};
  const std::int64_t speed_shape[] = {1};
  ort::Inputs inputs;
  auto ids_tensor = ort::borrow(std::span<std::int64_t>(ids), ids_shape);
  if (!ids_tensor) return std::unexpected(inference_error(ids_tensor.error().message));
  auto style_tensor = ort::borrow(std::span<float>(*style), style_shape);
  if (!style_tensor) return std::unexpected(inference_error(style_tensor.error().message));
  auto speed_tensor = ort::borrow(std::span<float>(&speed, 1), speed_shape);
  if (!speed_tensor) return std::unexpected(inference_error(speed_tensor.error().message));
  inputs.add("input_ids", std::move(*ids_tensor));
  inputs.add("style", std::move(*style_tensor));
  inputs.add("speed", std::move(*speed_tensor));
  auto outputs = session_->run(inputs);
  if (!outputs) return std::unexpected(inference_error(outputs.error().message));

  const OrtValue* waveform_value = outputs->find("waveform");
  if (waveform_value == nullptr) return std::unexpected(inference_error("model returned no waveform output"));
  auto waveform = ort::read<float>(waveform_value);
  if (!waveform) return std::unexpected(inference_error(waveform.error().message));
  const OrtValue* durations_value = outputs->find("durations");
  if (durations_value == nullptr) return std::unexpected(inference_error("model returned no durations output"));
  auto durations = ort::read<float>(durations_value);
  if (!durations) return std::unexpected(inference_error(durations.error().message));
  return Run{std::vector<float>(waveform->data.begin(), waveform->data.end()),
             std::vector<float>(durations->data.begin(), durations->data.end())};
}

std::expected<Rendered, SynthesisError> KokoroEngine::synthesize(std::string_view input) const {
  auto prepared = prepare(input);
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->words.empty()) return Rendered{};
  const auto& ids = prepared->ids;
  const auto parts = plan_parts(*prepared, max_run_ids());
  if (parts.size() > 1)
    logging::info(kTarget, "kokoro: chunk of {} tokens spoken in {} parts", ids.size(), parts.size());

  // Each part's stretch of ids and, in samples of the joined audio, where each of its ids starts:
  // at[j] for its j-th id (the opening pad is j = 0), then where its audio ends.
  struct Timed {
    IdRange range;
    std::vector<double> at;
  };
  std::vector<Timed> timed;
  Rendered rendered;
  for (const auto& part : parts) {
    std::vector<std::int64_t> part_ids;
    part_ids.reserve(part.end - part.begin + 2);
    part_ids.push_back(0);
    part_ids.insert(part_ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(part.begin),
                    ids.begin() + static_cast<std::ptrdiff_t>(part.end));
    part_ids.push_back(0);
    auto ran = run(std::move(part_ids));
    if (!ran) return std::unexpected(ran.error());
    double total = 0;
    for (float d : ran->durations) total += d;
    if (!(total > 0)) return std::unexpected(inference_error("model returned no durations — cannot time words"));
    const double offset = static_cast<double>(rendered.samples.size());
    const double scale = static_cast<double>(ran->samples.size()) / total;
    Timed t{part, std::vector<double>(ran->durations.size() + 1, 0.0)};
    double cumulative = 0;
    for (std::size_t k = 0; k < ran->durations.size(); ++k) {
      t.at[k] = offset + cumulative * scale;
      cumulative += ran->durations[k];
    }
    t.at.back() = offset + cumulative * scale;
    timed.push_back(std::move(t));
    rendered.samples.insert(rendered.samples.end(), ran->samples.begin(), ran->samples.end());
  }

  auto millis = [](double samples) {
    return static_cast<std::uint64_t>(std::max<long long>(0, std::llround(samples / kSampleRate * 1000.0)));
  };
  // The sample position of the boundary before id `g` of the whole list, seen from part `p` (whose
  // own ids follow its opening pad), or none past that part's durations (a model that returned
  // fewer durations than it was given ids).
  auto position = [&](std::size_t p, std::size_t g) -> std::optional<double> {
    const std::size_t local = g - timed[p].range.begin + 1;
    if (local >= timed[p].at.size()) return std::nullopt;
    return timed[p].at[local];
  };
  std::size_t from = 0;  // parts before this one lie wholly before the current word
  for (const auto& word : prepared->words) {
    // A word starts in the first part that holds its first id, ends in the part that holds its last.
    while (from + 1 < timed.size() && word.start >= timed[from].range.end) ++from;
    std::size_t to = from;
    while (to + 1 < timed.size() && word.end > timed[to].range.end) ++to;
    const double a = position(from, word.start).value_or(timed[from].at.front());
    const double b = word.end > word.start ? position(to, word.end).value_or(a) : a;
    rendered.marks.push_back(WordMark{word.word, millis(a), millis(b)});
  }
  return rendered;
}

}  // namespace orvalo::kokoro
