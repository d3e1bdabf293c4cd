/*
 * Sends queued speech to the speech service over a chain of sessions and places the returned
 * tokens on the meeting's clock. run() makes one round per session attempt: take an utterance,
 * mint a key, connect, send the configuration, then leave sending and listening to run_session.
 * What must outlast a session sits in state_, so an utterance that failed to go out is still
 * pending for the next one. Stream time counts the speech sent over all sessions, and audio_ledger
 * maps it to meeting time. A stream that ends after its first utterance passes through end_stream;
 * an abort skips it.
 */
#include "managers/meeting_stream/stream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logging/log.h"
#include "managers/cloud_stt/language_hint.h"
#include "managers/meeting_stream/tokens.h"
#include "core/rfc3339.h"
#include "settings/settings_store.h"

namespace orvalo::managers::meeting_stream {

namespace {

using steady = std::chrono::steady_clock;

// At most `limit` bytes of `text`, cut at a character boundary.
std::string_view head_of(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back: with limit 400 and a three-byte character at bytes 398 to
  // 400, end stops at 398.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

std::string stream_config_message(const MintedKey& key, std::string_view selected_language) {
  // Format, channel count and sample rate must agree with append_pcm_s16le and with the 16000 in
  // pcm_duration_ms, or the token times drift from the audio.
  nlohmann::json config = {
      {"api_key", key.api_key},
      {"audio_format", "s16le"},
      {"enable_endpoint_detection", true},
      {"enable_language_identification", true},
      {"enable_speaker_diarization", true},
      {"model", key.model ? *key.model : std::string(kDefaultStreamModel)},
      {"num_channels", 1},
      {"sample_rate", 16000},
  };
  if (auto code = cloud_stt::cloud_language_hint(selected_language)) {
    // A code of "de" gives ["de","en"], while "en" gives ["en"] and not a repeat.
    config["language_hints"] = *code == "en" ? nlohmann::json::array({"en"}) : nlohmann::json::array({*code, "en"});
  }
  return config.dump();  // nlohmann's objects keep their keys in byte order
}

std::uint64_t session_budget_ms(const std::optional<std::string>& expires_at, std::chrono::system_clock::time_point now) {
  if (!expires_at) return kDefaultBudgetMs;
  const auto at = core::parse_rfc3339(*expires_at);
  if (!at) return kDefaultBudgetMs;
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Signed, so that a past expiry comes out negative and does not wrap. A key good for an hour
  // leaves 3,540,000 ms and is cut to 2,700,000; one good for 90 s leaves 30,000 and is raised to
  // 60,000.
  const std::int64_t left = *at - now_ms - static_cast<std::int64_t>(kBudgetMarginMs);
  if (left <= 0) return kDefaultBudgetMs;
  return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(left), kMinBudgetMs, kDefaultBudgetMs);
}

namespace {

// One sample as the stream sends it: NaN as silence, else clamped to -1..1 and scaled by 32767;
// the cast cuts toward zero and, after the clamp, always fits.
inline std::int16_t pcm_sample(float f) {
  // Tested first because both comparisons below are false for NaN, and casting NaN to an integer
  // is undefined.
  if (std::isnan(f)) return 0;
  f = f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f);
  return static_cast<std::int16_t>(f * 32767.0f);
}

inline void put_le16(char* at, std::int16_t v) {
  // Unsigned, so the shift works on the bit pattern: -2 is 0xFFFE and goes out as FE FF on a host
  // of either byte order.
  const auto u = static_cast<std::uint16_t>(v);
  at[0] = static_cast<char>(u & 0xFF);
  at[1] = static_cast<char>(u >> 8);
}

}  // namespace

void append_pcm_s16le(std::span<const float> samples, std::string& out) {
  const std::size_t n = samples.size();
  const std::size_t before = out.size();
  // Grown once to the final size; the loops then write through `at`, which stays valid because
  // nothing resizes `out` afterwards.
  out.resize(before + n * 2);
  char* at = out.data() + before;
  const float* in = samples.data();
  std::size_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight samples at a time, the same steps as pcm_sample: NaN lanes zeroed, min/max to -1..1,
  // times 32767, truncated (cvttps) and packed to 16 bits (the values already fit).
  const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  auto lane = [&](const float* p) {
    __m128 v = _mm_loadu_ps(p);
    // An ordered comparison of v with itself gives all ones except in NaN lanes, so the AND leaves
    // 0.0 there. It comes before max and min, whose result for a NaN depends on operand order.
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, lo), hi);
    return _mm_cvttps_epi32(_mm_mul_ps(v, scale));
  };
  // Of 19 samples this loop takes 0 to 15 and the scalar loop 16 to 18. The store writes in host
  // byte order, hence the little-endian condition above.
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * 2), _mm_packs_epi32(lane(in + i), lane(in + i + 4)));
#endif
  for (; i < n; ++i) put_le16(at + i * 2, pcm_sample(in[i]));
}

