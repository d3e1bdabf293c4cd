// Final tokens of one live stream gathered into transcript segments: a segment closes on a
// "<end>" or "<fin>" marker, on a change of speaker and on a pause of more than 1,500 ms; each
// closed segment is cleaned as the recorder cleans its own (custom words, output filter,
// dictionary), stored as one meeting_segments row and announced with "meeting-transcript-segment".
//
//   StreamSegmentBuilder b{.meeting_id = id, .label = "them", .emitter = &app, .db_path = db,
//                          .never_reached = counter};
//   push_stream_token(b, " there", 1200, 1400, /*has_speaker=*/true, /*speaker_key=*/1002);
//   insert_stream_segment(b);                    // once more when the stream ends
//
// On the "them" stream a speaker key gets a voice number (1, 2, ...) when its first segment is
// flushed, stored as "them:<n>"; the "you" stream is always "you". A segment is stored only while
// its meeting exists (no row: no row, no event). A segment that cannot be stored is logged with the
// database error (never its words) and counted in `never_reached`, so the stop keeps the audio.
//
// Threading: a builder belongs to its stream's task; each insert opens its own connection and
// blocks the task for the write. Settings are read afresh for every segment.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "shell/emitter.h"

namespace orvalo::managers::meeting_stream {

inline constexpr std::int64_t kSegmentGapMs = 1500;

struct StreamSegmentBuilder {
  // Set when the stream starts.
  std::string meeting_id;
  std::string label;                                 // "you" (microphone) or "them" (system audio)
  shell::Emitter* emitter = nullptr;                 // none: nothing is announced
  std::function<settings::AppSettings()> settings;   // none: the stored settings
  std::filesystem::path db_path;                     // the account's history.db
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached;  // the recorder's counter; none: not counted

  // The pending segment: its token texts joined as they came, the first token's start and the
  // last one's end (milliseconds on the meeting's timeline), and its speaker when it has one.
  std::string text;
  std::int64_t segment_start_ms = 0;
  std::int64_t last_end_ms = 0;
  bool has_speaker = false;
  std::int64_t speaker_key = 0;
  // Speaker key -> voice number, kept for the whole stream.
  std::map<std::int64_t, std::int64_t> voice_numbers;
};

// Adds one final token (times on the meeting's timeline), storing the pending segment first when
// the token is a marker, a new speaker or comes after a gap of more than 1,500 ms.
void push_stream_token(StreamSegmentBuilder& b, std::string_view text, std::int64_t start_ms, std::int64_t end_ms,
                       bool has_speaker, std::int64_t speaker_key);

// Stores and announces the pending segment, if it holds any text after cleaning, and empties it.
void insert_stream_segment(StreamSegmentBuilder& b);

}  // namespace orvalo::managers::meeting_stream
