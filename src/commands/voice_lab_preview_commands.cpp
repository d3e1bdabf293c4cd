/*
 * Starts a voice preview in the background and answers the page before it has ended, or stops the
 * current one. A start request is checked, then the preview is reserved, and only then does a task
 * go off with the stop handle, the page's channel and its dependencies. Both commands reach the
 * same VoiceLabPreviews object through the command state, which is what lets a stop find a running
 * preview.
 */
#include "commands/voice_lab_preview_commands.h"

#include <thread>

#include "commands/dispatch/dispatcher.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "tts/playback.h"
#include "voice_lab/previews.h"

namespace orvalo::commands {

std::expected<void, std::string> voice_lab_preview(CommandContext& ctx, const std::string& voice,
                                                   const std::string& language,
                                                   PageChannel<voice_lab::VoiceLabPreviewEvent> events) {
  auto id = voice_lab::voice_lab_preview_id(voice, language);
  if (!id) return std::unexpected(std::string("bad_request"));
  auto previews = ctx.state.try_get<voice_lab::VoiceLabPreviews>();
  if (!previews) return std::unexpected(std::string("unavailable"));
  // Reserved after both checks, so a refused request leaves the preview before it alone.
  auto stop = previews->reserve();

  std::shared_ptr<shell::Emitter> emitter;
  if (auto handle = ctx.state.try_get<shell::AppHandle>(); handle && handle->app) emitter = handle->app->shared_emitter();
  auto channel = shell::window_channel(std::move(emitter), ctx.window_label, events.ref);

  voice_lab::PreviewDeps deps;
  deps.previews = previews;
  if (auto audio = ctx.state.try_get<tts::SpeechAudioSystem>()) deps.audio = audio->audio;
  // Held weakly: the task carries a copy of deps, and a strong pointer there would let a queued
  // task keep the runtime alive. Once the runtime is gone, the work gets a thread of its own.
  std::weak_ptr<runtime::Runtime> rt = ctx.state.try_get<runtime::Runtime>();
  deps.spawn_blocking = [rt](std::function<void()> task) {
    if (auto runtime = rt.lock()) runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
  };
  // Captures by value, since this function returns while the task may still be running.
  auto task = [deps, id = *id, stop, channel] { voice_lab::run_voice_lab_preview(deps, id, stop, channel); };
  deps.spawn_blocking(std::move(task));
  return {};
}

void voice_lab_stop_preview(CommandContext& ctx) {
  if (auto previews = ctx.state.try_get<voice_lab::VoiceLabPreviews>()) voice_lab::stop_voice_lab_preview(*previews);
}

void register_voice_lab_preview_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::voice_lab_preview>(&voice_lab_preview);
  bodies.bind<CommandId::voice_lab_stop_preview>(&voice_lab_stop_preview);
}

}  // namespace orvalo::commands
