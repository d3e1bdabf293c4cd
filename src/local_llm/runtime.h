// Where the on-device model server's program lives: first the runtime folder "resources/llama"
// inside the application's resource folder ($ORVALO_RESOURCE_DIR when set, else the folder above
// the executable's bin/), where a package or a developer puts a llama-server build; else a
// `llama-server` on PATH (distributions package llama.cpp), taken only when `llama-server
// --version` answers llama.cpp's version line within its deadline. Safe from any thread; reads
// the environment at each call.
//
//   auto program = local_llm::server_program();   // resource copy, else PATH (version checked)
//   if (program) LocalLlmServer::start(program->folder(), model, projector);
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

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

// How a llama-server found on PATH is asked for its version.
struct VersionCheck {
  std::chrono::milliseconds limit{5000};  // killed (with what it started) after this
  std::size_t max_output = 64 * 1024;     // killed when it prints more than this
};

// Whether `text` (what `llama-server --version` printed) holds llama.cpp's version line,
// "version: <build number> (<commit>)", on a line of its own.
bool looks_like_llama_version(std::string_view text);

// The first `llama-server` in the folders of `path_value` (PATH's form: absolute folders separated
// by ":"; empty and relative entries are skipped) that is an executable regular file, exits 0 and
// prints llama.cpp's version line for `--version`. A refused candidate is logged with the reason
// and the next one is tried. An answer is remembered for the same file (path, size, change time).
std::optional<std::filesystem::path> server_on_path(std::string_view path_value, const VersionCheck& check = {});

// The program the model server runs.
struct ServerProgram {
  std::filesystem::path path;  // <folder>/llama-server
  bool on_path = false;        // found on PATH, not in the resource folder
  std::filesystem::path folder() const { return path.parent_path(); }
};

// The runtime folder's llama-server when it is a regular file; else server_on_path($PATH); else
// the runtime folder's error (runtime_dir()), or "llama-server missing at <runtime>/llama-server"
// when the folder exists, with "no llama-server on PATH answered as llama.cpp" as the cause.
std::expected<ServerProgram, Error> server_program(const VersionCheck& check = {});

}  // namespace orvalo::local_llm
