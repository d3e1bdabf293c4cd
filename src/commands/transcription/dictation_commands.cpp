/*
 * Lets the interface steer the speech model, press the dictation button and ask about a leftover
 * recording. Each body is a short step into a manager, the settings or the recovery module. A
 * failed settings save and an absent coordinator are only logged, so the interface gets no error
 * for either.
 */
#include "commands/transcription/dictation_commands.h"

#include <sys/stat.h>

#include "commands/transcription/types.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "recovery/recovery.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using managers::transcription::TranscriptionManager;
constexpr std::string_view kTarget = "orvalo_app_lib::commands::transcription";

void set_model_unload_timeout(settings::ModelUnloadTimeout timeout) {
  auto saved = settings::update_settings([&](settings::AppSettings& s) { s.model_unload_timeout = timeout; });
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

std::expected<transcription::ModelLoadStatus, std::string> get_model_load_status(State<TranscriptionManager> manager) {
  const bool loaded = manager->is_model_loaded();
  return transcription::ModelLoadStatus{loaded, manager->get_current_model()};
}

std::expected<void, std::string> unload_model_manually(State<TranscriptionManager> manager) {
  manager->unload_model();
  return {};
}

void trigger_transcription_input(CommandContext& ctx, bool is_pressed) {
  // Looked up on each press, so a press without a coordinator in the state map is logged and
  // dropped.
  if (auto coordinator = ctx.state.try_get<managers::coordinator::TranscriptionCoordinator>())
    coordinator->send_input("transcribe", "ui_button", is_pressed, true);
  else
    logging::warn(kTarget, "TranscriptionCoordinator not initialized");
}

std::optional<recovery::RecoveryInfo> get_recovery_info() {
  auto path = recovery::recovery_wav_path();
  if (!path) return std::nullopt;
  return recovery_info_at(*path);
}

void discard_recovery() {
  logging::info(kTarget, "User discarded recovery recording");
  recovery::clear_recovery_wav();
}

}  // namespace

std::optional<recovery::RecoveryInfo> recovery_info_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  recovery::RecoveryInfo info;
  // After the 44 bytes of a plain WAV header come 2-byte samples, 16000 a second: 64,044 bytes
  // give 64,000 / 2 / 16000 = 2 seconds. The size test must come first, because size is unsigned
  // and size - 44 would wrap to a huge number for a shorter file.
  info.duration_secs = size < 44 ? 0.0f : static_cast<float>(static_cast<double>(size - 44) / 2.0 / 16000.0);
  // Seconds and nanoseconds join into fractional milliseconds: 5 s and 250,000,000 ns give 5250. A
  // time before 1970 becomes 0.
  const double ms = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
  info.saved_at_ms = ms > 0 ? ms : 0;
  // The limit is inclusive: 32,044 bytes make exactly 1 second and are kept, two bytes fewer are
  // not.
  if (info.duration_secs < 1.0f) return std::nullopt;
  return info;
}

void register_dictation_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::set_model_unload_timeout>(&set_model_unload_timeout);
  bodies.bind<CommandId::get_model_load_status>(&get_model_load_status);
  bodies.bind<CommandId::unload_model_manually>(&unload_model_manually);
  bodies.bind<CommandId::trigger_transcription_input>(&trigger_transcription_input);
  bodies.bind<CommandId::get_recovery_info>(&get_recovery_info);
  bodies.bind<CommandId::discard_recovery>(&discard_recovery);
}

}  // namespace orvalo::commands
