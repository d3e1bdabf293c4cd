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

struct OnnxRuntimeLibrary {
  const OrtApi* api = nullptr;  // of the version the headers declare
  // The CPU execution provider's registration (cpu_provider_factory.h).
  OrtStatus*(ORT_API_CALL* append_cpu_provider)(OrtSessionOptions* options, int use_arena) = nullptr;
};

// Opens `file`, resolves its entry points and asks for the API version built against; fails with
// "ONNX Runtime could not be loaded: " and the reason. Not cached.
std::expected<OnnxRuntimeLibrary, std::string> open_onnxruntime_library(const std::string& file);

// open_onnxruntime_library(kOnnxRuntimeLibraryFile) once for the process.
std::expected<const OnnxRuntimeLibrary*, std::string> onnxruntime_library();

}  // namespace orvalo::platform
