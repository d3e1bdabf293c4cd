/*
 * Finds words changed after a paste by sliding the pasted words over the field's words, choosing
 * the best window and scoring each pair that differs there. Both check_focused_field and
 * offer_correction depend on recent_paste, which gives nothing once the paste is too old.
 * offer_correction records its chosen pair as offered and pending under the state's mutex, then
 * posts the card with the lock released. While a pair is pending, no further one is offered.
 */
#include "correction_tracker/correction_tracker.h"

#include <algorithm>
#include <atomic>

#include "audio_toolkit/text/unicode.h"
#include "correction_tracker/types.h"
#include "logging/log.h"
#include "overlay/correction_card.h"
#include "shell/app.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::correction_tracker {
namespace {

namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::correction_tracker";
// One digit per letter a..z.
constexpr std::string_view kSoundTable = "01230728022455012623077222";

// Null stands for the system clock. The pointer is not owned, so a clock passed to set_clock must
// stay alive while it is set.
std::atomic<core::Clock*> g_clock{nullptr};

core::Clock& clock() {
  core::Clock* c = g_clock.load();
  return c ? *c : core::Clock::system();
}

bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// "<N chars>" for a word, so that a log line never holds the word.
std::string chars(std::string_view word) { return fmt::format("<{} chars>", text::char_count(word)); }

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (const auto& cp : text::decode(s)) out.push_back(cp.value);
  return out;
}

// Jaro similarity, from 0 to 1. Each character of `a` takes the first free equal character of `b`
// within `window` places, and matched characters that are out of order lower the score. For "form"
// and "from" the window is 1, all 4 characters match and 2 are out of order, giving (1 + 1 + 3/4)
// / 3, about 0.917.
double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  // The test keeps the unsigned subtraction from wrapping when the longer string has one
  // character; a window of 0 compares equal positions only.
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size(), false), b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both sides have the same number of matched flags, so the search for the next one in `b`
    // cannot run past its end.
    if (!a_matched[i]) continue;
    while (!b_matched[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

void set_clock(core::Clock* c) { g_clock.store(c); }

// Inner punctuation stays, as in "don't". A word made of punctuation alone becomes empty, and
// find_corrections never reports an empty word.
std::string normalize_word(std::string_view word) {
  std::size_t begin = 0, end = word.size();
  while (begin < end && is_ascii_punctuation(static_cast<unsigned char>(word[begin]))) ++begin;
  while (end > begin && is_ascii_punctuation(static_cast<unsigned char>(word[end - 1]))) --end;
  return std::string(word.substr(begin, end - begin));
}

std::string phonetic_code(std::string_view word) {
  std::u32string code;
  for (const auto& cp : text::decode(word)) {
    char32_t c = cp.value;
    if (c >= U'a' && c <= U'z') {
      c = static_cast<char32_t>(kSoundTable[c - U'a']);
    } else if (c >= U'A' && c <= U'Z') {
      // kept as it is
    } else if (c < 0xAA) {
      continue;
    } else if (!text::is_alphanumeric(c)) {
      continue;
    }
    // The comparison is with the last character kept, not the last one read, so equal codes merge
    // even across a dropped character.
    if (!code.empty() && code.back() == c) continue;
    code.push_back(c);
  }
  std::string out;
  for (char32_t c : code) text::append_utf8(out, c);
  return out;
}

double jaro_winkler(std::string_view a, std::string_view b) {
  const auto ua = code_points(a), ub = code_points(b);
  const double j = jaro(ua, ub);
  if (j <= 0.7) return j;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < ua.size() && prefix < ub.size() && ua[prefix] == ub[prefix]) ++prefix;
  // The bonus closes part of the gap to 1, so the result cannot exceed 1: "form" and "from" share
  // one leading letter and rise from about 0.917 to 0.925.
  return j + static_cast<double>(prefix) * 0.1 * (1.0 - j);
}

double word_similarity(std::string_view a, std::string_view b) {
  const std::string la = text::to_lower(a), lb = text::to_lower(b);
  // Lower-casing comes first because phonetic_code gives digits only to a to z and would keep a
  // capital as it is. Words without any code, such as 12 and 34, have equal empty codes and so
  // score 0.4 here.
  return 0.6 * jaro_winkler(la, lb) + 0.4 * jaro_winkler(phonetic_code(la), phonetic_code(lb));
}

std::optional<std::string> recent_paste(shell::StateMap& state) {
  auto record = state.try_get<correction_tracker::LastPasteRecord>();
  if (!record) return std::nullopt;
  std::optional<correction_tracker::LastPaste> paste;
  {
    // The record is copied so that its mutex is free again before the clock is read.
    std::lock_guard lock(record->mutex);
    paste = record->value;
  }
  if (!paste) return std::nullopt;
  // The cast drops fractions: an age of 300.9 seconds counts as 300 and is still recent.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().monotonic() - paste->at).count();
  if (elapsed >= kPasteWindowSeconds) return std::nullopt;
  return std::move(paste->text);
}

std::vector<DetectedCorrection> find_corrections(std::string_view paste, std::string_view field) {
  const auto pasted_words = text::split_whitespace(paste);
  const auto field_words = text::split_whitespace(field);
  std::vector<DetectedCorrection> out;
  if (pasted_words.empty() || field_words.empty()) return out;
  // When the field has fewer words than the paste, only the first n pasted words are compared,
  // which also keeps last_start from wrapping below zero.
  const std::size_t n = std::min(pasted_words.size(), field_words.size());

  std::vector<std::string> p(n), p_lower(n), f(field_words.size()), f_lower(field_words.size());
  for (std::size_t j = 0; j < n; ++j) {
    p[j] = normalize_word(pasted_words[j]);
    p_lower[j] = text::to_lower(p[j]);
  }
  for (std::size_t i = 0; i < field_words.size(); ++i) {
    f[i] = normalize_word(field_words[i]);
    f_lower[i] = text::to_lower(f[i]);
  }

  std::size_t best_at = 0;
  const std::size_t last_start = field_words.size() - n;
  // With one or two words, the changed word may leave few or no equal ones to locate by, so
  // windows are ranked by mean similarity instead. The strict comparison keeps the earliest of
  // equally good windows. No minimum applies here; the check of each pair further down does the
  // filtering.
  if (n < 3) {
    double best = -1.0;
    for (std::size_t w = 0; w <= last_start; ++w) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        sum += p[j].empty() || f[w + j].empty() ? 0.0 : p_lower[j] == f_lower[w + j] ? 1.0 : word_similarity(p[j], f[w + j]);
      }
      const double mean = sum / static_cast<double>(n);
      if (mean > best) {
        best = mean;
        best_at = w;
      }
    }
    logging::debug(kTarget, "correction_tracker: short-paste locator picked position {} (avg confidence {:.2f})", best_at,
                   best);
  } else {
    std::size_t best = 0;
    bool any = false;
    for (std::size_t w = 0; w <= last_start; ++w) {
      std::size_t equal = 0;
      for (std::size_t j = 0; j < n; ++j) equal += p_lower[j] == f_lower[w + j] ? 1 : 0;
      if (!any || equal > best) {
        best = equal;
        best_at = w;
        any = true;
      }
    }
    // Three fifths of n, rounded up: 3 words need 2, 4 need 3 and 5 need 3.
    const std::size_t need = (3 * n + 4) / 5;
    if (best < need) {
      logging::debug(kTarget, "correction_tracker: best match only {}/{} words (need {}), skipping", best, n, need);
      return out;
    }
  }

  // Words are paired by position alone, so a word inserted inside the window shifts the pairs
  // after it. Differences in case or outer punctuation are not corrections.
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& a = p[j];
    const std::string& b = f[best_at + j];
    if (a.empty() || b.empty() || p_lower[j] == f_lower[best_at + j]) continue;
    const double s = word_similarity(a, b);
    if (s >= kMinSimilarity) {
      logging::info(kTarget, "correction_tracker: detected correction {} \u2192 {} (confidence {:.2f})", chars(a), chars(b), s);
      out.push_back(DetectedCorrection{a, b, best_at + j});
    } else {
      logging::debug(kTarget, "correction_tracker: rejected {} \u2192 {} (confidence {:.2f} < {:.2f})", chars(a), chars(b), s,
                     kMinSimilarity);
    }
  }
  return out;
}

