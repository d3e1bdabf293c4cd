// The live transcription stream of one meeting channel: the utterances the recorder queues go out
// as 16-bit PCM over a chain of WebSocket sessions to the real-time speech service, each session
// opened with a fresh temporary key; the final tokens that come back become meeting segments.
//
//   MeetingStream stream(params, io);   // io: the queue, the key, the socket, the waits (StreamIo)
//   stream.run();                       // returns when the stream has ended (or was aborted)
//
// The machine is driven by the events its StreamIo delivers (an utterance, the queue closed, a
// frame, a read error, the end of the connection, a timer, the abort) and reads the time only from
// its Clock, so tests script the service and move the clock. run_meeting_stream (live_stream.h)
// runs it over the real queue and a TLS WebSocket.
//
// Log lines start with "Meeting <id> [<label>]: ". The configuration frame carries the key and is
// never logged. One MeetingStream belongs to one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "managers/meeting/pipeline.h"
#include "managers/meeting_stream/segments.h"
#include "managers/meeting_stream/stream_key.h"
#include "managers/meeting_stream/usage_record.h"

namespace orvalo::managers::meeting_stream {

inline constexpr const char* kStreamTarget = "orvalo_app_lib::managers::meeting_stream";
inline constexpr std::size_t kFrameSamples = 4096;
inline constexpr std::uint64_t kDefaultBudgetMs = 2'700'000;
inline constexpr std::uint64_t kMinBudgetMs = 60'000;
inline constexpr std::uint64_t kBudgetMarginMs = 60'000;
inline constexpr std::chrono::seconds kKeepaliveEvery{8};
inline constexpr std::chrono::milliseconds kKeepaliveIdleLimit{75'000};
// A draining session that hears nothing from the service for this long ends.
inline constexpr std::chrono::seconds kDrainSilenceLimit{30};
inline constexpr std::uint64_t kMaxBackoffS = 30;
inline constexpr std::uint32_t kDeadSessionLimit = 3;
inline constexpr std::string_view kDefaultStreamModel = "stt-rt-v5";
inline constexpr std::string_view kKeepaliveFrame = R"({"type":"keepalive"})";

using StreamUtterance = meeting::LiveStreamMessage;

struct LedgerEntry {
  std::uint64_t stream_ms = 0;
  std::uint64_t meeting_ms = 0;
  bool operator==(const LedgerEntry&) const = default;
};

// The configuration message of a session (compact JSON, keys in byte order): the key, the audio
// format, the model (the key's, else "stt-rt-v5") and the language hints for `selected_language`.
std::string stream_config_message(const MintedKey& key, std::string_view selected_language);

// The session's budget: until `expires_at` (RFC 3339) less a minute, within 1 and 45 minutes;
// 45 minutes when there is no readable time in the future beyond that minute.
std::uint64_t session_budget_ms(const std::optional<std::string>& expires_at, std::chrono::system_clock::time_point now);

// Samples as 16-bit little-endian PCM: clamped to -1..1, times 32767, cut toward zero.
void append_pcm_s16le(std::span<const float> samples, std::string& out);

// Stream time to meeting time: the newest ledger entry at or before `t` gives the offset; none
// leaves `t` as it is.
std::uint64_t stream_to_meeting_ms(const std::vector<LedgerEntry>& ledger, std::uint64_t t);

// What `samples` add to the stream time: each frame's duration with its fraction dropped.
std::uint64_t pcm_duration_ms(std::size_t samples);

// The next retry delay after `backoff_s`: doubled, at most 30.
std::uint64_t next_backoff_s(std::uint64_t backoff_s);

enum class StreamEventKind { Utterance, QueueClosed, TextFrame, BinaryFrame, ReadError, ConnectionEnd, Timer, Aborted };

struct StreamEvent {
  StreamEventKind kind = StreamEventKind::Timer;
  std::optional<StreamUtterance> utterance;  // Utterance
  std::string data;                          // a frame's payload, or the read error's text
};

// What the stream needs of the world. Every wait returns Aborted once the task is aborted.
class StreamIo {
 public:
  virtual ~StreamIo() = default;
  // The queue's next utterance without waiting: an Utterance or QueueClosed event, or none.
  virtual std::optional<StreamEvent> poll_queue() = 0;
  // Waits for the first of: (watch_queue) an utterance or the queue closed; (watch_service) a
  // service event; the deadline (a Timer event).
  virtual StreamEvent wait(bool watch_queue, bool watch_service,
                           std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  // The retry delay; false when aborted meanwhile.
  virtual bool sleep_for(std::chrono::seconds delay) = 0;

  virtual MintResult mint_key() = 0;
  // Opens the session's connection; the error's text when it cannot.
  virtual std::expected<void, std::string> connect() = 0;
  // Each returns once the frame is written; false when it could not be.
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::string_view bytes) = 0;
  // An utterance's audio: binary frames of at most kFrameSamples samples each, in order, each
  // converted (append_pcm_s16le) as its turn comes and written before the next is started; returns
  // once the last is written, false at the first frame that could not be (none after it is sent).
  // Here: frame by frame through send_binary; a connection may do the same with one hand-over.
  virtual bool send_audio(std::span<const float> samples);
  // Drops the connection without a close handshake (and what it still had to deliver).
  virtual void release() = 0;

  // Whether a cloud session is signed in, and the usage report (started, not awaited).
  virtual bool signed_in() = 0;
  virtual void report_usage(StreamUsage usage) = 0;
};

struct StreamParams {
  std::string meeting_id;
  std::string label;
  std::filesystem::path db_path;
  std::shared_ptr<std::atomic<std::uint64_t>> backlog;  // the recorder's never-reached counter
  shell::Emitter* emitter = nullptr;
  std::function<settings::AppSettings()> settings;  // none: the stored settings
  const core::Clock* clock = &core::Clock::system();
};

struct MeetingStreamState {
  std::optional<StreamUtterance> pending_utterance;
  bool audio_open = true;
  bool draining = false;
  std::uint64_t speech_sent_ms = 0;
  std::uint64_t session_base_ms = 0;
  std::uint64_t budget_ms = kDefaultBudgetMs;
  std::optional<std::chrono::steady_clock::time_point> session_started_at;
  std::chrono::steady_clock::time_point last_audio_at{};
  std::uint64_t open_ms = 0;
  std::uint64_t session_count = 0;
  std::uint64_t backoff_s = 1;
  std::uint32_t final_tokens = 0;
  std::uint32_t dead_in_a_row = 0;
  std::vector<LedgerEntry> audio_ledger;
  // Whether the current session sent an utterance whole or returned a final token.
  bool session_delivered = false;
  // While draining: the end of audio or the service's last word, whichever came later.
  std::chrono::steady_clock::time_point drain_heard_at{};
};

class MeetingStream {
 public:
  enum class Outcome { SessionEnded, StreamEnded, Aborted };

  MeetingStream(StreamParams params, StreamIo& io);

  // The whole stream: from the first utterance to the stream's end.
  void run();

  // One service event of the current session: none to go on, else how the session ended.
  std::optional<Outcome> handle_service_event(const StreamEvent& event);
  // Sends the pending utterance; false when a frame could not be sent (the utterance stays pending).
  bool send_pending_utterance();

  MeetingStreamState& state() { return state_; }
  const StreamSegmentBuilder& builder() const { return builder_; }

 private:
  Outcome run_session();
  void start_draining();
  void end_stream();
  std::uint64_t ms_since(std::chrono::steady_clock::time_point t) const;
  std::optional<Outcome> count_dead_session();

  StreamParams params_;
  StreamIo& io_;
  MeetingStreamState state_;
  StreamSegmentBuilder builder_;
};

}  // namespace orvalo::managers::meeting_stream
