#include "audio_toolkit/text/custom_words.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <optional>
#include <vector>

#include "audio_toolkit/text/regex.h"
#include "audio_toolkit/text/unicode.h"

namespace orvalo::audio_toolkit::text {

namespace {

constexpr std::size_t kMaxSpanWords = 3;
constexpr std::size_t kMaxSpanBytes = 50;
constexpr double kSoundsAlikeFactor = 0.55;

// Code points counted into a few buckets. Two texts whose bucket counts differ by d (the larger of
// the surplus on either side) are at least d edits apart, so the count bounds the edit distance
// from below without computing it. The larger surplus is half of the summed absolute differences
// plus the difference of the totals, which is what one SAD instruction per 16 buckets gives.
// Counts are bytes: a span has at most kMaxSpanBytes code points, and a candidate that can pass the
// length test against one not many more, so neither side comes near 255 in one bucket. A longer
// key's counts stop at 255, which only makes its bound weaker, never wrong.
constexpr std::size_t kBuckets = 64;
struct alignas(16) Buckets {
  std::array<std::uint8_t, kBuckets> count{};
  std::size_t total = 0;  // code points counted
};

void count_into(Buckets& b, char32_t c) {
  std::uint8_t& n = b.count[c % kBuckets];
  if (n < 255) ++n;
  ++b.total;
}

Buckets bucket_counts(const std::vector<char32_t>& points) {
  Buckets out;
  for (char32_t c : points) count_into(out, c);
  return out;
}

std::size_t summed_difference(const Buckets& x, const Buckets& y) {
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (std::size_t b = 0; b < kBuckets; b += 16) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(x.count.data() + b));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(y.count.data() + b));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(a, c));
  }
  return static_cast<std::size_t>(_mm_cvtsi128_si64(sum)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
  std::size_t sum = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) sum += x.count[b] > y.count[b] ? x.count[b] - y.count[b] : y.count[b] - x.count[b];
  return sum;
#endif
}

std::size_t bucket_distance(const Buckets& x, const Buckets& y) {
  const std::size_t totals = x.total > y.total ? x.total - y.total : y.total - x.total;
  return (summed_difference(x, y) + totals) / 2;
}

struct Candidate {
  const std::string* word;       // as the user typed it
  std::string key;               // lower case, spaces removed
  std::vector<char32_t> points;  // the key's code points
  std::string code;
  Buckets buckets;  // of `points`
};

// Calls `visit` with each code point of `text`; `ascii` says the text is ASCII, whose bytes are
// its code points, so nothing needs decoding.
template <typename Visit>
void for_each_code_point(std::string_view text, bool ascii, Visit&& visit) {
  if (ascii) {
    for (char c : text) visit(static_cast<char32_t>(static_cast<unsigned char>(c)));
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint p = decode_at(text, i);
    visit(p.value);
    i += p.length;
  }
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for_each_code_point(text, false, [&](char32_t c) { out.push_back(c); });
  return out;
}

// Edit distance over code points when it is at most `limit`, else some value above `limit`: only
// the band of cells within `limit` of the diagonal is filled, and the rows stop once every cell of
// one exceeds it. `row` is scratch space kept between calls.
std::size_t bounded_edit_distance(const std::vector<char32_t>& x, const std::vector<char32_t>& y, std::size_t limit,
                                  std::vector<std::size_t>& row) {
  const std::size_t n = x.size(), m = y.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  const std::size_t over = limit + 1;
  row.assign(m + 1, over);
  for (std::size_t j = 0; j <= std::min(m, limit); ++j) row[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > limit ? i - limit : 1;
    const std::size_t hi = std::min(m, i + limit);
    std::size_t diagonal = row[lo - 1];
    row[lo - 1] = lo == 1 ? std::min(i, over) : over;
    std::size_t smallest = row[lo - 1];
    const char32_t xi = x[i - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = xi == y[j - 1] ? 0 : 1;
      const std::size_t value = std::min({above + 1, row[j - 1] + 1, diagonal + cost, over});
      diagonal = above;
      row[j] = value;
      smallest = std::min(smallest, value);
    }
    if (smallest > limit) return over;
  }
  return std::min(row[m], over);
}

