// Answers from a language model or a coding agent arrive as Markdown-flavoured text, often streamed
// in small pieces. This module turns such text into plain sentences for a voice, and cuts a growing
// buffer into speech segments as soon as whole sentences are there:
//
//   core::PoisonableMutex<speech_text::SpeechSegmenter> seg;
//   { auto g = seg.lock(); speech_text::feed(*g, delta); for (auto& s : take_speech_segments(*g, false)) speak(s); }
//   ...
//   { auto g = seg.lock(); auto rest = speech_text::finish_speech_segments(g); ... }   // the last words
//
// Positions are byte offsets into UTF-8 text; cuts always fall on character boundaries. Everything
// here is pure; a segmenter has one writer at a time (its owner keeps it behind a mutex).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/poisonable_mutex.h"

namespace orvalo::speech_text {

// A segment buffer over a streamed text.
struct SpeechSegmenter {
  std::string buffer;              // received, not yet cut into segments
  std::string full_text;           // everything fed so far; never cut or cleared
  bool in_code_block = false;      // inside a ``` fence: nothing of it is ever spoken
  bool first_segment_done = false; // a segment was produced; never reset by a flush
};

// Markdown made speakable: fences and their code dropped, headings, quotes, list markers, task
// boxes, emphasis, tags and table bars removed, links and images reduced to their texts, lines of
// a paragraph joined by one space, paragraphs separated by one line feed. Never fails.
std::string speakable_text(std::string_view text);

// The Markdown link "[text](target)" whose "[" is at `open`: its text and the offset just after
// the ")"; nullopt when `open` does not start one. Nested brackets are not supported.
std::optional<std::pair<std::string, std::size_t>> markdown_link_at(std::string_view text, std::size_t open);

// Appends a piece of streamed text to both `full_text` and `buffer`.
void feed(SpeechSegmenter& segmenter, std::string_view piece);

// Cuts the whole sentences (and, before the first segment, an early clause) off the buffer and
// returns them made speakable, in order. With `final` false a terminator at the very end of the
// buffer is not trusted yet.
std::vector<std::string> take_speech_segments(SpeechSegmenter& segmenter, bool final);

// The final flush: take_speech_segments with `final` true, then whatever is left in the buffer
// (unless it lies inside an unclosed fence) as the last segment; leaves the buffer empty and the
// fence state closed.
std::vector<std::string> finish_speech_segments(SpeechSegmenter& segmenter);
// The same under the owner's lock; a poisoned lock answers an error and changes nothing.
std::expected<std::vector<std::string>, std::string> finish_speech_segments(
    core::PoisonableMutex<SpeechSegmenter>::Guard& locked);

}  // namespace orvalo::speech_text
