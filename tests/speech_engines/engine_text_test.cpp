// Pure parts of the engines: Parakeet clean-up, vocabulary, timing groups; Moonshine tokenizer,
// configuration and token budget; Whisper parameters and error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "speech_engines/src/engines/errors.h"
#include "speech_engines/src/engines/moonshine/bin_tokenizer.h"
#include "speech_engines/src/engines/moonshine/streaming_config.h"
#include "speech_engines/src/engines/moonshine/streaming_model.h"
#include "speech_engines/src/engines/parakeet/engine.h"
#include "speech_engines/src/engines/parakeet/model.h"
#include "speech_engines/src/engines/text.h"
#include "speech_engines/src/engines/whisper_params.h"

namespace se = orvalo::speech_engines;
using se::moonshine::BinTokenizer;
using se::parakeet::ParakeetOutput;

// In these cases whitespace survives only directly before a word character and not at the start of
// the text. So "Hello , world" loses the space before the comma and keeps the one after it, and of
// two spaces in a row the second one stays.
TEST(ParakeetCleanUp, RemovesSpacesBeforePunctuationAndAtTheEnds) {
  struct Case { const char* in; const char* out; } cases[] = {
      {" Hello , world ", "Hello, world"},
      {" Hello, world", "Hello, world"},
      {"Hello\t world", "Hello world"},   // tab before a space is removed, the space before the word stays
      {"a  b", "a b"},
      {"", ""},
      {"  ", ""},
      {" \xC3\xA9t\xC3\xA9 .", "\xC3\xA9t\xC3\xA9."},  // Unicode word characters
  };
  for (const auto& c : cases) EXPECT_EQ(se::parakeet::clean_text(c.in), c.out) << '"' << c.in << '"';
}

// A line is split at spaces: the first piece is the token, the second its id, and further pieces
// are ignored. "+7" is a valid id; a missing, negative, non-numeric or too large one makes the
// line be skipped without an error. The list is indexed by id, so the highest id, 43, gives 44
// entries.
TEST(ParakeetVocabulary, ParsesIdsMarkersAndSkipsMalformedLines) {
  auto v = se::parakeet::parse_vocabulary(
      "\xE2\x96\x81the 42\n"
      "plus +7\n"
      "alone\n"
      "neg -3\n"
      "word abc\n"
      "tab\t9\n"
      "<blk> 1\n"
      "<blk> 43\n"
      "huge 99999999999\n"
      "extra 5 ignored pieces\n");
  ASSERT_EQ(v.tokens.size(), 44u);
  // The U+2581 marker in front of a token is turned into a plain space. The word grouping further
  // down relies on that space to see where a word begins.
  EXPECT_EQ(v.tokens[42], " the");
  EXPECT_EQ(v.tokens[7], "plus");
  EXPECT_EQ(v.tokens[5], "extra");
  // The line with a tab has no space to split at, so it gives no id and slot 9 remains an empty
  // gap.
  EXPECT_EQ(v.tokens[9], "");
  EXPECT_EQ(v.blank_id, 43u);  // the last <blk> wins
}

TEST(ParakeetVocabulary, GapsAreEmptyAndLineEndsDoNotMatter) {
  auto lf = se::parakeet::parse_vocabulary("a 0\nb 1\n<blk> 5\n");
  auto crlf = se::parakeet::parse_vocabulary("a 0\r\nb 1\r\n<blk> 5\r\n");
  EXPECT_EQ(lf.tokens, crlf.tokens);
  EXPECT_EQ(lf.blank_id, crlf.blank_id);
  // The highest id is 5, held by <blk>, so there are six entries although only three lines were
  // given; ids 2 to 4 are filled with empty texts.
  ASSERT_EQ(lf.tokens.size(), 6u);
  EXPECT_EQ(lf.tokens[2], "");
  EXPECT_EQ(lf.tokens[4], "");
  // A vocabulary without <blk> still parses. The caller has to check blank_id before using it.
  EXPECT_FALSE(se::parakeet::parse_vocabulary("a 0\n").blank_id.has_value());
}

