/*
 * Makes a take in three stages: a request is checked and resolved into a narration job, the job is
 * synthesised chunk by chunk, and the audio is written to a file and recorded in the list of
 * takes. Each stage runs only if the one before succeeded, and failures travel up as short codes.
 * The first two stages can be called alone, with progress and cancellation available for the
 * synthesis. Dependencies left empty fall back to the real services, so each can be replaced
 * separately.
 */
#include "voice_lab/generate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/cloud_auth.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "read_aloud/session.h"
#include "tts/speech_client.h"
#include "tts/synthesis.h"
#include "voice_lab/takes.h"

namespace orvalo::voice_lab {
namespace {

namespace fs = std::filesystem;
using narration::AudioContainer;
using narration::NarrationError;

constexpr std::string_view kTarget = "orvalo_app_lib::voice_lab";

std::unexpected<std::string> answer(const char* code) { return std::unexpected(std::string(code)); }

const char* extension_of(AudioContainer container) {
  switch (container) {
    case AudioContainer::Mp3: return "mp3";
    case AudioContainer::Wav: return "wav";
    case AudioContainer::Flac: return "flac";
  }
  // Reached only by a value outside the enumerators, which would otherwise run off the end of the
  // function.
  return "mp3";
}

// Creates or truncates `path` (private to this user) and writes every byte.
bool write_audio(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::kPrivateFileMode);
  if (fd < 0) return false;
  // An empty vector may have a null data pointer, so nothing is written for it; the file is still
  // created.
  const bool ok =
      bytes.empty() || core::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The close stands first so that the descriptor is released even after a failed write. Its own
  // result counts too, because a write error can surface only at closing.
  return ::close(fd) == 0 && ok;
}

}  // namespace

// A bit rate is required for MP3 and refused for the other containers, not ignored: WAV at 48000
// with 128 kbps answers "kbps". The sample rate is checked first, so it is the key named when both
// are wrong.
std::expected<void, std::string> validate_export_format(const narration::ExportFormat& format) {
  if (format.sample_rate != 24000 && format.sample_rate != 44100 && format.sample_rate != 48000) {
    return std::unexpected(std::string("sample_rate"));
  }
  if (format.container == AudioContainer::Mp3) {
    if (!format.kbps || (*format.kbps != 128 && *format.kbps != 192 && *format.kbps != 320)) {
      return std::unexpected(std::string("kbps"));
    }
  } else if (format.kbps) {
    return std::unexpected(std::string("kbps"));
  }
  return {};
}

std::expected<narration::NarrationRequest, std::string> prepare_voice_lab_job(const VoiceLabRequest& request,
                                                                              const GenerateDeps& deps) {
  const bool cloud = deps.cloud_mode ? deps.cloud_mode() : tts::is_read_aloud_cloud_mode();
  if (!cloud) return answer("on_device");
  const bool signed_in = deps.signed_in ? deps.signed_in() : cloud_auth::current_session().has_value();
  if (!signed_in) return answer("signed_out");

  const std::string text(core::unicode_trim(request.text));
  if (text.empty()) return answer("empty");
  // Counts decoded characters after trimming, not bytes: 5000 letters "é" take 10000 bytes and
  // still pass.
  if (audio_toolkit::text::decode(text).size() > kMaxScriptCharacters) return answer("too_long");
  const auto tone = narration::parse_narration_tone(request.tone);
  if (tone.kind == narration::ParsedTone::Kind::Invalid) return answer("bad_request");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused. The
  // bounds are floats like the speed; against the double 0.7, a speed of 0.7f would fall just
  // below the limit.
  if (!(request.speed >= 0.7f && request.speed <= 1.3f)) return answer("bad_request");
  if (!validate_export_format(request.format)) return answer("bad_request");

  // Fetched only after the checks that need no catalogue, so a bad script or format costs no
  // request.
  const auto catalog = narration::fetch_narration_voices(deps.catalog);
  if (!catalog) return answer("unavailable");
  const auto voice = narration::resolve_narration_voice(*catalog, request.voice);
  if (!voice) return answer("bad_request");
  const auto language = narration::resolve_narration_language(*catalog, request.language, "en");
  if (!language) return answer("bad_request");
  // These voices accept fewer combinations, and the test needs the resolved voice and language, so
  // it comes last.
  if (narration::is_speechify_name(*voice) &&
      !narration::is_speechify_shape(*language, tone, request.format, request.speed)) {
    return answer("bad_request");
  }

  // The job carries the trimmed text and the catalogue's voice and language, not the request's own
  // spelling. A tone that is valid but not a word is passed on as none.
  return narration::NarrationRequest{.text = text,
                                     .voice = *voice,
                                     .language = *language,
                                     .tone = tone.kind == narration::ParsedTone::Kind::Word
                                                 ? std::optional<std::string>(tone.word)
                                                 : std::nullopt,
                                     .format = request.format,
                                     .speed = request.speed};
}

