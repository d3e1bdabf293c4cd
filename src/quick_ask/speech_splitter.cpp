/*
 * Passes answer text on to the speakable-text segmenter and hands back its segments, flushing the
 * remainder on the final call.
 */
#include "quick_ask/speech_splitter.h"

namespace orvalo::quick_ask {

void SegmenterSplitter::append(std::string_view text) { speech_text::feed(segmenter_, text); }

std::vector<std::string> SegmenterSplitter::take_speakable(bool final) {
  return final ? speech_text::finish_speech_segments(segmenter_) : speech_text::take_speech_segments(segmenter_, false);
}

}  // namespace orvalo::quick_ask
