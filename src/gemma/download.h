// The on-device pack download: the machine gate, one verified file download (progress events,
// SHA-256 check, one rename into place) and the two installs (pack with projector, projector
// alone), which share one process-wide download flag.
//
//   if (auto why = gemma::check_machine()) refuse(*why);
//   auto path = gemma::download_file(emitter, gemma::kPackFile, {"pack", total}, 0);   // blocking
//   auto done = gemma::install_pack(emitter);     // what gemma_install does
//
// The download base address and the expected digests and sizes are configuration: the deployment
// file's "language_model_download_base" and "language_model_files" (cloud_auth::CloudConfig), or
// set_download_config. A file without a digest is never fetched. Downloads block; run them on the
// blocking pool. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "local_llm/pack.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::gemma {

inline constexpr const char* kDownloadProgressEvent = "gemma-download-progress";

enum class PackFileKind { Model, Projector };
struct PackFile {
  PackFileKind kind;
  const char* name;
  std::uint64_t size_mib;    // shown in the log
  std::uint64_t size_bytes;  // used for progress totals
};
inline constexpr PackFile kPackFile{PackFileKind::Model, local_llm::kModelFileName, 4020, 4215695776ull};
inline constexpr PackFile kProjectorFile{PackFileKind::Projector, local_llm::kProjectorFileName, 944, 990372672ull};

struct DownloadJob {
  std::string name;         // "pack" or "vision"
  std::uint64_t total = 0;  // the exact sizes of the files this job fetches
};

struct DownloadConfig {
  std::string base_url;  // the files are fetched from "<base_url>/<file name>"
  std::string model_sha256;
  std::string projector_sha256;
  // The files' exact sizes; a body that grows past one is cut off. 0: not bounded.
  std::uint64_t model_size = 0;
  std::uint64_t projector_size = 0;
};
// The configuration set last, else the one of the process-wide CloudConfig.
DownloadConfig download_config();
void set_download_config(std::optional<DownloadConfig> config);

// Nothing when this computer can run the model; else the memory message, or "On-device
// intelligence isn't available for this kind of computer yet. ..." when no llama-server is found
// (local_llm::server_program: the runtime folder's, else one on PATH).
std::optional<std::string> check_machine();

// The installed file's path: at once when it is already there, else after a verified download.
// Errors: "the on-device model download address is not configured", "{file}: no checksum is
// configured", "{file}: HTTP {status}", "the downloaded {} did not verify (expected {}, got {}) —
// ...", or the network, file-system or rename error's own text.
std::expected<std::filesystem::path, std::string> download_file(shell::Emitter* emitter, const PackFile& file,
                                                                const DownloadJob& job, std::uint64_t offset);

// gemma_install: the gate, the flag, then the missing model file and projector (a projector
// failure only warns).
std::expected<void, std::string> install_pack(shell::Emitter* emitter);
// install_vocab_vision: the gate, the pack, the flag, then the projector.
std::expected<void, std::string> install_vision(shell::Emitter* emitter);
// Whether an install is running (the download flag).
bool download_running();

inline constexpr const char* kDownloadCancelled = "the download was cancelled";
// Stops the running install's download (its ".partial" is deleted and the install answers
// kDownloadCancelled, also while the server sends nothing); true when one was running. Files
// already installed stay.
bool cancel_download();

}  // namespace orvalo::gemma