std::expected<narration::NarrationAudio, std::string> synthesize_voice_lab_job(
    const narration::NarrationRequest& job, const GenerateDeps& deps, const ChunkProgress& progress,
    const std::optional<core::CancelToken>& cancel) {
  // The token is captured by value, so the function does not depend on the caller's reference.
  narration::ChunkRequest request_chunk =
      deps.request_chunk ? deps.request_chunk
                         : narration::ChunkRequest([cancel](std::string_view chunk, std::string_view name,
                                                            bool continuation,
                                                            const narration::SpeechRequestFormat& format, float speed) {
                             tts::SpeechClientDeps client;
                             client.cancel = cancel;
                             return tts::synthesize_cloud(chunk, name, continuation, format, speed, client);
                           });
  if (progress) {
    const float clamped = std::clamp(job.speed, 0.7f, 1.3f);
    const auto total = static_cast<std::uint32_t>(narration::narration_chunks(job.text, job.tone, clamped).size());
    // std::function needs a copyable callable and an atomic cannot be copied, so the count is held
    // through a shared pointer; copies of the function then add to the same count.
    auto done = std::make_shared<std::atomic<std::uint32_t>>(0);
    progress(0, total);
    // The earlier function is moved into `inner` before the new one takes its place. Captured by
    // reference instead, the wrapper would end up calling itself.
    request_chunk = [inner = std::move(request_chunk), progress, done, total](
                        std::string_view chunk, std::string_view name, bool continuation,
                        const narration::SpeechRequestFormat& format, float speed) {
      auto audio = inner(chunk, name, continuation, format, speed);
      // fetch_add returns the value before the addition, hence the 1: the first answer of four
      // reports 1 of 4. A failed chunk counts as answered too.
      progress(done->fetch_add(1) + 1, total);
      return audio;
    };
  }
  auto audio = narration::synthesize_narration(job, request_chunk, cancel);
  if (audio) return std::move(*audio);
  // Looked at only after a failure, so audio that was finished is returned even if the token was
  // raised meanwhile. It comes before the error kinds because a cancelled request may fail as any
  // of them.
  if (cancel && cancel->cancelled()) return answer("cancelled");
  switch (audio.error().kind) {
    case NarrationError::Kind::SignedOut: return answer("signed_out");
    case NarrationError::Kind::Unavailable: return answer("unavailable");
    case NarrationError::Kind::Failed: break;
  }
  logging::warn(kTarget, "voice lab: take failed: {}", audio.error().message);
  return answer("failed");
}

std::expected<VoiceLabTake, std::string> voice_lab_generate(const VoiceLabRequest& request, const GenerateDeps& deps) {
  auto job = prepare_voice_lab_job(request, deps);
  if (!job) return std::unexpected(job.error());
  auto audio = synthesize_voice_lab_job(*job, deps);
  if (!audio) return std::unexpected(audio.error());

  auto folder = deps.folder ? deps.folder() : voice_lab_dir();
  if (!folder) return answer("failed");
  if (!core::create_private_folders(*folder)) return answer("failed");

  const core::Clock& clock = deps.clock ? *deps.clock : core::Clock::system();
  // Two takes can fall in the same millisecond, and the counter restarts with the process, so the
  // id needs both: takes 0 and 1 made at time 1000 are "take-1000-0" and "take-1000-1".
  const std::uint32_t n = TAKE_COUNTER.fetch_add(1);
  const std::string ext = extension_of(request.format.container);
  const std::string id = fmt::format("take-{}-{}", clock.now_unix_ms(), n);
  const std::string file_name = id + "." + ext;
  const fs::path file = *folder / file_name;
  if (!write_audio(file, audio->audio)) return answer("failed");

  VoiceLabTake take;
  take.id = id;
  take.created_at = static_cast<double>(clock.now_unix_ms());
  // Text, voice and language come from the job, so the history shows what was spoken after
  // trimming and resolving.
  take.text = job->text;
  take.voice = job->voice;
  take.language = job->language;
  take.tone = job->tone;
  take.speed = request.speed;
  take.format = request.format;
  // Rounded to a tenth for the list, 12.34 becoming 12.3; the event below sends the unrounded
  // length.
  take.seconds = std::round(audio->seconds * 10.0) / 10.0;
  take.path = core::lossy_utf8(file.string());
  take.file_name = file_name;

  if (auto saved = add_voice_lab_take(*folder, take); !saved) {
    logging::warn(kTarget, "voice lab: history not saved: {}", saved.error());
    return answer("failed");
  }
  // Sent only once the take is in the list, so a failed generation reports no seconds.
  if (audio->seconds > 0 && deps.emitter) read_aloud::emit_read_aloud_seconds(*deps.emitter, audio->seconds);
  logging::info(kTarget, "voice lab: made a {}s {} take", take.seconds, ext);
  return take;
}

}  // namespace orvalo::voice_lab