// Edit distance over code points; `row` is scratch space kept between calls.
std::size_t edit_distance(const std::vector<char32_t>& x, const std::vector<char32_t>& y, std::vector<std::size_t>& row) {
  row.resize(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    const char32_t xi = x[i - 1];
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = xi == y[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The byte range of `word` between its leading and trailing non-alphanumeric characters; for a
// word without letters or digits `begin` is its size and `end` is 0 (all of it is both).
struct Trimmed {
  std::size_t begin;
  std::size_t end;
};

Trimmed alnum_core(std::string_view word) {
  std::size_t begin = word.size(), end = 0;
  bool found = false;
  for (std::size_t i = 0; i < word.size();) {
    const CodePoint p = decode_at(word, i);
    if (is_alphanumeric(p.value)) {
      if (!found) begin = i;
      found = true;
      end = i + p.length;
    }
    i += p.length;
  }
  if (!found) return {word.size(), 0};  // no letters or digits at all
  return {begin, end};
}

char sound_class(char32_t c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    case 'h': case 'w': return 0;  // dropped
    default: return '0';
  }
}

// The replacement in the form of the span's first word as written.
std::string shaped_like(std::string_view first_word, const std::string& custom) {
  auto points = decode(first_word);
  if (points.empty()) return custom;
  bool all_upper = std::all_of(points.begin(), points.end(), [](const CodePoint& p) { return is_uppercase(p.value); });
  if (all_upper) return to_upper(custom);
  if (!is_uppercase(points.front().value)) return custom;
  auto custom_points = decode(custom);
  if (custom_points.empty()) return custom;
  std::string head = to_upper(std::string_view(custom).substr(0, custom_points.front().length));
  auto head_points = decode(head);
  std::string out = head_points.empty() ? head : head.substr(0, head_points.front().length);
  out.append(std::string_view(custom).substr(custom_points.front().length));
  return out;
}

}  // namespace

std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row;
  return edit_distance(code_points(a), code_points(b), row);
}

std::string phonetic_code(std::string_view lower_word) {
  if (lower_word.empty()) return {};
  const std::size_t head = decode_at(lower_word, 0).length;
  std::string out(lower_word.substr(0, head));
  // The sound classes after the first letter, runs of one class taken once and the dropped letters
  // skipped; vowels break runs but are not written. Only the first three written ones count.
  char previous = 0;
  std::size_t wanted = 3;
  for (std::size_t i = head; i < lower_word.size() && wanted > 0;) {
    const CodePoint p = decode_at(lower_word, i);
    i += p.length;
    const char code = sound_class(p.value);
    if (code == 0 || code == previous) continue;
    previous = code;
    if (code == '0') continue;
    out.push_back(code);
    --wanted;
  }
  out.append(wanted, '0');
  return out;
}

