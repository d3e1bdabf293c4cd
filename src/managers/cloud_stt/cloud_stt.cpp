/*
 * Turns recorded samples into one authenticated POST, and the answer into trimmed text with
 * optional timing. transcribe_cloud settles everything that stays the same between attempts first
 * (session check, audio, context, language hint), then hands send_authenticated a build callback
 * that makes a fresh request for each attempt. prefetch_session_ticket uses the same callback
 * pattern to fetch a ticket ahead of the upload. The two meet only in the mutex-guarded ticket
 * store: the upload sends whatever ticket is there when its request is built, or none, and a
 * successful reply to either call may replace it.
 */
#include "managers/cloud_stt/cloud_stt.h"

#include "core/http_status.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "audio_toolkit/audio/encoders.h"
#include "audio_toolkit/text/text_context.h"
#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/cloud_stt/language_hint.h"
#include "settings/default_bindings.h"
#include "shell/emitter.h"

namespace orvalo::managers::cloud_stt {
namespace {

namespace text = audio_toolkit::text;
using core::http::Request;
using core::http::Response;

constexpr std::string_view kTicketHeader = "X-Orvalo-Session-Ticket";

struct TicketStore {
  std::mutex mutex;
  std::optional<std::string> ticket;
};

// The function-local static makes the first call build the store, and the language guarantees that
// this happens once even when threads race.
TicketStore& tickets() {
  static auto* store = new TicketStore();  // never destroyed: tasks may finish during exit
  return *store;
}

settings::AppSettings load_settings(const CloudSttDeps& deps) {
  return deps.settings ? deps.settings->get_settings() : settings::AppSettings{};
}

cloud_auth::CloudAuth& auth_of(const CloudSttDeps& deps) {
  return deps.auth ? *deps.auth : cloud_auth::CloudAuth::global();
}

// The response header's value when present and usable.
std::optional<std::string> usable_header(const Response& r, std::string_view name) {
  // An unusable value is treated like a missing header, so callers have one case to handle, and a
  // ticket with control bytes is not stored and sent back later.
  auto v = r.header(name);
  if (!v || !usable_header_value(*v)) return std::nullopt;
  return v;
}

// Missing, unusable and non-numeric headers all give nullopt; the caller decides whether that
// means zero or no timing at all.
std::optional<std::uint64_t> numeric_header(const Response& r, std::string_view name) {
  auto v = usable_header(r, name);
  return v ? numeric_header_value(*v) : std::nullopt;
}

// Plain unsigned subtraction would wrap to a huge number when b is larger; here 50 - 100 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The first / last `n` characters of a UTF-8 text.
std::string head_chars(std::string_view s, std::size_t n) {
  // Counts code points, not bytes: after each lead byte the inner loop skips continuation bytes
  // (10xxxxxx), so the cut never splits a well-formed character. With n = 1, "éa" (C3 A9 61) gives
  // the two bytes of "é".
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string tail_chars(std::string_view s, std::size_t n) {
  // Mirror of head_chars: steps back over continuation bytes until it reaches a lead byte, then
  // counts one character. A text shorter than n comes back whole.
  std::size_t i = s.size(), count = 0;
  while (i > 0 && count < n) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    ++count;
  }
  return std::string(s.substr(i));
}

std::uint64_t elapsed_ms(const core::Clock& clock, std::chrono::steady_clock::time_point since) {
  const auto d = clock.monotonic() - since;
  // A negative span is clamped before the cast, which would otherwise turn it into an enormous
  // unsigned value. Fractions are cut off, so 1.9 ms reads as 1.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The upload's audio: FLAC, or WAV when FLAC fails.
struct EncodedAudio {
  std::string bytes;
  // Both pointers refer to string literals, so they stay valid however long the struct lives.
  const char* file_name;
  const char* content_type;
};

// Cannot fail from the caller's view: an encoder error is logged and costs only a larger upload.
// The name and content type are returned with the bytes so that they match the format really used.
EncodedAudio encode(std::span<const float> samples) {
  auto flac = audio_toolkit::encode_flac_mono16(samples);
  if (!flac) {
    logging::warn(kTarget, "FLAC encode failed, uploading WAV instead: {}", flac.error());
    return {audio_toolkit::wav_bytes_16k_mono(samples), "audio.wav", "audio/wav"};
  }
  // The WAV size is worked out, not encoded: two bytes per sample plus the 44-byte header. One
  // second (16000 samples) is 32044 bytes, logged as 31 KB.
  logging::debug(kTarget, "cloud upload: {} KB as FLAC ({} KB as WAV)", flac->size() / 1024,
                 (samples.size() * 2 + 44) / 1024);
  return {std::move(*flac), "audio.flac", "audio/flac"};
}

}  // namespace

void set_session_ticket(std::optional<std::string> ticket) {
  std::lock_guard lock(tickets().mutex);
  tickets().ticket = std::move(ticket);
}

// Returns a copy made under the lock, so the caller can use it while another thread replaces or
// clears the stored ticket.
std::optional<std::string> current_session_ticket() {
  std::lock_guard lock(tickets().mutex);
  return tickets().ticket;
}

// Allows 30 s plus 10 s for each started minute of audio, with the scaled part capped at 210 s. No
// samples give 30 s, 61 s of audio counts as 2 minutes and gives 50 s, and from 21 minutes on the
// result stays at 240 s.
std::chrono::seconds attempt_timeout(std::size_t sample_count) {
  const std::uint64_t seconds = sample_count / 16000;
  const std::uint64_t minutes = (seconds + 59) / 60;
  const std::uint64_t scaled = std::min<std::uint64_t>(minutes * 10, 210);
  return std::chrono::seconds(scaled + 30);
}

std::string with_polish_off(std::string endpoint) {
  endpoint += endpoint.find('?') == std::string::npos ? "?polish=off" : "&polish=off";
  return endpoint;
}

std::optional<std::string> session_ticket_url(std::string_view endpoint) {
  const auto scheme_end = endpoint.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const auto scheme = endpoint.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const auto authority_start = scheme_end + 3;
  // The authority ends at the first of these characters, so a query or fragment directly after the
  // host is not mistaken for a path.
  auto path_start = endpoint.find_first_of("/?#", authority_start);
  if (path_start == authority_start) return std::nullopt;  // no host
  if (path_start == std::string_view::npos || endpoint[path_start] != '/') {
    // No path: the reference resolves against "/".
    return std::string(endpoint.substr(0, path_start == std::string_view::npos ? endpoint.size() : path_start)) +
           "/session-ticket";
  }
  const auto path_end = endpoint.find_first_of("?#", path_start);
  const auto path = endpoint.substr(path_start, path_end == std::string_view::npos ? std::string_view::npos
                                                                                      : path_end - path_start);
  const auto last_slash = path.rfind('/');
  return std::string(endpoint.substr(0, path_start)) + std::string(path.substr(0, last_slash + 1)) + "session-ticket";
}

std::string_view bottleneck_label(const CloudTiming& t) {
  // Below 1.5 s in total no stage is blamed, whatever its share.
  if (t.client_total_ms < 1500) return "fast";
  const std::uint64_t m = std::max({t.stt_ms, t.polish_ms, t.auth_ms, t.network_ms});
  // A stage is named only when it takes more than half of the total. With 2000 ms in total, a
  // largest stage of 1000 ms is "balanced" and one of 1200 ms is named. Equal stages are settled
  // by the order of the tests below.
  if (2 * m <= t.client_total_ms) return "balanced";
  if (t.polish_ms == m) return "polish";
  if (t.stt_ms == m) return "stt";
  if (t.auth_ms == m) return "auth";
  return "network";
}

std::string status_text(long status) { return core::http::status_text(status); }

bool usable_header_value(std::string_view value) { return core::http::usable_header_value(value); }

std::optional<std::uint64_t> numeric_header_value(std::string_view value) {
  return core::http::numeric_header_value(value);
}

std::optional<TranscriptBody> parse_transcript_body(std::string_view body) {
  // The object form goes through the strict reader (duplicate keys, required strings, nulls).
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '[') {
    // Parsing with exceptions off yields a discarded value on bad JSON, which the next test
    // rejects. The array is positional: text first, raw transcript second.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_array() || value.size() != 2 || !value[0].is_string() ||
        !value[1].is_string()) {
      return std::nullopt;
    }
    return TranscriptBody{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  auto decoded = core::json::decode_text<TranscriptBody>(body);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::expected<CloudTranscript, std::string> transcribe_cloud(std::span<const float> samples, bool polish,
                                                             std::optional<std::string> surface,
                                                             std::optional<text_field_context::TextFieldContext> field,
                                                             const CloudSttDeps& deps) {
  const core::Clock& clock = deps.clock ? *deps.clock : core::Clock::system();
  auto& auth = auth_of(deps);

  std::string endpoint = deps.endpoint ? *deps.endpoint : cloud_auth::cloud_stt_url();
  if (!polish) endpoint = with_polish_off(std::move(endpoint));

  const bool context_enabled = load_settings(deps).cloud_polish_context_enabled;
  // Checked before encoding, so a signed-out user gets the error without waiting for the audio
  // work.
  if (!auth.sessions().current()) return std::unexpected("Cloud STT requires sign-in (no auth session)");

  const EncodedAudio audio = encode(samples);
  // The limit applies to the encoded bytes, so how long a recording may be depends on how well it
  // compressed, and a WAV fallback reaches the limit sooner.
  if (audio.bytes.size() > kMaxUploadBytes) {
    return std::unexpected("Recording too large for cloud STT (" + std::to_string(audio.bytes.size() / 1048576) +
                           " MB > 24 MB, ~13 min) \u2014 use local transcription");
  }
  const auto timeout = attempt_timeout(samples.size());

  // The text-field context goes only with a polished dictation.
  std::string before, after, selected;
  if (polish && context_enabled && field) {
    // The text before the cursor is sent only if its shortened tail passes is_sentence_like; the
    // text after it and the selection have no such test.
    std::string tail = text::text_tail_500(field->before_cursor);
    if (text::is_sentence_like(tail)) before = std::move(tail);
    after = text::text_head_500(field->after_cursor);
    selected = field->selected_text;
  }
  const bool use_surface = polish && surface.has_value();
  std::optional<std::string> context_json;
  // With nothing to tell, context_json stays empty, and that alone decides the request's shape
  // below: bare audio as the body instead of multipart. An unpolished dictation always ends up
  // here without context.
  if (!before.empty() || !after.empty() || !selected.empty() || use_surface) {
    nlohmann::ordered_json ctx;
    ctx["after"] = after;
    ctx["before"] = before;
    ctx["selected"] = selected;
    if (use_surface) ctx["surface"] = *surface;
    // Field text comes from outside and may hold broken UTF-8. The replace handler substitutes
    // those bytes, where the default handler would throw.
    context_json = ctx.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // Settings are read again after the encoding, so a language changed in the meantime still
  // applies to this upload.
  const settings::AppSettings now = load_settings(deps);
  const auto hint = cloud_language_hint(now.selected_language);
  if (!hint && now.selected_language != "auto") {
    logging::warn(kTarget, "Cloud STT: unsupported language hint {}; using Auto Detect", now.selected_language);
  }
  // One switch for two things: it asks the service for diagnostics and lets pieces of the
  // transcript into the log further down. Keep any logging of dictated text behind it.
  const bool diag = logging::file_level_accepts(logging::Level::Trace);

  int attempts = 0;
  std::chrono::steady_clock::time_point sent_at = clock.monotonic();
  // May run more than once per call and captures locals by reference, so it must not consume
  // endpoint, audio or context_json: a second attempt is built from the same values.
  auto build = [&](core::http::Client&) -> std::expected<Request, std::string> {
    if (++attempts > 1) set_session_ticket(std::nullopt);  // a resent request carries no ticket
    // Restarted for each attempt, so the timing below covers the last request and not a failed one
    // before it.
    sent_at = clock.monotonic();
    Request r;
    r.method = "POST";
    r.url = endpoint;
    if (context_json) {
      r.multipart.push_back({"file", audio.bytes, std::nullopt, audio.file_name, audio.content_type});
      r.multipart.push_back({"context", *context_json, std::nullopt, std::nullopt, std::nullopt});
    } else {
      r.body = audio.bytes;
      r.headers.push_back({"Content-Type", audio.content_type});
    }
    r.timeout = timeout;
    r.max_body_bytes = kTranscriptBodyLimit;
    r.headers.push_back({"Accept", "application/vnd.orvalo.transcript+json"});
    if (hint) r.headers.push_back({"X-Orvalo-Language", *hint});
    if (diag) r.headers.push_back({"X-Orvalo-Diag", "1"});
    // Read here and not before the call, so a ticket that a prefetch stores late is still picked
    // up.
    if (auto ticket = current_session_ticket()) r.headers.push_back({std::string(kTicketHeader), *ticket});
    return r;
  };

  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Dictation, true, build);
  if (!reply) {
    logging::error(kTarget, "Cloud STT request failed: {}", reply.error().text());
    return std::unexpected("Cloud STT " + reply.error().text());
  }
  const Response& res = *reply;

  if (!res.ok()) {
    logging::error(kTarget, "Cloud STT returned {}", status_text(res.status));
    // A refused ticket is dropped so that the next request does not offer it again.
    if (res.status == 401) set_session_ticket(std::nullopt);
    if (res.status == 409 && deps.emitter) deps.emitter->emit("session-claimed", nlohmann::json(res.body));
    // Only a 403 whose body carries this marker reports the device as revoked; any other 403 just
    // returns the error text.
    if (res.status == 403 && res.body.find("device_not_registered") != std::string::npos) {
      cloud_auth::emit_to_main(deps.emitter, "device-revoked", nlohmann::json());
    }
    return std::unexpected("Cloud STT error " + status_text(res.status));
  }

  // A success without this header leaves the stored ticket as it is.
  if (auto ticket = usable_header(res, kTicketHeader)) set_session_ticket(*ticket);

  auto or_unknown = [&](std::string_view name) { return usable_header(res, name).value_or("unknown"); };
  logging::info(kTarget,
                "cloud language: selected={} applied={} detected={} initial_hint={} initial_detected={} retry={} "
                "confidence={} no_speech={}",
                now.selected_language, or_unknown("X-Orvalo-Stt-Language-Lock"),
                or_unknown("X-Orvalo-Stt-Language-Detected"), or_unknown("X-Orvalo-Stt-Initial-Language"),
                or_unknown("X-Orvalo-Stt-Initial-Detected"), or_unknown("X-Orvalo-Stt-Language-Retry"),
                or_unknown("X-Orvalo-Stt-Confidence"), or_unknown("X-Orvalo-Stt-No-Speech"));

  // A prefix test, so "application/json; charset=utf-8" counts too. Any other or missing type
  // makes the whole body the transcript.
  const bool is_json = usable_header(res, "Content-Type").value_or("").starts_with("application/json");
  const std::string body(core::unicode_trim(res.body));

  CloudTranscript out;
  if (is_json) {
    auto parsed = parse_transcript_body(body);
    // A malformed JSON reply is an error, because falling back to the body would hand raw JSON to
    // the caller as dictated text.
    if (!parsed) return std::unexpected("Invalid structured transcription response");
    out.text = std::move(parsed->text);
    out.raw_transcript = std::move(parsed->raw_transcript);
  } else {
    out.text = body;
  }

  logging::info(kTarget, "Cloud recognition recovery available={}", out.raw_transcript.has_value());
  const auto raw_len_header = usable_header(res, "X-Orvalo-Raw-Len");
  const auto raw_head = usable_header(res, "X-Orvalo-Raw-Head");
  if (raw_len_header || raw_head) {
    const std::uint64_t raw_len = numeric_header(res, "X-Orvalo-Raw-Len").value_or(0);
    const std::uint64_t polish_len = text::char_count(out.text);
    // Both sides are cast to signed because polishing can shorten the text: raw 120 and polished
    // 100 log a delta of -20.
    logging::info(kTarget, "cloud transcript raw vs polish: raw_len={} polish_len={} delta={}", raw_len, polish_len,
                  static_cast<std::int64_t>(polish_len) - static_cast<std::int64_t>(raw_len));
  }
  if (diag) {
    logging::trace(kTarget, "cloud transcript content: raw_head={} raw_tail={} polish_head={} polish_tail={}",
                   raw_head.value_or(""), usable_header(res, "X-Orvalo-Raw-Tail").value_or(""),
                   head_chars(out.text, 80), tail_chars(out.text, 80));
  }

  const std::uint64_t client_total = elapsed_ms(clock, sent_at);
  const auto stt = numeric_header(res, "X-Orvalo-Stt-Ms");
  const auto polish_ms = numeric_header(res, "X-Orvalo-Polish-Ms");
  const auto total = numeric_header(res, "X-Orvalo-Total-Ms");
  // Timing needs all three headers; a missing auth header alone counts as 0 ms.
  if (stt && polish_ms && total) {
    CloudTiming t;
    t.stt_ms = *stt;
    t.polish_ms = *polish_ms;
    t.server_total_ms = *total;
    t.auth_ms = numeric_header(res, "X-Orvalo-Auth-Ms").value_or(0);
    t.client_total_ms = client_total;
    // What remains of the client's time after the server's total and auth: 2000 - 1500 - 100
    // leaves 400 ms. The figures come from two clocks, so a remainder below zero is held at 0.
    t.network_ms = saturating_sub(saturating_sub(client_total, t.server_total_ms), t.auth_ms);
    logging::info(kTarget,
                  "cloud timing: stt={}ms polish={}ms auth={}ms server_total={}ms client_total={}ms network={}ms "
                  "\u2014 bottleneck={}",
                  t.stt_ms, t.polish_ms, t.auth_ms, t.server_total_ms, t.client_total_ms, t.network_ms,
                  bottleneck_label(t));
    out.timing = t;
  } else {
    logging::info(kTarget, "Cloud transcription completed in {}ms (no server timing headers)", client_total);
  }
  // Needed for the JSON form, whose text member has not been trimmed yet; a plain body already
  // was.
  out.text = std::string(core::unicode_trim(out.text));
  return out;
}

void prefetch_session_ticket(const CloudSttDeps& deps) {
  const core::Clock& clock = deps.clock ? *deps.clock : core::Clock::system();
  const std::string endpoint = deps.endpoint ? *deps.endpoint : cloud_auth::cloud_stt_url();
  const auto url = session_ticket_url(endpoint);
  if (!url) return;
  const auto start = clock.monotonic();
  int attempts = 0;
  auto build = [&](core::http::Client&) -> std::expected<Request, std::string> {
    if (++attempts > 1) set_session_ticket(std::nullopt);
    Request r;
    r.method = "POST";
    r.url = *url;
    // A fixed short limit, unlike the upload's, since no audio is sent.
    r.timeout = std::chrono::seconds(5);
    r.max_body_bytes = core::http::kJsonBodyLimit;
    if (auto ticket = current_session_ticket()) r.headers.push_back({std::string(kTicketHeader), *ticket});
    return r;
  };
  auto reply = auth_of(deps).send_authenticated(cloud_auth::CloudFeature::Background, true, build);
  if (!reply) {
    logging::debug(kTarget, "session ticket at key-down: not sent ({})", reply.error().text());
    return;
  }
  // Stays "kept" for every status not handled below, such as a 500, and for a success that brings
  // no usable ticket.
  const char* outcome = "kept";
  // These refusals clear the ticket so that the coming upload goes without it. No event is emitted
  // from here.
  if (reply->status == 401 || reply->status == 403 || reply->status == 409) {
    set_session_ticket(std::nullopt);
    outcome = "dropped";
  } else if (reply->ok()) {
    if (auto ticket = usable_header(*reply, kTicketHeader)) {
      set_session_ticket(*ticket);
      outcome = "stored";
    }
  }
  logging::debug(kTarget, "session ticket at key-down: {} in {}ms, ticket {}", reply->status,
                 elapsed_ms(clock, start), outcome);
}

}  // namespace orvalo::managers::cloud_stt
