// Streamed answers through the speech segmenter: a 100 KB answer holding a 20 KB unclosed code
// block, fed in 10-byte deltas with a take after each, against one speakable_text of the whole text
// plus one final take. Prints both times and their ratio (expected about 5 or less: an open code
// block is not rescanned on every delta).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "speech_text/speech_text.h"

namespace st = orvalo::speech_text;

namespace {

std::string answer() {
  std::string text;
  const std::string prose =
      "The build step compiles every module, then links the tests; a failing one is reported with its name. "
      "Run it again after a change, e.g. when a header moved.\n";
  while (text.size() < 80 * 1024) text += prose;
  text += "Here is the script:\n```bash\n";
  while (text.size() < 100 * 1024) text += "for f in *.txt; do echo \"$f\"; wc -l \"$f\"; done # count lines.\n";
  return text;
}

// The fastest run of each of two bodies, taking turns (a b a b ...) so that a busy moment on the
// machine falls on both alike.
template <typename A, typename B>
std::pair<double, double> best_of_alternating(int runs, A&& a, B&& b) {
  double best_a = 1e300, best_b = 1e300;
  auto time = [](auto& body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int r = 0; r < runs; ++r) {
    best_a = std::min(best_a, time(a));
    best_b = std::min(best_b, time(b));
  }
  return {best_a, best_b};
}

}  // namespace

int main() {
  const std::string text = answer();
  std::size_t sink = 0;
  const auto [streamed, whole] = best_of_alternating(
      5,
      [&] {
    st::SpeechSegmenter s;
    for (std::size_t i = 0; i < text.size(); i += 10) {
      st::feed(s, std::string_view(text).substr(i, 10));
      sink += st::take_speech_segments(s, false).size();
    }
    sink += st::finish_speech_segments(s).size();
      },
      [&] {
    sink += st::speakable_text(text).size();
    st::SpeechSegmenter s;
    st::feed(s, text);
    sink += st::take_speech_segments(s, true).size();
  });
  std::printf("streamed in 10-byte deltas: %.2f ms\nwhole text once: %.2f ms\nratio: %.2f (%zu)\n", streamed, whole,
              streamed / whole, sink % 2);
  return 0;
}
