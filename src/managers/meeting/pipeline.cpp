#include "managers/meeting/pipeline.h"

#include <algorithm>
#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "audio_toolkit/audio/visualizer.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";

// A channel's writer with its first failure logged once.
struct ChannelFile {
  MeetingWavWriter& writer;
  const char* name;
  const std::string& meeting_id;
  bool failed = false;

  template <typename R>
  void note(const R& result, const char* what) {
    if (result || failed) return;
    failed = true;
    logging::error(kTarget, "Meeting {}: {} {} failed: {}", meeting_id, name, what, result.error().message());
  }

  // The frame's samples in one write; should one fail, the ones after it are still tried one by
  // one, as each sample is on its own.
  void write_frame(std::span<const float> frame) {
    std::array<std::int16_t, kFrameSamples> converted;
    const std::size_t n = std::min(frame.size(), converted.size());
    for (std::size_t i = 0; i < n; ++i) converted[i] = to_file_sample(frame[i]);
    const std::uint32_t before = writer.data_bytes();
    auto written = writer.write_samples(std::span<const std::int16_t>(converted.data(), n));
    note(written, "write");
    if (written) return;
    for (std::size_t i = (writer.data_bytes() - before) / 2 + 1; i < n; ++i) note(writer.write_sample(converted[i]), "write");
  }
};

}  // namespace

void dispatch_utterance(std::atomic<std::uint64_t>& never_reached, MeetingUtterance utterance,
                        const std::optional<core::Sender<LiveStreamMessage>>& stream,
                        const core::Sender<MeetingUtterance>& utterances) {
  if (!stream) {
    (void)utterances.send(std::move(utterance));
    return;
  }
  never_reached.fetch_add(1);
  LiveStreamMessage message{std::move(utterance.samples), utterance.start_ms};
  if (stream->try_send(message)) return;  // the stream keeps the count from here on
  // The stream's task has ended: the utterance goes to the transcription queue instead.
  never_reached.fetch_sub(1);
  utterance.samples = std::move(message.samples);
  utterance.end_ms = utterance.start_ms + utterance.samples.size() * 1000 / 16000;
  (void)utterances.send(std::move(utterance));
}

PipelineResult meeting_pipeline_thread(PipelineContext ctx) {
  audio_toolkit::audio::AudioVisualizer meter(16000, 512, 120.0f, 6000.0f);
  bool speaking = false;
  std::size_t chunks = 0;
  bool saw_system = false;
  ChannelFile mic_file{ctx.mic_writer, "mic.wav", ctx.meeting_id};
  ChannelFile system_file{ctx.system_writer, "system.wav", ctx.meeting_id};

  while (auto chunk = ctx.capture.recv()) {
    const std::vector<float>& samples = chunk->samples;
    if (auto levels = meter.feed(samples); levels && ctx.app) {
      if (ctx.app->get_window("meeting_notch")) ctx.app->emit_to("meeting_notch", "meeting-level", nlohmann::json(*levels));
    }
    const bool system = chunk->is_system;
    if (system && !samples.empty()) saw_system = true;
    ChannelFile& file = system ? system_file : mic_file;
    UtteranceSegmenter& segmenter = system ? ctx.system : ctx.mic;
    const auto& stream = system ? ctx.them_stream : ctx.you_stream;
    for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
      const std::size_t n = std::min(kFrameSamples, samples.size() - at);
      file.write_frame(std::span<const float>(samples.data() + at, n));
      if (n != kFrameSamples) continue;
      if (auto u = segmenter.push_frame(std::span<const float>(samples.data() + at, n))) {
        u->is_system = system;
        dispatch_utterance(*ctx.never_reached, std::move(*u), stream, ctx.utterances);
      }
    }
    const bool now_speaking = ctx.mic.has_pending() || ctx.system.has_pending();
    if (now_speaking != speaking) {
      speaking = now_speaking;
      if (ctx.app) main_window::emit_bool_to_main(*ctx.app, "meeting-speech", speaking);
    }
    if (++chunks >= kFlushEveryChunks) {
      mic_file.note(ctx.mic_writer.flush(), "flush");
      system_file.note(ctx.system_writer.flush(), "flush");
      chunks = 0;
    }
  }

  for (auto [segmenter, system] : {std::pair{&ctx.mic, false}, std::pair{&ctx.system, true}}) {
    if (auto last = segmenter->finish()) {
      last->is_system = system;
      dispatch_utterance(*ctx.never_reached, std::move(*last), system ? ctx.them_stream : ctx.you_stream,
                         ctx.utterances);
    }
  }
  mic_file.note(ctx.mic_writer.finalize(), "finalize");
  system_file.note(ctx.system_writer.finalize(), "finalize");

  PipelineResult result;
  result.recorded_ms = kFrameMs * std::max(ctx.mic.frames(), ctx.system.frames());
  result.saw_system_audio = saw_system;
  result.write_failed = mic_file.failed || system_file.failed;
  return result;
}

}  // namespace orvalo::managers::meeting
