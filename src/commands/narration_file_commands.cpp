/*
 * Turns a narration request into an audio file at a path the user picks. narrate_to_file is the
 * bound command: it wires the dialog, the progress channel and the emitter into a
 * NarrationFileDeps, then hands over to narrate_into_chosen_file, which runs the steps in order
 * and stops at the first failure. Keeping the services in that record lets the sequence run
 * without a window or a real dialog.
 */
#include "commands/narration_file_commands.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/strings.h"
#include "logging/log.h"
#include "shell/app.h"
#include "shell/channel.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::voice_lab";

// The switch has no default; the return after it covers a value outside the enumerators, which is
// treated as MP3 here and in filter_name_of alike.
std::string extension_of(narration::AudioContainer container) {
  switch (container) {
    case narration::AudioContainer::Mp3: return "mp3";
    case narration::AudioContainer::Wav: return "wav";
    case narration::AudioContainer::Flac: return "flac";
  }
  return "mp3";
}

std::string filter_name_of(narration::AudioContainer container) {
  switch (container) {
    case narration::AudioContainer::Mp3: return "MP3";
    case narration::AudioContainer::Wav: return "WAV";
    case narration::AudioContainer::Flac: return "FLAC";
  }
  return "MP3";
}

}  // namespace

std::expected<std::optional<std::string>, std::string> narrate_into_chosen_file(const voice_lab::VoiceLabRequest& request,
                                                                                const NarrationFileDeps& deps) {
  auto job = voice_lab::prepare_voice_lab_job(request, deps.generate);
  if (!job) return std::unexpected(job.error());

  const std::string ext = extension_of(request.format.container);
  // For a WAV request the proposed name is "Narration.wav", with a filter labelled "WAV" that
  // holds the bare extension "wav" without a dot.
  auto chosen = deps.choose("Narration." + ext, shell::FileFilter{filter_name_of(request.format.container), {ext}});
  if (!chosen) return std::unexpected(chosen.error());
  // The answer has two layers: the outer one is the dialog's error, the inner one is empty on
  // cancel. A cancel is a success without a path, and no synthesis is started for it.
  if (!*chosen) return std::optional<std::string>();
  const std::filesystem::path path = **chosen;

  voice_lab::ChunkProgress progress;
  // Without a listener, progress stays an empty function; wrapping an empty report would throw on
  // the first call.
  if (deps.progress) {
    progress = [report = deps.progress](std::uint32_t done, std::uint32_t total) { report({done, total}); };
  }
  auto audio = voice_lab::synthesize_voice_lab_job(*job, deps.generate, progress);
  if (!audio) return std::unexpected(audio.error());

  // This is a view of the audio buffer, not a copy, so audio has to live until the write returns.
  const std::string_view bytes(reinterpret_cast<const char*>(audio->audio.data()), audio->audio.size());
  if (auto written = deps.write(path, bytes); !written) {
    // The detailed reason goes to the log only; the caller gets the fixed code.
    logging::warn(kTarget, "voice lab: narration file not written: {}", written.error());
    return std::unexpected(std::string("write_failed"));
  }
  logging::info(kTarget, "voice lab: narrated {:.1f}s of {} into a file", audio->seconds, ext);
  return std::optional<std::string>(core::lossy_utf8(path.string()));
}

std::expected<std::optional<std::string>, std::string> narrate_to_file(CommandContext& ctx,
                                                                       voice_lab::VoiceLabRequest request,
                                                                       PageChannel<voice_lab::NarrationProgress> events,
                                                                       State<shell::SaveDialogs> dialogs) {
  std::shared_ptr<shell::Emitter> emitter;
  // The emitter stays null when there is no application handle or its app is gone.
  if (auto handle = ctx.state.try_get<shell::AppHandle>(); handle && handle->app) emitter = handle->app->shared_emitter();
  auto channel = shell::window_channel(std::move(emitter), ctx.window_label, events.ref);

  NarrationFileDeps deps;
  deps.generate.emitter = ctx.emitter;
  // The references to ctx and dialogs hold because deps is used up before this function returns;
  // the progress callback keeps its own copy of the channel.
  deps.choose = [&ctx, &dialogs](const std::string& name, const shell::FileFilter& filter) {
    return choose_save_path(ctx, *dialogs, name, filter);
  };
  deps.progress = [channel](const voice_lab::NarrationProgress& p) { channel->send(nlohmann::json::parse(core::json::encode(p))); };
  return narrate_into_chosen_file(request, deps);
}

void register_narration_file_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::narrate_to_file>(&narrate_to_file);
}

}  // namespace orvalo::commands