// The two engines settle ties differently: with 0.9 at index 1 and at index 3, one picks 3 and the
// other 1. Sharing a single helper between them would change the decoded tokens.
TEST(ParakeetDecoding, EqualLargestLogitsChooseTheLaterIndex) {
  const float logits[] = {0.1f, 0.9f, 0.3f, 0.9f, 0.2f};
  EXPECT_EQ(se::parakeet::argmax_last(logits), 3u);
  const float moon[] = {0.1f, 0.9f, 0.3f, 0.9f, 0.2f};
  EXPECT_EQ(se::moonshine::argmax_first(moon), 1u);  // Moonshine keeps the lower id
  // Every comparison with NaN is false, so the NaN at index 1 cannot displace the 0.5 at index 0.
  const float with_nan[] = {0.5f, std::nanf(""), 0.4f};
  EXPECT_EQ(se::moonshine::argmax_first(with_nan), 0u);
}

namespace {
// Runs the whole timing chain: tokens get start and end times, tokens are joined to words, words
// to sentences, and each sentence becomes one segment.
std::vector<se::TranscriptionSegment> segments_of(const ParakeetOutput& out) {
  std::vector<se::TranscriptionSegment> segs;
  for (auto& s : se::parakeet::group_sentences(se::parakeet::group_words(se::parakeet::timed_tokens(out))))
    segs.push_back({s.start, s.end, s.text});
  return segs;
}
}  // namespace

// Each token ends where the next one starts, and the last, having no successor, gets 0.05 s.
// "Hello" starts at 2 * 0.08 = 0.16, and the comma, which has no leading space, joins it and ends
// at 5 * 0.08 = 0.40. "world" then runs from 0.40 to 0.45.
TEST(ParakeetTimestamps, HelloWorldWordsAndOneSegment) {
  ParakeetOutput out{"Hello, world", {2 * 0.08f, 3 * 0.08f, 5 * 0.08f}, {" Hello", ",", " world"}};
  auto words = se::parakeet::group_words(se::parakeet::timed_tokens(out));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Hello,");
  EXPECT_FLOAT_EQ(words[0].start, 0.16f);
  EXPECT_FLOAT_EQ(words[0].end, 0.40f);
  EXPECT_EQ(words[1].text, "world");
  EXPECT_FLOAT_EQ(words[1].start, 0.40f);
  EXPECT_FLOAT_EQ(words[1].end, 0.40f + 0.05f);
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].text, "Hello, world");
  EXPECT_FLOAT_EQ(segs[0].start, 0.16f);
  EXPECT_FLOAT_EQ(segs[0].end, 0.45f);
}

TEST(ParakeetTimestamps, SentenceEndsSplitSegmentsAndLoneSpacesJoinWords) {
  // The full stop closes the first segment. Its end is the start of the next token, 0.08, since
  // times are assigned before the sentences are split.
  auto two = segments_of({"Hi. Yes!", {0.0f, 0.08f}, {" Hi.", " Yes!"}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, "Hi.");
  EXPECT_EQ(two[1].text, "Yes!");
  EXPECT_FLOAT_EQ(two[0].end, 0.08f);

  // The lone space is dropped as a token before words are grouped. "there" has no leading space of
  // its own, so it is attached to "Hi" and the word reads "Hithere", whatever the full text says.
  ParakeetOutput joined{"Hi there", {0.0f, 0.08f, 0.16f}, {" Hi", " ", "there"}};
  auto tokens = se::parakeet::timed_tokens(joined);
  // The end is 0.08, the time of the dropped space, and not 0.16, the start of "there". End times
  // must therefore be worked out before the space is removed.
  EXPECT_FLOAT_EQ(tokens[0].end, 0.08f);  // the skipped token still ends its predecessor
  auto words = se::parakeet::group_words(tokens);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "Hithere");
  EXPECT_TRUE(segments_of({"", {}, {}}).empty());
}

// A record is a length followed by that many bytes. A length byte with the high bit set takes a
// second byte: 0x83 0x01 is 3 + 1 * 128 = 131. A zero length still yields an empty piece, because
// a piece's position is its id.
TEST(MoonshineTokenizer, ParsesRecordsAndStopsAtATruncatedOne) {
  // The literal is split because a hex escape takes in all hex digits that follow, and a, b and c
  // are hex digits.
  std::string bytes = "\x03" "abc";
  // The zero byte is added as a character, since a C string literal appended to the text would end
  // at it.
  bytes += '\0';
  bytes += "\x83\x01";
  bytes += std::string(131, 'z');
  auto pieces = BinTokenizer::parse(bytes);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "abc");
  EXPECT_EQ(pieces[1], "");
  EXPECT_EQ(pieces[2].size(), 131u);
  // The second record announces five bytes and only two follow, so it is dropped while the
  // complete first record is kept.
  EXPECT_EQ(BinTokenizer::parse("\x02" "ab" "\x05" "cd").size(), 1u);
  EXPECT_EQ(BinTokenizer::parse("\x02" "ab" "\x90").size(), 1u);  // two-byte length without its second byte
}

