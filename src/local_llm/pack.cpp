/*
 * Works out where the pack's files belong, whether they are there and whether the computer has
 * enough memory. The path functions pass on model_dir's error, while the installed checks turn it
 * into false. Nothing is cached, so a file that has just arrived counts at the next call.
 */
#include "local_llm/pack.h"

#include <unistd.h>

#include <fmt/format.h>

#include "settings/store.h"

namespace orvalo::local_llm {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> model_dir() {
  auto base = settings::app_data_dir();
  if (!base) return std::unexpected("no app data dir: " + base.error());
  return *base / "models" / "gemma";
}

std::expected<fs::path, std::string> model_path() {
  auto dir = model_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kModelFileName;
}

std::expected<fs::path, std::string> projector_path() {
  auto dir = model_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kProjectorFileName;
}

bool vision_installed() {
  auto path = projector_path();
  if (!path) return false;
  // The error_code overload does not throw: a missing or unreachable file simply reads as not
  // installed.
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

bool pack_installed() {
  auto path = model_path();
  if (!path) return false;
  std::error_code ec;
  return fs::is_regular_file(*path, ec);
}

std::optional<std::string> memory_check_for(long pages, long page_size) {
  // sysconf answers -1 on failure, so an unknown memory size lets the model through.
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // 128-bit product: a page count near LONG_MAX times a large page must not wrap below the gate.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
  if (bytes >= kMemoryThresholdBytes) return std::nullopt;
  // The value is below the threshold here, so it fits 64 bits. For example, 2097152 pages of 4096
  // bytes are 8589934592 bytes, shown as 8 GB.
  const double gib = static_cast<double>(static_cast<std::uint64_t>(bytes)) / static_cast<double>(1ull << 30);
  return fmt::format(
      "On-device intelligence needs about 16 GB of memory, and this computer has {:.0f} GB. Cloud Mode can "
      "still polish your dictation.",
      gib);
}

std::optional<std::string> memory_check() { return memory_check_for(::sysconf(_SC_PHYS_PAGES), ::sysconf(_SC_PAGESIZE)); }

}  // namespace orvalo::local_llm