std::uint64_t stream_to_meeting_ms(const std::vector<LedgerEntry>& ledger, std::uint64_t t) {
  // Entries are pushed with a stream_ms that never falls, so the first match from the back is the
  // newest. With {0, 5000} and {2000, 9000}, t = 1500 gives 6500 and t = 2500 gives 9500.
  for (auto it = ledger.rbegin(); it != ledger.rend(); ++it)
    if (it->stream_ms <= t) return it->meeting_ms + (t - it->stream_ms);
  return t;
}

std::uint64_t pcm_duration_ms(std::size_t samples) {
  // A whole frame is exactly 256 ms, so only the last frame's fraction is dropped.
  static_assert(kFrameSamples * 1000 % 16000 == 0);
  // 5000 samples are one frame of 256 ms and 904 samples of 56.5 ms; both ways of counting give
  // 312.
  return samples * 1000 / 16000;
}

bool StreamIo::send_audio(std::span<const float> samples) {
  std::string frame;
  // 10000 samples go out as frames of 4096, 4096 and 1808. An empty span sends nothing and counts
  // as sent.
  for (std::size_t at = 0; at < samples.size(); at += kFrameSamples) {
    frame.clear();
    append_pcm_s16le(samples.subspan(at, std::min(kFrameSamples, samples.size() - at)), frame);
    if (!send_binary(frame)) return false;
  }
  return true;
}

// Starting from 1, the delays run 1, 2, 4, 8, 16, 30 and stay at 30.
std::uint64_t next_backoff_s(std::uint64_t backoff_s) { return std::min(backoff_s * 2, kMaxBackoffS); }

// The builder is filled from params_, since the argument has been moved from. io is kept by
// reference and must outlive the stream.
MeetingStream::MeetingStream(StreamParams params, StreamIo& io) : params_(std::move(params)), io_(io) {
  builder_.meeting_id = params_.meeting_id;
  builder_.label = params_.label;
  builder_.emitter = params_.emitter;
  builder_.settings = params_.settings;
  builder_.db_path = params_.db_path;
  builder_.never_reached = params_.backlog;
}

