// The thread "meeting-pipeline" of a recording: everything that happens in capture order. It takes
// the capture chunks of both channels, writes each channel to its WAV file, feeds the notch's level
// meter ("meeting-level" to the window "meeting_notch"), cuts each channel into utterances and hands
// them to that channel's live stream or to the transcription queue, and tells the main window
// whether someone speaks ("meeting-speech"). It ends when the capture channel closes and returns
// the recorded length (30 ms per frame of the longer channel).
//
//   std::thread t([ctx = std::move(ctx)]() mutable { result = meeting_pipeline_thread(std::move(ctx)); });
//
// Every channel it sends into is unbounded: it never waits for transcription or the live stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/meeting_recorder.h"
#include "core/channel.h"
#include "managers/meeting/utterance_segmenter.h"
#include "managers/meeting/wav_writer.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::meeting {

inline constexpr std::size_t kFlushEveryChunks = 160;

// One utterance for a live stream: its samples and start time.
struct LiveStreamMessage {
  std::vector<float> samples;
  std::uint64_t start_ms = 0;
};

struct PipelineResult {
  std::uint64_t recorded_ms = 0;
  bool saw_system_audio = false;
  bool write_failed = false;  // a channel file write, flush or finalize failed at least once
};

struct PipelineContext {
  shell::App* app = nullptr;  // none: no events
  std::string meeting_id;     // for log lines
  core::Receiver<audio_toolkit::audio::MeetingAudioFrame> capture;
  core::Sender<MeetingUtterance> utterances;
  MeetingWavWriter mic_writer;
  MeetingWavWriter system_writer;
  UtteranceSegmenter mic;
  UtteranceSegmenter system;
  std::optional<core::Sender<LiveStreamMessage>> you_stream;
  std::optional<core::Sender<LiveStreamMessage>> them_stream;
  std::shared_ptr<std::atomic<std::uint64_t>> never_reached;
};

// Hands one utterance on: to the stream when there is one (counted in `never_reached` until the
// stream takes it), else, or when the stream has ended, to the transcription queue (with end_ms
// recomputed from the sample count when it came back from a closed stream).
void dispatch_utterance(std::atomic<std::uint64_t>& never_reached, MeetingUtterance utterance,
                        const std::optional<core::Sender<LiveStreamMessage>>& stream,
                        const core::Sender<MeetingUtterance>& utterances);

PipelineResult meeting_pipeline_thread(PipelineContext ctx);

}  // namespace orvalo::managers::meeting
