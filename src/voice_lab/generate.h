// Making a Voice Lab take: the request is checked, the script synthesised with the cloud
// narration voices, the audio written into the Voice Lab folder and the take put at the head of
// the kept takes.
//
//   auto take = voice_lab::voice_lab_generate(request, voice_lab::default_generate_deps(emitter));
//   // a VoiceLabTake, or one of "on_device", "signed_out", "empty", "too_long", "bad_request",
//   // "unavailable", "failed"
//
// The checks run in a fixed order and the first failure answers; nothing is sent before the
// script, tone, speed and format have passed. The file is always written before the list
// changes, so a listed take has its file. Blocks for the synthesis; run it on the blocking pool.
// Several generations may run at once: take ids come from one process-wide counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "narration/catalog.h"
#include "narration/synthesis.h"
#include "voice_lab/types.h"

namespace orvalo::core {
class Clock;
}
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::voice_lab {

inline constexpr std::size_t kMaxScriptCharacters = 5000;

// The counter of take ids: starts at 0 with the process and only grows.
inline std::atomic<std::uint32_t> TAKE_COUNTER{0};

struct GenerateDeps {
  std::function<bool()> cloud_mode;        // null: tts::is_read_aloud_cloud_mode()
  std::function<bool()> signed_in;         // null: a stored sign-in session exists
  narration::CatalogDeps catalog;          // where the narration catalogue comes from
  narration::ChunkRequest request_chunk;   // null: tts::synthesize_cloud
  std::function<std::expected<std::filesystem::path, std::string>()> folder;  // null: voice_lab_dir()
  const core::Clock* clock = nullptr;      // the take's time; null: the system clock
  shell::Emitter* emitter = nullptr;       // "orvalo-read-aloud-seconds"; null: not sent
};

// Valid: 24000, 44100 or 48000 Hz, and kbps 128, 192 or 320 for MP3 and none for WAV and FLAC.
// Otherwise the offending key, "sample_rate" or "kbps".
std::expected<void, std::string> validate_export_format(const narration::ExportFormat& format);

// The whole generation (see the header comment).
std::expected<VoiceLabTake, std::string> voice_lab_generate(const VoiceLabRequest& request,
                                                            const GenerateDeps& deps = {});

// The checks of a generation, in their order, up to the voice and language the catalogue gives:
// the job to synthesise, or "on_device", "signed_out", "empty", "too_long", "bad_request",
// "unavailable". Narration into a file of the user's choosing shares them.
std::expected<narration::NarrationRequest, std::string> prepare_voice_lab_job(const VoiceLabRequest& request,
                                                                              const GenerateDeps& deps = {});

// How far a synthesis has come: chunks answered (in any order) of all the script's chunks.
using ChunkProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// The synthesis of a prepared job with the short answers: "signed_out", "unavailable", "failed"
// (logged as "voice lab: take failed: <message>"), or "cancelled" once `cancel` was raised.
// `progress` is called once with 0 before the first request and after every chunk's answer.
std::expected<narration::NarrationAudio, std::string> synthesize_voice_lab_job(
    const narration::NarrationRequest& job, const GenerateDeps& deps = {}, const ChunkProgress& progress = {},
    const std::optional<core::CancelToken>& cancel = {});

}  // namespace orvalo::voice_lab
