#include "platform/onnxruntime_library.h"

#include "platform/shared_library.h"

namespace orvalo::platform {

std::expected<OnnxRuntimeLibrary, std::string> open_onnxruntime_library(const std::string& file) {
  const std::string prefix = "ONNX Runtime could not be loaded: ";
  auto lib = SharedLibrary::open(file);
  if (!lib) return std::unexpected(prefix + lib.error());
  using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
  auto base = lib->symbol<GetApiBase>("OrtGetApiBase");
  if (!base) return std::unexpected(prefix + base.error());
  OnnxRuntimeLibrary out;
  auto cpu = lib->symbol<decltype(out.append_cpu_provider)>("OrtSessionOptionsAppendExecutionProvider_CPU");
  if (!cpu) return std::unexpected(prefix + cpu.error());
  out.append_cpu_provider = *cpu;
  const OrtApiBase* api_base = (*base)();
  out.api = api_base ? api_base->GetApi(kOrtApiVersion) : nullptr;
  if (!out.api) {
    return std::unexpected(prefix + file + " (version " + (api_base ? api_base->GetVersionString() : "unknown") +
                           ") does not offer API version " + std::to_string(kOrtApiVersion));
  }
  return out;
}

std::expected<const OnnxRuntimeLibrary*, std::string> onnxruntime_library() {
  static const std::expected<OnnxRuntimeLibrary, std::string> loaded = open_onnxruntime_library(kOnnxRuntimeLibraryFile);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace orvalo::platform