// Names in angle brackets, empty pieces, and negative or too large ids add nothing, but a bare
// "<>" counts as ordinary text. The bytes of all pieces are joined before UTF-8 is checked, so ids
// 5 and 6 together form one letter, while id 5 alone becomes U+FFFD. The space made from the first
// marker is trimmed.
TEST(MoonshineTokenizer, DecodeSkipsSpecialsAndJoinsBytes) {
  BinTokenizer tok({"<unk>", "\xE2\x96\x81hello", "\xE2\x96\x81world", "", "<>", "\xC3", "\xA9", "<s>"});
  struct Case { std::vector<int64_t> ids; const char* text; } cases[] = {
      {{1, 2}, "hello world"},
      {{0, 7, 3, -1, 99}, ""},
      {{4}, "<>"},
      {{5, 6}, "\xC3\xA9"},
      {{5}, "\xEF\xBF\xBD"},
      {{1, 5, 2}, "hello\xEF\xBF\xBD world"},
  };
  for (const auto& c : cases) EXPECT_EQ(tok.decode(c.ids), c.text);
}

// A max_seq_len that is absent or 0 becomes 448. Unknown keys are ignored and a negative bos_id is
// kept. An encoder_dim too large for its type reads as 0, which passes because only depth,
// decoder_dim and vocab_size are required to be above zero.
TEST(MoonshineConfig, DefaultsValidationAndErrors) {
  const std::string base = R"("decoder_dim": 4, "depth": 2, "vocab_size": 16)";
  auto parse = [](const std::string& json) { return se::moonshine::parse_streaming_config(json); };
  EXPECT_EQ(parse("{" + base + "}")->max_seq_len, 448u);
  EXPECT_EQ(parse("{" + base + R"(, "max_seq_len": 0})")->max_seq_len, 448u);
  EXPECT_EQ(parse("{" + base + R"(, "max_seq_len": 100})")->max_seq_len, 100u);
  auto extra = parse("{" + base + R"(, "unknown": [1, 2], "bos_id": -5, "encoder_dim": 1e30})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->bos_id, -5);
  EXPECT_EQ(extra->encoder_dim, 0u);

  const char* invalid = "Tokenization error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0";
  // A fractional depth is not rounded; it counts as not given and fails the check for values above
  // zero. An array instead of an object ends in the same message, since none of the three values
  // can be found in it.
  EXPECT_EQ(parse(R"({"decoder_dim": 4, "depth": 2.5, "vocab_size": 16})").error().display(), invalid);
  EXPECT_EQ(parse(R"([1, 2])").error().display(), invalid);
  auto bad = parse("{not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, se::MoonshineErrorKind::Tokenization);
  // Only text that is not JSON gives the parse error. Just the beginning is compared, so the
  // detail after the colon may change freely.
  EXPECT_TRUE(bad.error().display().starts_with("Tokenization error: Failed to parse streaming_config.json: "));
}

// The budget is the length in seconds at 16000 samples per second times the rate, rounded up and
// then capped. 160000 samples are 10 s, giving 65; one second gives 6.5, so 7; 70 s would give 455
// and is cut to 448.
TEST(MoonshineBudget, TokensPerSecondCappedByMaxSeqLen) {
  EXPECT_EQ(se::moonshine::token_budget(448, 6.5f, 160000), 65u);
  EXPECT_EQ(se::moonshine::token_budget(448, 6.5f, 16000), 7u);
  EXPECT_EQ(se::moonshine::token_budget(448, 6.5f, 70 * 16000), 448u);
  EXPECT_EQ(se::moonshine::token_budget(448, 6.5f, 0), 0u);
}

// The two engines present details differently. For ORT, I/O and shape errors, Parakeet displays a
// fixed label, with the detail available through cause(), while Moonshine appends the detail to
// the label. Code that shows only display() therefore loses Parakeet's reason.
TEST(EngineErrors, DisplayTexts) {
  using se::ParakeetError;
  using se::MoonshineError;
  EXPECT_EQ(ParakeetError::ort("x").display(), "ORT error");
  EXPECT_EQ(ParakeetError::ort("x").cause(), "x");
  EXPECT_EQ(ParakeetError::io("Missing <blk> token in vocabulary").display(), "I/O error");
  EXPECT_EQ(ParakeetError::output_not_found("outputs").display(), "Model output not found: outputs");
  // The name is already part of the displayed text here, so there is no separate cause to report.
  EXPECT_FALSE(ParakeetError::output_not_found("outputs").cause());
  EXPECT_EQ(ParakeetError::input_not_found("input_states_1").display(), "Model input not found: input_states_1");
  EXPECT_EQ(ParakeetError::tensor_shape("input_states_2").display(), "Failed to get tensor shape for input: input_states_2");
  EXPECT_EQ(ParakeetError::shape("d").display(), std::string(se::kShapeErrorLabel));
  EXPECT_EQ(MoonshineError::ort("boom").display(), "ORT error: boom");
  EXPECT_EQ(MoonshineError::io("gone").display(), "I/O error: gone");
  EXPECT_EQ(MoonshineError::shape("d").display(), std::string(se::kShapeErrorLabel) + ": d");
  EXPECT_EQ(MoonshineError::model_not_found("p").display(), "Model file not found: p");
  EXPECT_EQ(MoonshineError::tokenizer_not_found("p").display(), "Tokenizer file not found: p");
  EXPECT_EQ(MoonshineError::invalid_state("s").display(), "Invalid state: s");
  EXPECT_EQ(se::ParakeetEngineError::not_loaded(se::kModelNotLoaded).display(), "Model not loaded. Call load_model() first.");

  using K = se::WhisperErrorKind;
  // Codes with a text of their own are translated; -6 has none here, so it falls through to the
  // generic message, which carries the number.
  EXPECT_EQ(se::WhisperError::from_code(-1).display(), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(se::WhisperError::from_code(7).display(), "Failed to run the encoder.");
  EXPECT_EQ(se::WhisperError::from_code(8).display(), "Failed to run the decoder.");
  EXPECT_EQ(se::WhisperError::from_code(-6).display(),
            "Generic whisper error. Varies depending on the function. Error code: -6");
  EXPECT_EQ(se::WhisperError(K::InitError).display(), "Failed to create a new whisper context.");
  EXPECT_EQ(se::WhisperError(K::NullPointer).display(), "Whisper returned a null pointer.");
  se::WhisperError utf(K::InvalidUtf8);
  // Index and length are optional, and the length is added to the message only once it is set.
  utf.index = 3;
  EXPECT_EQ(utf.display(), "Invalid UTF-8 detected in a string from Whisper. Index: 3.");
  utf.length = 1;
  EXPECT_EQ(utf.display(), "Invalid UTF-8 detected in a string from Whisper. Index: 3, Length: 1.");
}

// valid_up_to is the number of good bytes before the fault, here 2 for "ab". error_len tells the
// two kinds of fault apart: it is 1 for the byte 0xFF, which can't occur in UTF-8, and empty when
// the text merely stops inside a character.
TEST(TextHelpers, Utf8ErrorPositionsAndTrim) {
  EXPECT_FALSE(se::text::utf8_error("h\xC3\xA9llo"));
  auto bad = se::text::utf8_error("ab\xFF" "c");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->valid_up_to, 2u);
  EXPECT_EQ(bad->error_len, 1u);
  // 0xE2 opens a three-byte character and only two of its bytes are there, so more input could
  // still complete it. A reader of partial text can use the empty error_len to wait instead of
  // reporting an error.
  auto cut = se::text::utf8_error("ab\xE2\x96");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->valid_up_to, 2u);
  EXPECT_FALSE(cut->error_len);
  EXPECT_EQ(se::text::trim("\xE3\x80\x80 x\xC2\xA0"), "x");  // ideographic and no-break spaces
}

// Every row of the run-parameter table, checked on the built struct.
TEST(WhisperParams, BuilderSetsEveryFieldOfTheTable) {
  std::atomic<bool> cancel{false};
  se::WhisperRunParameters run;
  run.language = "de";
  run.translate = true;
  run.initial_prompt = "Claude, Yap.";
  run.abort = &cancel;
  // p below refers into this object, and the texts it points to are kept there, so built must
  // outlive any use of p.
  se::WhisperFullParams built(run);
  const whisper_full_params& p = built.params();
  // The library's own defaults serve as the reference for fields whose value may depend on the
  // machine or the library, such as n_threads.
  const whisper_full_params lib = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(p.beam_search.beam_size, 3);
  EXPECT_FLOAT_EQ(p.beam_search.patience, -1.0f);
  EXPECT_STREQ(p.language, "de");
  EXPECT_FALSE(built.detects_language());
  EXPECT_TRUE(p.translate);
  EXPECT_FALSE(p.print_special);
  EXPECT_FALSE(p.print_progress);
  EXPECT_FALSE(p.print_realtime);
  EXPECT_FALSE(p.print_timestamps);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_FLOAT_EQ(p.no_speech_thold, 0.2f);
  EXPECT_STREQ(p.initial_prompt, "Claude, Yap.");
  EXPECT_NE(p.initial_prompt, run.initial_prompt.c_str());  // its own copy
  ASSERT_NE(p.abort_callback, nullptr);
  EXPECT_FALSE(p.abort_callback(p.abort_callback_user_data));
  // The signal is set after the parameters were built and the callback still sees it, because it
  // reads the flag on each call. The flag must therefore live as long as a run that may call it.
  cancel.store(true);
  EXPECT_TRUE(p.abort_callback(p.abort_callback_user_data));
  // Everything else keeps the library's beam-search defaults.
  EXPECT_EQ(p.n_threads, lib.n_threads);
  // The default thread count follows the machine's cores up to four, so only an upper bound can be
  // written as a number.
  EXPECT_LE(p.n_threads, 4);
  EXPECT_EQ(p.n_max_text_ctx, 16384);
  EXPECT_EQ(p.no_context, lib.no_context);
  EXPECT_FALSE(p.no_timestamps);
  EXPECT_FLOAT_EQ(p.temperature, 0.0f);
  EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
  EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
  EXPECT_FALSE(p.token_timestamps);
  EXPECT_EQ(p.max_len, 0);
  EXPECT_EQ(p.new_segment_callback, nullptr);
  EXPECT_EQ(p.progress_callback, nullptr);
  EXPECT_EQ(p.encoder_begin_callback, nullptr);
}

TEST(WhisperParams, LanguageDetectionCases) {
  // Three inputs lead to detection, but only a missing language leaves the pointer null; an empty
  // text is passed on as an empty string. "zh" is a definite choice and switches detection off.
  struct Case { std::optional<std::string> language; bool null_pointer; bool detects; } cases[] = {
      {std::nullopt, true, true}, {"", false, true}, {"auto", false, true}, {"zh", false, false}};
  for (const auto& c : cases) {
    se::WhisperRunParameters run;
    run.language = c.language;
    se::WhisperFullParams built(run);
    EXPECT_EQ(built.params().language == nullptr, c.null_pointer);
    EXPECT_EQ(built.detects_language(), c.detects);
    // The callback is installed even when no signal was given, so it has to cope with a missing
    // flag.
    EXPECT_FALSE(built.params().abort_callback(built.params().abort_callback_user_data));  // no signal: never aborts
  }
}

// Token timestamps by DTW are off, and the related fields are held at their neutral values: no
// preset, no heads, -1 for the top layers. The memory size is 128 * 1024 * 1024 bytes.
TEST(WhisperParams, ContextParametersTable) {
  whisper_context_params c = se::whisper_context_parameters();
  EXPECT_TRUE(c.use_gpu);
  EXPECT_FALSE(c.flash_attn);
  EXPECT_EQ(c.gpu_device, 0);
  EXPECT_FALSE(c.dtw_token_timestamps);
  EXPECT_EQ(c.dtw_aheads_preset, WHISPER_AHEADS_NONE);
  EXPECT_EQ(c.dtw_n_top, -1);
  EXPECT_EQ(c.dtw_aheads.n_heads, 0u);
  EXPECT_EQ(c.dtw_aheads.heads, nullptr);
  EXPECT_EQ(c.dtw_mem_size, 134217728u);
}
