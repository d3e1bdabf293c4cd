// The dictation's own text steps on 1,000 transcripts: the voice-command choice (filler removal,
// 50 commands), the dictionary of a cloud result (200 entries) and the snippet placeholders (50
// snippets) with their restore; against the reference of the same whole-word patterns compiled
// once and run as bare PCRE2 matches and global substitutions. Ratios are printed after the runs:
// the whole chain, and the command and snippet steps alone (the dictionary compiles its patterns
// on every call).
#include <benchmark/benchmark.h>

// pcre2.h reads this macro when it is included, so it has to stand before the include. With 8,
// plain names such as pcre2_match mean the functions of the 8-bit library, which take the UTF-8
// bytes of a std::string as they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>
#include <vector>

#include "actions/dictation_text.h"
#include "audio_toolkit/text/dictionary.h"
#include "audio_toolkit/text/regex.h"

#include "ratio_reporter.h"

namespace {

namespace actions = orvalo::actions;
namespace text = orvalo::audio_toolkit::text;

// Built on the first call and shared by both benchmarks, so the chain and its reference work on
// the same 1,000 texts. The fixed seed, with plain remainders instead of a library distribution,
// gives the same texts on every run and platform.
const std::vector<std::string>& transcripts() {
  static const std::vector<std::string> all = [] {
    const std::vector<std::string> pieces = {
        "Hey orvalo, could you open my notes please?", "I will email you the report tomorrow morning.",
        "Please send my address to the new landlord.", "The quarterly numbers look good, and the margin is up.",
        "Um, I think we should deploy to staging now.", "Open the calendar and check next week.",
        "Let me know when the build is green.", "Grüße an alle, wir sehen uns morgen.",
        "Can you remind me to call the dentist?", "Sign it with my signature and send it off."};
    std::mt19937 rng(23);
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      std::string t;
      // One to three sentences: a remainder of 0 gives one, 2 gives three. The same sentence may
      // be drawn twice for one text.
      const int sentences = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < sentences; ++s) {
        if (s) t += ' ';
        t += pieces[rng() % pieces.size()];
      }
      out.push_back(std::move(t));
    }
    return out;
  }();
  return all;
}

// No sentence in the pool contains "open project", so in the reference all 50 trigger patterns
// search the whole text and fail.
std::vector<orvalo::settings::VoiceCommand> commands() {
  std::vector<orvalo::settings::VoiceCommand> out;
  for (int i = 0; i < 50; ++i) {
    out.push_back({"open project " + std::to_string(i), orvalo::settings::CommandActionType::OpenApplication,
                   "App" + std::to_string(i), true});
  }
  return out;
}

// The "term0" to "term199" words occur in no transcript. Entries 7 and 42 are overwritten with
// words from the sentence pool, so that a few replacements really happen among many misses.
std::vector<orvalo::settings::DictionaryEntry> dictionary() {
  std::vector<orvalo::settings::DictionaryEntry> out;
  for (int i = 0; i < 200; ++i) out.push_back({"term" + std::to_string(i), "Term" + std::to_string(i), false});
  out[7] = {"staging", "Staging", false};
  out[42] = {"landlord", "Landlord", false};
  return out;
}

// As with the dictionary, two entries are overwritten with triggers that the sentences contain;
// the other 48 never match. Both expansions are longer than their triggers, so a text grows when
// one is applied: "my address" to "12 Example Road" adds 5 bytes.
std::vector<orvalo::settings::Snippet> snippets() {
  std::vector<orvalo::settings::Snippet> out;
  for (int i = 0; i < 50; ++i) out.push_back({"snippet number " + std::to_string(i), "expansion " + std::to_string(i)});
  out[3] = {"my address", "12 Example Road"};
  out[9] = {"my signature", "Best regards, A."};
  return out;
}