std::uint64_t MeetingStream::ms_since(steady::time_point t) const {
  const auto d = params_.clock->monotonic() - t;
  // A time point that is not in the past gives 0, so the unsigned result cannot wrap.
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void MeetingStream::run() {
  auto& s = state_;
  const auto& id = params_.meeting_id;
  const auto& label = params_.label;

  // Start: nothing at all happens for a meeting in which this channel never spoke.
  {
    auto first = io_.wait(true, false, std::nullopt);
    if (first.kind != StreamEventKind::Utterance) return;
    s.pending_utterance = std::move(first.utterance);
  }

  auto retry_later = [&] {
    // The delay doubles even when the sleep is aborted; a false result makes run() return without
    // end_stream.
    const bool slept = io_.sleep_for(std::chrono::seconds(s.backoff_s));
    s.backoff_s = next_backoff_s(s.backoff_s);
    return slept;
  };

  for (;;) {
    // 1.
    if (s.session_started_at) {
      // Settles the previous session's open time. The reset keeps a failed mint or connect, which
      // comes back here through continue, from adding it twice.
      s.open_ms += ms_since(*s.session_started_at);
      s.session_started_at.reset();
    }
    ++s.session_count;
    // 2.
    if (!s.pending_utterance) {
      // Nothing pending and the queue closed: no further session is needed.
      if (!s.audio_open) return end_stream();
      // No connection is held during this wait, so a key is minted only once there is speech to
      // send.
      auto e = io_.wait(true, false, std::nullopt);
      if (e.kind == StreamEventKind::Aborted) return;
      if (e.kind != StreamEventKind::Utterance) {
        s.audio_open = false;
        return end_stream();
      }
      s.pending_utterance = std::move(e.utterance);
    }
    // 3.
    auto key = io_.mint_key();
    // A failed mint or connect leaves pending_utterance alone, so the same utterance goes into the
    // next round, with a newly minted key. Both failures lengthen the same delay.
    if (!key) {
      logging::warn(kStreamTarget, "Meeting {} [{}]: token mint failed: {}", id, label, key.error());
      if (!retry_later()) return;
      continue;
    }
    // 4.
    if (auto connected = io_.connect(); !connected) {
      logging::warn(kStreamTarget, "Meeting {} [{}]: WS connect failed: {}", id, label, connected.error());
      if (!retry_later()) return;
      continue;
    }
    // 5. The backoff returns to 1 only once the session has delivered something (below).
    const auto now = params_.clock->monotonic();
    s.session_started_at = now;
    s.last_audio_at = now;
    // The service times tokens from the start of its own session, so the speech sent before is
    // their offset: after 120,000 ms, a token at 500 ms lies at stream time 120,500.
    s.session_base_ms = s.speech_sent_ms;
    // The expiry is a calendar time and needs the wall clock; the other times here are measured on
    // the monotonic one.
    s.budget_ms = session_budget_ms(key->expires_at, params_.clock->now());
    s.session_delivered = false;
    s.draining = false;
    // 6, 7, 8.
    Outcome outcome = Outcome::SessionEnded;
    const settings::AppSettings settings = params_.settings ? params_.settings() : settings::get_settings();
    // The configuration must precede the audio. When it cannot be sent, outcome stays SessionEnded
    // and the round counts as one that delivered nothing.
    if (io_.send_text(stream_config_message(*key, settings.selected_language))) {
      logging::info(kStreamTarget, "Meeting {} [{}]: stream session started (speech sent so far {} ms, budget {} ms)", id,
                    label, s.speech_sent_ms, s.budget_ms);
      // Counted per session, while dead_in_a_row carries over to the next one.
      s.final_tokens = 0;
      outcome = run_session();
    }
    // Session end: the connection and the key are dropped.
    io_.release();
    key = std::unexpected(std::string());
    if (outcome == Outcome::Aborted) return;
    if (outcome == Outcome::StreamEnded) return end_stream();
    // A rotated session has delivered, since rotation is decided after an utterance went out
    // whole, so its successor starts without a delay.
    if (s.session_delivered) {
      s.backoff_s = 1;
    } else if (s.pending_utterance) {
      // A service that takes the connection and drops it before anything came of it is not
      // asked again at once.
      if (!retry_later()) return;
    }
  }
}

// The order of the steps is the rule: a draining session sends no more audio, a pending utterance
// goes before the queue is looked at, and the blocking wait comes only when there is nothing to
// send.
MeetingStream::Outcome MeetingStream::run_session() {
  auto& s = state_;
  for (;;) {
    // 1.
    if (s.draining) {
      // Worked out anew each round because handle_service_event moves drain_heard_at. The queue is
      // not watched, so utterances arriving meanwhile stay there for the next session.
      const auto limit = s.drain_heard_at + kDrainSilenceLimit;
      auto e = io_.wait(false, true, limit);
      if (e.kind == StreamEventKind::Aborted) return Outcome::Aborted;
      if (e.kind == StreamEventKind::Timer) {
        if (params_.clock->monotonic() < limit) continue;
        logging::warn(kStreamTarget, "Meeting {} [{}]: no answer {} s after the end of audio; ending the session",
                      params_.meeting_id, params_.label, kDrainSilenceLimit.count());
        return Outcome::SessionEnded;
      }
      if (auto end = handle_service_event(e)) return *end;
      continue;
    }
    // 2.
    if (s.pending_utterance) {
      // The utterance stays pending, and the next session sends it again from its first sample.
      if (!send_pending_utterance()) return Outcome::SessionEnded;
      continue;
    }
    // 3.
    if (auto next = io_.poll_queue()) {
      // A backlog goes out back to back this way; service events are read once the queue has
      // nothing ready.
      if (next->kind == StreamEventKind::Aborted) return Outcome::Aborted;
      if (next->kind == StreamEventKind::Utterance) {
        s.pending_utterance = std::move(next->utterance);
        continue;
      }
      s.audio_open = false;
    }
    // 4.
    if (!s.audio_open) {
      start_draining();
      continue;
    }
    // 5.
    std::optional<steady::time_point> deadline;
    const auto now = params_.clock->monotonic();
    // With no events after audio at 0 s, keepalives go out at 8, 16 and so on up to 80 s, since at
    // 72 s the limit is not yet reached. After that there is no deadline, and the wait lasts until
    // the queue or the service has something.
    if (now - s.last_audio_at < kKeepaliveIdleLimit) deadline = now + kKeepaliveEvery;
    auto e = io_.wait(true, true, deadline);
    switch (e.kind) {
      case StreamEventKind::Aborted:
        return Outcome::Aborted;
      case StreamEventKind::Utterance:
        s.pending_utterance = std::move(e.utterance);
        break;
      case StreamEventKind::QueueClosed:
        s.audio_open = false;
        break;
      case StreamEventKind::Timer:
        // The clock is checked again, so an early Timer event sends nothing. A keepalive leaves
        // last_audio_at alone, or the idle limit would never be reached.
        if (deadline && params_.clock->monotonic() >= *deadline && !io_.send_text(kKeepaliveFrame))
          return Outcome::SessionEnded;
        break;
      default:
        if (auto end = handle_service_event(e)) return *end;
    }
  }
}

void MeetingStream::start_draining() {
  // The end of audio; draining starts whether or not it could be sent.
  (void)io_.send_text("");
  state_.draining = true;
  state_.drain_heard_at = params_.clock->monotonic();
}

bool MeetingStream::send_pending_utterance() {
  auto& s = state_;
  const StreamUtterance& u = *s.pending_utterance;
  // Pushed before speech_sent_ms grows, so the entry ties the utterance's first sample to its
  // meeting time. A failed send takes it back, since the next attempt pushes its own.
  s.audio_ledger.push_back({s.speech_sent_ms, u.start_ms});
  if (!io_.send_audio(u.samples)) {
    s.audio_ledger.pop_back();
    return false;
  }
  // u refers into pending_utterance, so its length is read before the reset destroys it.
  s.speech_sent_ms += pcm_duration_ms(u.samples.size());
  s.pending_utterance.reset();
  // Counted down only after the whole utterance is written, so one that needed several sessions
  // counts once.
  if (params_.backlog) params_.backlog->fetch_sub(1);
  s.last_audio_at = params_.clock->monotonic();
  s.session_delivered = true;
  // Both measures are needed: a backlog can be sent faster than it was spoken, and a quiet session
  // can stay open long with little speech. The check follows a whole utterance, so rotation does
  // not split one.
  if (s.audio_open && s.session_started_at &&
      (s.speech_sent_ms - s.session_base_ms >= s.budget_ms || ms_since(*s.session_started_at) >= s.budget_ms)) {
    logging::info(kStreamTarget, "Meeting {} [{}]: rotating stream session", params_.meeting_id, params_.label);
    start_draining();
  }
  return true;
}

std::optional<MeetingStream::Outcome> MeetingStream::count_dead_session() {
  auto& s = state_;
  // A session is dead when it sent speech and got no final token. One that sent nothing leaves the
  // count as it was, and a final token sets it back to 0.
  if (s.speech_sent_ms > s.session_base_ms && s.final_tokens == 0) {
    ++s.dead_in_a_row;
    if (s.dead_in_a_row >= kDeadSessionLimit) {
      logging::warn(kStreamTarget, "Meeting {} [{}]: {} dead sessions in a row — stopping stream", params_.meeting_id,
                    params_.label, s.dead_in_a_row);
      return Outcome::StreamEnded;
    }
  }
  return std::nullopt;
}

std::optional<MeetingStream::Outcome> MeetingStream::handle_service_event(const StreamEvent& event) {
  auto& s = state_;
  const auto& id = params_.meeting_id;
  const auto& label = params_.label;
  // Done before the event is examined, so a binary or unreadable frame also restarts the drain
  // limit.
  if (s.draining) s.drain_heard_at = params_.clock->monotonic();
  switch (event.kind) {
    case StreamEventKind::ConnectionEnd:
      if (s.speech_sent_ms > s.session_base_ms && s.final_tokens == 0) {
        // The counter is raised only in count_dead_session below, hence the + 1.
        logging::warn(kStreamTarget, "Meeting {} [{}]: socket closed with 0 tokens after {} ms sent — dead session {}/{}",
                      id, label, s.speech_sent_ms - s.session_base_ms, s.dead_in_a_row + 1, kDeadSessionLimit);
      }
      if (auto end = count_dead_session()) return end;
      return Outcome::SessionEnded;
    case StreamEventKind::ReadError:
      logging::warn(kStreamTarget, "Meeting {} [{}]: WS read error: {}", id, label, event.data);
      return Outcome::SessionEnded;
    case StreamEventKind::TextFrame:
      break;
    default:
      return std::nullopt;  // binary frames are not the service's messages
  }

  const bool blank = std::all_of(event.data.begin(), event.data.end(),
                                 [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  auto msg = blank ? std::expected<TokenMsg, std::string>(std::unexpected(std::string("empty message")))
                   : decode_token_msg(event.data);
  if (!msg) {
    // An unreadable message is skipped and the session goes on.
    logging::warn(kStreamTarget, "Meeting {} [{}]: unparseable Soniox message ({}): {}", id, label, msg.error(),
                  head_of(event.data, 400));
    return std::nullopt;
  }
  const auto code = decode_error_code(msg->error_code);
  // Either field makes this an error message, and its tokens are not read. A terminal error ends
  // the stream at once; another one ends the session and may count it as dead.
  if (code || msg->error_type) {
    logging::warn(kStreamTarget, "Meeting {} [{}]: Soniox error code={} type={} req={} msg={}", id, label, or_dash(code),
                  or_dash(msg->error_type), or_dash(msg->request_id), or_dash(msg->error_message));
    if (is_terminal_stream_error(msg->error_type, code)) {
      logging::warn(kStreamTarget, "Meeting {} [{}]: terminal Soniox error — stopping stream", id, label);
      return Outcome::StreamEnded;
    }
    if (auto end = count_dead_session()) return end;
    return Outcome::SessionEnded;
  }
  for (const auto& token : msg->tokens) {
    if (!token.is_final) continue;
    ++s.final_tokens;
    s.dead_in_a_row = 0;
    s.session_delivered = true;
    // Negative times become 0 first, because the unsigned cast would turn them into huge ones.
    const std::uint64_t start = s.session_base_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(token.start_ms, 0));
    const std::uint64_t end = s.session_base_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(token.end_ms, 0));
    const auto speaker = stream_speaker_number(token);
    // Keeps equal speaker numbers of different sessions apart: speaker 2 of session 3 gets 3002. A
    // token without a readable speaker gets 0.
    const std::int64_t key = speaker ? static_cast<std::int64_t>(s.session_count) * 1000 + *speaker : 0;
    // Start and end are mapped separately, so a token reaching into the next utterance takes each
    // end's own offset.
    push_stream_token(builder_, token.text, static_cast<std::int64_t>(stream_to_meeting_ms(s.audio_ledger, start)),
                      static_cast<std::int64_t>(stream_to_meeting_ms(s.audio_ledger, end)), speaker.has_value(), key);
  }
  if (msg->finished) {
    // After a rotation the queue is still open or an utterance waits, so only the session is over.
    if (!s.audio_open && !s.pending_utterance) return Outcome::StreamEnded;
    return Outcome::SessionEnded;
  }
  return std::nullopt;
}

void MeetingStream::end_stream() {
  auto& s = state_;
  if (s.session_started_at) {
    // No further round of run() follows, so the last session's time is added here.
    s.open_ms += ms_since(*s.session_started_at);
    s.session_started_at.reset();
  }
  insert_stream_segment(builder_);
  // 90,000 ms open for 60,000 ms of speech gives 1.50; without speech the division is avoided.
  const double ratio =
      s.speech_sent_ms == 0 ? 0.0 : static_cast<double>(s.open_ms) / static_cast<double>(s.speech_sent_ms);
  logging::info(kStreamTarget,
                "Meeting {} [{}]: stream finished ({} ms speech shipped; stream open {} ms across {} session(s), x{:.2f} "
                "of speech)",
                params_.meeting_id, params_.label, s.speech_sent_ms, s.open_ms, s.session_count, ratio);
  if (s.open_ms > 0 && io_.signed_in()) io_.report_usage({.open_ms = s.open_ms, .speech_ms = s.speech_sent_ms});
}

}  // namespace orvalo::managers::meeting_stream
