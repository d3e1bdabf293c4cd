/*
 * Joins the session's chunks into one buffer, asks for a destination, adds the provenance marks
 * and writes the result. An empty session ends before a dialog opens, and marking waits until a
 * path is chosen. The buffer is the command's own copy, so a session that changes while the dialog
 * is open does not alter what is saved.
 */
#include "commands/read_aloud_audio_commands.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "audio_provenance/audio_provenance.h"
#include "commands/file_save/file_save_commands.h"
#include "core/strings.h"
#include "logging/log.h"
#include "read_aloud/session_audio.h"
#include "tts/synthesis.h"

#ifndef ORVALO_VERSION
// Used when the build defines no version; the value is passed on to the provenance marks.
#define ORVALO_VERSION "0.0.0"
#endif

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";

// The kept chunks one after another, in chunk order; empty when there is no session audio.
std::vector<std::uint8_t> joined_session_audio(shell::StateMap& state) {
  std::vector<std::uint8_t> joined;
  auto audio = state.try_get<read_aloud::ReadAloudSessionAudio>();
  if (!audio) return joined;
  std::lock_guard lock(audio->mutex);
  // An empty slot adds nothing and leaves no gap: slots of 3 bytes, empty and 2 bytes join to 5
  // bytes.
  for (const auto& entry : audio->value) {
    if (entry) joined.insert(joined.end(), entry->begin(), entry->end());
  }
  return joined;
}

}  // namespace

std::expected<bool, std::string> save_read_aloud_audio(CommandContext& ctx, std::string source,
                                                       State<shell::SaveDialogs> dialogs) {
  const std::vector<std::uint8_t> audio = joined_session_audio(ctx.state);
  // Covers both a missing session and one whose slots are all empty, since each joins to zero
  // bytes.
  if (audio.empty()) return std::unexpected(std::string("no_audio"));

  const bool wav = audio_provenance::is_wav(audio);
  const std::string file_name = wav ? "orvalo-read-aloud.wav" : "orvalo-read-aloud.mp3";
  const shell::FileFilter filter = wav ? shell::FileFilter{"WAV", {"wav"}} : shell::FileFilter{"MP3", {"mp3"}};
  auto path = choose_save_path(ctx, *dialogs, file_name, filter);
  if (!path) return std::unexpected(path.error());
  // The outer result carries a dialog or path error; an empty inner value is a cancel, which
  // answers false and not an error.
  if (!*path) return false;

  // Read now, not when the session ran: the mark names the voice the user has at saving time.
  const std::string_view label =
      tts::is_read_aloud_cloud_mode() ? audio_provenance::kCloudVoiceLabel : audio_provenance::kOnDeviceVoiceLabel;
  const std::vector<std::uint8_t> marked = audio_provenance::mark_synthetic_speech(audio, label, ORVALO_VERSION);
  const std::string_view bytes(reinterpret_cast<const char*>(marked.data()), marked.size());
  if (auto written = write_file_replacing(**path, bytes); !written)
    return std::unexpected("Failed to save audio: " + written.error());

  // Sizes are unsigned, so both are cast before the subtraction: 900 bytes marked up to 1000 log
  // as 100, and a smaller result would log as a negative number instead of wrapping.
  logging::info(kTarget, "read_aloud: saved {} bytes of session audio (+{} bytes of provenance marking) to {}",
                audio.size(), static_cast<std::int64_t>(marked.size()) - static_cast<std::int64_t>(audio.size()),
                core::lossy_utf8((*path)->string()));
  // The record counts the audio before marking, so its number can differ from the size of the file
  // on disk.
  if (ctx.emitter) {
    ctx.emitter->emit_to("main", "read-aloud-track",
                         {{"event", "read_aloud_audio_saved"}, {"source", source}, {"bytes", audio.size()}});
  }
  return true;
}

void register_read_aloud_audio_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::save_read_aloud_audio>(&save_read_aloud_audio);
}

}  // namespace orvalo::commands
