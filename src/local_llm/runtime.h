// Where the on-device model server's program lives: the runtime folder "resources/llama" inside the
// application's resource folder ($ORVALO_RESOURCE_DIR when set, else the folder above the
// executable's bin/). Nothing is shipped in it on Linux; a developer stages a llama-server build
// there. Safe from any thread; reads the environment at each call.
#pragma once

#include <expected>
#include <filesystem>

#include "local_llm/error.h"

namespace orvalo::local_llm {

inline constexpr const char* kServerName = "llama-server";
inline constexpr const char* kPidFileName = "sidecar.pid";

// The application's resource folder (core::resource_dir), or "no resource dir" with the reason as
// its cause.
std::expected<std::filesystem::path, Error> resource_dir();

// The runtime folder when it is a directory; else "no resource dir", or "on-device intelligence
// runtime missing at <path>." followed by how to stage it. Does not look at llama-server itself.
std::expected<std::filesystem::path, Error> runtime_dir();
// The same for a given resource folder.
std::expected<std::filesystem::path, Error> runtime_dir_in(const std::filesystem::path& resource_dir);

}  // namespace orvalo::local_llm
