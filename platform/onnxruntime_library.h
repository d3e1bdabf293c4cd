// ONNX Runtime, opened when the first model session is made rather than linked in: a process
// that runs no model never maps it.
//
//   auto ort = platform::onnxruntime_library();   // loads once; later calls give the same answer
//   if (!ort) return fail(ort.error());           // "ONNX Runtime could not be loaded: ..."
//   const OrtApi& api = *(*ort)->api;
//
// Safe from any thread.
#pragma once

#include <onnxruntime_c_api.h>

#include <expected>
#include <string>

namespace orvalo::platform {

inline constexpr const char* kOnnxRuntimeLibraryFile = "libonnxruntime.so.1";

// The C API version asked of the library: the version of the runtime we ship (1.27), which the
// headers (of a later release, ORT_API_VERSION) declare as the first part of their table. A
// function added to the API after this version must not be called through the table.
inline constexpr uint32_t kOrtApiVersion = 27;
static_assert(kOrtApiVersion <= ORT_API_VERSION, "the headers are older than the API version asked for");

struct OnnxRuntimeLibrary {
  const OrtApi* api = nullptr;  // of version kOrtApiVersion
  // The CPU execution provider's registration (cpu_provider_factory.h).
  OrtStatus*(ORT_API_CALL* append_cpu_provider)(OrtSessionOptions* options, int use_arena) = nullptr;
};

// Opens `file`, resolves its entry points and asks for API version kOrtApiVersion; fails with
// "ONNX Runtime could not be loaded: " and the reason. Not cached.
std::expected<OnnxRuntimeLibrary, std::string> open_onnxruntime_library(const std::string& file);

// open_onnxruntime_library(kOnnxRuntimeLibraryFile) once for the process.
std::expected<const OnnxRuntimeLibrary*, std::string> onnxruntime_library();

}  // namespace orvalo::platform
