/*
 * Reports the state of the model pack and deletes its folder, and hands install, cancel, preload
 * and unload on to gemma/. The status is gathered anew on each call from the disk, the runtime and
 * the machine check, so nothing here can go stale. Removal discards and unloads the model before
 * it touches the folder.
 */
#include "commands/gemma_commands.h"

#include <filesystem>

#include "commands/dispatch/dispatcher.h"
#include "gemma/download.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"

namespace orvalo::commands {
namespace {
namespace fs = std::filesystem;
constexpr std::string_view kTarget = "orvalo_app_lib::gemma";

// Answers 0 when the folder or the file cannot be read, so an absent file adds nothing to the sum.
std::uint64_t size_of(const char* name) {
  auto dir = local_llm::model_dir();
  if (!dir) return 0;
  std::error_code ec;
  auto size = fs::file_size(*dir / name, ec);
  return ec ? 0 : size;
}
}  // namespace

GemmaStatus gemma_status() {
  GemmaStatus status;
  status.installed = local_llm::pack_installed();
  const bool vision = local_llm::vision_installed();
  // Counts just what is still to fetch: 4020 + 944 = 4964 with neither part present, 944 when only
  // the projector is missing.
  status.download_size_mb = (status.installed ? 0u : 4020u) + (vision ? 0u : 944u);
  // Bytes are added before the shift, so rounding down happens once: two files of 1.5 MiB give 3,
  // not 2.
  status.disk_size_mb = static_cast<std::uint32_t>(
      (size_of(local_llm::kModelFileName) + size_of(local_llm::kProjectorFileName)) >> 20);
  status.loaded = gemma::is_loaded();
  status.downloading = gemma::download_running();
  status.blocked_reason = gemma::check_machine().value_or("");
  return status;
}

std::expected<void, std::string> gemma_remove() {
  gemma::discard_and_unload(std::chrono::seconds(5));
  auto dir = local_llm::model_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one still counts as present and is
  // removed.
  if (!fs::exists(fs::symlink_status(*dir, ec))) return {};
  fs::remove_all(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  logging::info(kTarget, "gemma: pack removed");
  return {};
}

void register_gemma_commands(CommandBodies& bodies) {
  using Result = std::expected<void, std::string>;
  bodies.bind<CommandId::gemma_status>([]() -> GemmaStatus { return gemma_status(); });
  bodies.bind<CommandId::gemma_install>([](CommandContext& ctx) -> Result { return gemma::install_pack(ctx.emitter); });
  bodies.bind<CommandId::install_vocab_vision>(
      [](CommandContext& ctx) -> Result { return gemma::install_vision(ctx.emitter); });
  bodies.bind<CommandId::gemma_remove>([]() -> Result { return gemma_remove(); });
  bodies.bind<CommandId::gemma_cancel_install>([] { return gemma::cancel_download(); });
  bodies.bind<CommandId::gemma_preload>([] { gemma::preload(); });
  bodies.bind<CommandId::gemma_unload>([] { gemma::unload(); });
}

}  // namespace orvalo::commands