std::optional<std::vector<DetectedCorrection>> detect_corrections(shell::StateMap& state, std::string_view field) {
  auto paste = recent_paste(state);
  if (!paste) return std::nullopt;
  return find_corrections(*paste, field);
}

void offer_correction(shell::App& app, std::string_view field) {
  auto found = detect_corrections(app.state(), field);
  if (!found || found->empty()) return;
  auto state = app.state().try_get<correction_tracker::CorrectionState>();
  if (!state) return;
  DetectedCorrection chosen;
  {
    // The pending check and the marking share one lock, so two calls cannot both find the card
    // free.
    std::lock_guard lock(state->mutex);
    auto& value = state->value;
    if (value.pending) return;
    // Pairs are keyed by direction and exact case, so having offered one pair does not block its
    // reverse.
    auto it = std::find_if(found->begin(), found->end(),
                           [&](const DetectedCorrection& c) { return !value.offered.contains({c.from, c.to}); });
    if (it == found->end()) return;
    value.offered.insert({it->from, it->to});
    value.pending = *it;
    chosen = *it;
  }
  logging::info(kTarget, "correction_watcher: dispatching show_correction_card for {} \u2192 {}", chars(chosen.from),
                chars(chosen.to));
  // The words are captured by copy because this call's locals may be gone when the function runs;
  // app is captured by reference and must still exist then.
  auto posted = app.post_to_main([&app, from = chosen.from, to = chosen.to] { overlay::show_correction_card(app, from, to); });
  if (!posted) logging::warn(kTarget, "correction_tracker: could not post the correction card: {}", posted.error());
}

void check_focused_field(shell::App& app) {
  // Checked first so that the field is not read without need; offer_correction checks again, since
  // the paste may expire during the read.
  if (!recent_paste(app.state())) return;
  auto context = text_field_context::read_text_field_context();
  if (!context) {
    logging::debug(kTarget, "correction_tracker: could not read text field");
    return;
  }
  offer_correction(app, context->before_cursor + context->after_cursor);
}

}  // namespace orvalo::correction_tracker
