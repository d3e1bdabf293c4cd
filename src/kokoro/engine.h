// One loaded on-device voice model (the Kokoro ONNX export) and how it turns a chunk of English
// text into 24 kHz samples with a time mark per word:
//
//   auto engine = KokoroEngine::create(dir / "model_uint8_ts.onnx", dir / "af_heart.bin",
//                                      dir / "tokenizer.json", /*use_gpu=*/false);
//   auto out = engine->synthesize("It costs $5.");   // samples + marks, or an input/inference error
//
// Text -> spoken numbers (spoken_numbers) -> tokens with phonemes (g2p, with the letter-to-sound
// rules as the fallback) -> model ids through tokenizer.json's vocabulary, framed by pad id 0 with
// the space id after every word -> one run with the style row of the id count -> waveform and
// per-id durations -> word marks in milliseconds.
//
// A chunk whose ids do not fit one run (max_run_ids: kMaxTokens, pads included, or fewer when the
// voice pack has no style row for as many; packs of about 510 rows are common) is spoken in parts:
// its ids are cut at word boundaries (after a sentence mark, else after a clause mark, else
// between any two words; inside a word only when that word alone is too long), each part runs
// framed by its own pads with its own style row, the waveforms follow one another and every
// word's mark is timed in the joined audio, so the caller sees one chunk with one mark per word
// either way.
//
// An engine is used by one thread at a time (the process keeps it under KOKORO_ENGINE).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "g2p/converter.h"
#include "speech_engines/src/engines/ort.h"

namespace orvalo::kokoro {

namespace ort = speech_engines::ort;

inline constexpr int kSampleRate = 24000;
inline constexpr std::size_t kStyleWidth = 256;
inline constexpr std::size_t kMaxTokens = 512;

// Opens a model session with `threads` intra-operation threads, on the GPU when asked.
using SessionFactory =
    std::function<ort::Result<ort::Session>(const std::filesystem::path& model, int threads, bool gpu)>;

// The default factory: CPU sessions; a GPU session fails with "the GPU voice is not built for this
// platform" (GPU_VOICE_AVAILABLE is off).
ort::Result<ort::Session> open_voice_session(const std::filesystem::path& model, int threads, bool gpu);

struct EngineOptions {
  SessionFactory sessions;                          // default: open_voice_session
  std::function<std::filesystem::path()> lexicon;   // default: g2p::lexicon_path
  std::optional<unsigned> hardware_threads;         // default: what the system reports
};

// Intra-operation threads for `hardware` threads (0: unknown): hardware - 2, kept within 4..8;
// 4 when unknown.
int intra_op_threads(unsigned hardware);

struct WordMark {
  std::string word;  // as written in the input, punctuation included
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  bool operator==(const WordMark&) const = default;
};

struct Rendered {
  std::vector<float> samples;  // 24000 Hz mono
  std::vector<WordMark> marks;
};

struct SynthesisError {
  enum class Kind { Input, Inference };
  Kind kind;
  std::string message;
};

// The character -> model id map of a tokenizer.json text: "tokenizer.json has no model.vocab",
// "tokenizer.json vocab is empty", or the JSON parser's message.
std::expected<std::map<char32_t, std::int64_t>, std::string> parse_vocab(std::string_view json_text);
// A voice pack file as little-endian floats; "voice pack is not a f32 array" for a length that is
// not a multiple of 4, or the file error.
std::expected<std::vector<float>, std::string> load_voice_pack(const std::filesystem::path& path);

class KokoroEngine {
 public:
  // Builds an engine (the steps of a load: session, vocabulary, converter, voice pack). Errors are
  // the failing step's text. Logs "kokoro: session using {} threads".
  static std::expected<KokoroEngine, std::string> create(const std::filesystem::path& model,
                                                         const std::filesystem::path& voice_pack,
                                                         const std::filesystem::path& vocabulary, bool use_gpu,
                                                         const EngineOptions& options = {});

  // Samples and word marks of `text`; no words gives no samples, no marks and no model run. Ids
  // over max_run_ids() run in the parts of plan_parts, one after the other, joined into one audio
  // with one mark per word; a failing part fails the whole text.
  std::expected<Rendered, SynthesisError> synthesize(std::string_view text) const;
  // The model ids and the per-word id ranges synthesize would run (no run).
  struct Input {
    std::vector<std::int64_t> ids;
    struct Span {
      std::string word;
      std::size_t start = 0;
      std::size_t end = 0;
    };
    std::vector<Span> words;
  };
  std::expected<Input, SynthesisError> prepare(std::string_view text) const;

  // Replaces the voice pack (the session and the vocabulary stay).
  void set_voice(std::vector<float> pack, std::string voice_id);

  const std::string& voice_id() const { return voice_id_; }
  bool on_gpu() const { return on_gpu_; }
  std::string_view device_label() const { return on_gpu_ ? "GPU" : "CPU"; }
  const std::map<char32_t, std::int64_t>& vocab() const { return vocab_; }
  const ort::Session& session() const { return *session_; }
  // The style row for `n` ids, or the input error when the pack has none.
  std::expected<std::vector<float>, SynthesisError> style_row(std::size_t n) const;
  // The most ids (pads included) one run takes with the current voice pack: kMaxTokens, or one
  // less than the pack's style rows when that is fewer (row n styles a run of n ids).
  std::size_t max_run_ids() const;

 private:
  KokoroEngine() = default;

  // One model run over `ids` (pads included): the samples and the per-id durations; the id
  // limit and the style row are checked here, for every run.
  struct Run {
    std::vector<float> samples;
    std::vector<float> durations;
  };
  std::expected<Run, SynthesisError> run(std::vector<std::int64_t> ids) const;

  std::optional<ort::Session> session_;
  std::optional<g2p::Converter> converter_;
  std::map<char32_t, std::int64_t> vocab_;
  std::vector<float> voice_pack_;
  std::string voice_id_;
  bool on_gpu_ = false;
};

// A stretch of Input::ids between the two pads, [begin, end), that runs as one part.
struct IdRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const IdRange&) const = default;
};

// How `input` is spoken: its ids cut into stretches of at most `max_ids` - 2 ids (each runs with a
// pad at both ends). One stretch, the whole interior, when the ids fit; none without words.
// Cuts fall on word starts (a word keeps its trailing space id): the last one in reach after a
// word ending in ".", "!", "?" or "…", else the last one after a word ending in ",", ";", ":",
// "—" or "–" (closing quotes and brackets behind the mark are passed over), else the last word
// start in reach; only a single word longer than a whole part is cut inside, right at the limit.
std::vector<IdRange> plan_parts(const KokoroEngine::Input& input, std::size_t max_ids = kMaxTokens);

}  // namespace orvalo::kokoro
