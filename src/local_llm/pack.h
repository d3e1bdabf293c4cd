// The on-device model pack: where it lives on disk, whether it is installed, and the memory gate
// that keeps the model off computers with too little memory. Nothing here creates a folder; the
// download and the pid file writer do. Every function reads the environment (or the operating
// system) at each call and is safe from any thread.
//
//   auto dir = local_llm::model_dir();          // <app data>/models/gemma, or "no app data dir: ..."
//   if (local_llm::pack_installed()) ...        // the model file is a regular file (a link to one counts)
//   if (auto msg = local_llm::memory_check()) show(*msg);   // too little memory: the user-facing text
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalo::local_llm {

inline constexpr const char* kModelFileName = "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf";
inline constexpr const char* kProjectorFileName = "mmproj-gemma-4-E4B-F16.gguf";
// 15 GiB: the least physical memory the on-device model runs with.
inline constexpr std::uint64_t kMemoryThresholdBytes = 16106127360ull;

// The pack folder (the application data folder / "models" / "gemma"), or "no app data dir: {}"
// with the reason the data folder is unknown.
std::expected<std::filesystem::path, std::string> model_dir();

// The model file's path inside the pack folder.
std::expected<std::filesystem::path, std::string> model_path();

// The vision projector's path inside the pack folder.
std::expected<std::filesystem::path, std::string> projector_path();
// True when the projector is a regular file (following links).
bool vision_installed();

// True when the model file is a regular file (following links); false otherwise, also when the
// pack folder cannot be resolved.
bool pack_installed();

// The gate for `pages` physical pages of `page_size` bytes: nothing when either is not positive or
// their product reaches the threshold, else the message naming the memory in whole GiB.
std::optional<std::string> memory_check_for(long pages, long page_size);

// The gate for this computer (sysconf's physical page count and page size).
std::optional<std::string> memory_check();

}  // namespace orvalo::local_llm