// The argument switches the dictionary step on (1) or off (0). The command choice and the text
// steps each start from the untouched transcript, and the chosen command does not affect the
// output text. The input lists are built before the timed loop.
void BM_DictationTextSteps(benchmark::State& state) {
  const auto& all = transcripts();
  const auto cmds = commands();
  const auto dict = dictionary();
  const auto snips = snippets();
  const bool with_dictionary = state.range(0) != 0;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& t : all) {
      auto chosen = actions::choose_voice_command(t, cmds);
      benchmark::DoNotOptimize(chosen);
      std::string out = with_dictionary ? text::apply_dictionary_entries(t, dict) : t;
      // A new list for each transcript: the restore must get the placeholders of this text and
      // none from the one before.
      std::vector<actions::SnippetPlaceholder> placeholders;
      out = actions::apply_snippet_placeholders(out, snips, placeholders);
      out = actions::restore_snippet_placeholders(std::move(out), placeholders);
      bytes += out.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
// The argument becomes part of the benchmark's name, "BM_DictationTextSteps/1" and "/0". The
// ratios in main look the runs up by these names, so a change here has to be made there too.
BENCHMARK(BM_DictationTextSteps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Turns a literal into a case-insensitive whole-word pattern: "staging" becomes (?i)\bstaging\b,
// which finds "Staging" but not "stagings". PCRE2_UCP makes \b treat letters such as the "ü" in
// "Grüße" as word characters. The caller owns the result and frees it with pcre2_code_free.
pcre2_code* compile(const std::string& literal) {
  const std::string pattern = "(?i)\\b" + text::escape(literal) + "\\b";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  // The result can be ignored: pcre2_match and pcre2_substitute use the JIT code where there is
  // some and the interpreter otherwise.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// Replaces all matches and returns the new text; without a match, PCRE2 copies the subject
// unchanged. The first attempt has 64 bytes of room for growth. If that is too little,
// PCRE2_SUBSTITUTE_OVERFLOW_LENGTH makes the call report the size it needs, and the second attempt
// uses it. PCRE2_SUBSTITUTE_LITERAL keeps a "$" in the replacement from being read as a group
// reference.
std::string substitute(pcre2_code* code, const std::string& subject, const std::string& replacement,
                       pcre2_match_data* data) {
  std::string out(subject.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                                        PCRE2_SUBSTITUTE_LITERAL,
                                    data, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                    replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      // Here length is the full size needed, including the terminating zero.
      out.assign(length, '\0');
      continue;
    }
    // Any other error gives the text back unchanged, so the remaining patterns still run on it.
    if (rc < 0) return subject;
    // On success length leaves out the terminating zero, so this cuts off just the unused end of
    // the buffer.
    out.resize(length);
    return out;
  }
  return subject;
}

// The reference compiles every pattern before the timed loop, so only matching and substitution
// are measured. It follows the same order as the steps above: fillers and triggers, then the
// dictionary if the argument is 1, then the snippets.
void BM_BarePcre2(benchmark::State& state) {
  const auto& all = transcripts();
  const bool with_dictionary = state.range(0) != 0;
  std::vector<pcre2_code*> fillers, triggers, dict_codes, snippet_codes;
  // Phrases go before single words, because removing a word first could break up a phrase that
  // contains it.
  for (auto f : actions::kCommandFillerPhrases) fillers.push_back(compile(std::string(f)));
  for (auto f : actions::kCommandFillerWords) fillers.push_back(compile(std::string(f)));
  for (const auto& c : commands()) triggers.push_back(compile(c.trigger));
  const auto dict = dictionary();
  for (const auto& d : dict) dict_codes.push_back(compile(d.from));
  const auto snips = snippets();
  for (const auto& s : snips) snippet_codes.push_back(compile(s.trigger));
  // One match block serves all patterns, as they run one after another. The patterns have no
  // groups, so 16 pairs are more than enough.
  pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& t : all) {
      std::string stripped = t;
      for (auto* code : fillers) stripped = substitute(code, stripped, " ", data);
      // There is no early exit: each trigger is tried on the stripped text, whatever the ones
      // before it returned.
      for (auto* code : triggers) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(stripped.data()), stripped.size(), 0, 0, data,
                                   nullptr);
        benchmark::DoNotOptimize(rc);
      }
      // Starts again from the transcript, since the fillers are removed for the trigger search
      // only.
      std::string out = t;
      if (with_dictionary) {
        for (std::size_t i = 0; i < dict_codes.size(); ++i) out = substitute(dict_codes[i], out, dict[i].to, data);
      }
      // Expansions go straight into the text without placeholders, so a later pattern also
      // searches what an earlier one inserted. The index ties each compiled pattern to its
      // expansion.
      for (std::size_t i = 0; i < snippet_codes.size(); ++i) out = substitute(snippet_codes[i], out, snips[i].expansion, data);
      bytes += out.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  pcre2_match_data_free(data);
  for (auto* list : {&fillers, &triggers, &dict_codes, &snippet_codes})
    for (auto* code : *list) pcre2_code_free(code);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_BarePcre2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Read before Initialize, which takes the flags it recognises out of argv.
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("text steps / bare PCRE2 (with 200-entry dictionary)", "BM_DictationTextSteps/1", "BM_BarePcre2/1");
  reporter.print_ratio("text steps / bare PCRE2 (commands and snippets)", "BM_DictationTextSteps/0", "BM_BarePcre2/0");
  benchmark::Shutdown();
  return 0;
}