std::string apply_custom_words(std::string_view text, std::span<const std::string> custom_words, double threshold) {
  std::vector<Candidate> candidates;
  candidates.reserve(custom_words.size());
  for (const auto& word : custom_words) {
    std::string key = to_lower(word);
    std::erase(key, ' ');
    if (key.empty()) continue;
    std::string code = phonetic_code(key);
    auto points = code_points(key);
    Buckets buckets = bucket_counts(points);
    candidates.push_back({&word, std::move(key), std::move(points), std::move(code), buckets});
  }

  // The words are taken from the text as the spans reach them, kMaxSpanWords at a time: each
  // with its letters-and-digits core, found once for every span it takes part in, and an ASCII
  // core lowered once (others are lowered per span, since a letter's lower case can depend on the
  // letters around it).
  struct Word {
    std::string_view text;
    Trimmed core{0, 0};
    bool ascii = false;  // no core, or an ASCII one
    std::string lowered;
  };
  std::array<Word, kMaxSpanWords> ring;  // the window: held words from ring[head] on
  std::size_t head = 0, held = 0, position = 0;
  const auto window = [&](std::size_t k) -> Word& { return ring[(head + k) % kMaxSpanWords]; };
  const auto take_word = [&](Word& word) {
    word.text = next_word(text, position);
    if (word.text.empty()) return false;
    word.core = alnum_core(word.text);
    word.lowered.clear();
    if (word.core.begin >= word.core.end) {
      word.ascii = true;
      return true;
    }
    std::string_view core = word.text.substr(word.core.begin, word.core.end - word.core.begin);
    word.ascii = std::all_of(core.begin(), core.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (word.ascii) word.lowered = to_lower(core);
    return true;
  };
  const auto fill = [&] {
    while (held < kMaxSpanWords && take_word(window(held))) ++held;
  };
  const auto drop = [&](std::size_t n) {
    head = (head + n) % kMaxSpanWords;
    held -= n;
  };
  std::vector<std::size_t> row;
  std::vector<char32_t> g_points;
  Buckets g_buckets;
  std::string g, joined, result = take_text_buffer(text.size());
  result.reserve(text.size() + 16);
  std::size_t emitted = 0;
  const auto emit = [&](std::string_view word) {
    if (emitted++ > 0) result.push_back(' ');
    result.append(word);
  };
  fill();
  while (held > 0) {
    bool replaced = false;
    for (std::size_t span = kMaxSpanWords; span >= 1 && !replaced; --span) {
      if (span > held) continue;
      bool ascii = true;
      for (std::size_t k = 0; k < span; ++k) ascii = ascii && window(k).ascii;
      g.clear();
      if (ascii) {
        // ASCII lower-cases letter by letter, so the span's lowered cores joined are the same.
        for (std::size_t k = 0; k < span; ++k) g.append(window(k).lowered);
      } else {
        joined.clear();
        for (std::size_t k = 0; k < span; ++k) {
          const auto& core = window(k).core;
          if (core.begin < core.end) joined.append(window(k).text.substr(core.begin, core.end - core.begin));
        }
        g = to_lower(joined);
      }
      std::size_t length = g.size();
      if (length < 1 || length > kMaxSpanBytes) continue;

      const Candidate* best = nullptr;
      double best_score = threshold;
      std::optional<std::string> g_code;
      bool g_counted = false, g_decoded = false;
      for (const auto& candidate : candidates) {
        std::size_t key_length = candidate.key.size();
        std::size_t longest = std::max(length, key_length);
        std::size_t difference = length > key_length ? length - key_length : key_length - length;
        if (difference > std::max<std::size_t>(longest / 4, 2)) continue;
        if (!g_counted) {
          g_buckets = Buckets{};
          for_each_code_point(g, ascii, [&](char32_t c) { count_into(g_buckets, c); });
          g_counted = true;
        }
        // Only a distance that could beat the best score so far needs its exact value; the margin
        // of one keeps rounding out of the decision. The bound is first held against the limit
        // of a code that sounds alike (the wider one), before the code is worked out.
        const std::size_t full = std::max(g_buckets.total, candidate.points.size());
        const auto limit_for = [&](bool sounds_alike) {
          const double reach =
              best_score * static_cast<double>(longest) / (sounds_alike ? kSoundsAlikeFactor : 1.0);
          return reach >= 0.0 && reach < static_cast<double>(full) ? static_cast<std::size_t>(std::ceil(reach)) + 1
                                                                   : full;
        };
        const std::size_t bound = bucket_distance(g_buckets, candidate.buckets);
        if (bound > limit_for(true)) continue;
        if (!g_code) g_code = phonetic_code(g);
        const bool sounds_alike = *g_code == candidate.code;
        const std::size_t limit = limit_for(sounds_alike);
        if (bound > limit) continue;
        if (!g_decoded) {
          g_points.clear();
          for_each_code_point(g, ascii, [&](char32_t c) { g_points.push_back(c); });
          g_decoded = true;
        }
        const std::size_t distance = bounded_edit_distance(g_points, candidate.points, limit, row);
        if (distance > limit) continue;
        double score = static_cast<double>(distance) / static_cast<double>(longest);
        if (sounds_alike) score *= kSoundsAlikeFactor;
        if (score < best_score) {
          best_score = score;
          best = &candidate;
        }
      }
      if (best == nullptr) continue;

      std::string_view first = window(0).text;
      std::string_view last = window(span - 1).text;
      joined.assign(first.substr(0, window(0).core.begin));
      joined.append(shaped_like(first, *best->word));
      joined.append(last.substr(window(span - 1).core.end));
      emit(joined);
      drop(span);
      replaced = true;
    }
    if (!replaced) {
      emit(window(0).text);
      drop(1);
    }
    fill();
  }
  return result;
}

}  // namespace orvalo::audio_toolkit::text
