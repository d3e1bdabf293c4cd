// The ONNX Runtime session builder of the voice-activity model, and owners for its handles.
//
//   auto session = create_session(path);          // VadError (kind Ort) on failure
//   auto io = describe_session(session->get());   // declared inputs and outputs
//
// Sessions run with graph optimisation level 3 (ORT_ENABLE_LAYOUT), one intra-op and one
// inter-op thread, on ONNX Runtime's default CPU provider. The process-wide environment is
// created on first use (ONNX Runtime keeps a single one per process and shares it). Every handle
// is a unique_ptr with the matching Release call. A session is used by one thread at a time.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "voice_activity/src/error.h"

namespace orvalo::voice_activity {

const OrtApi& ort_api();

struct SessionDeleter { void operator()(OrtSession* s) const { if (s) ort_api().ReleaseSession(s); } };
struct SessionOptionsDeleter { void operator()(OrtSessionOptions* o) const { if (o) ort_api().ReleaseSessionOptions(o); } };
struct ValueDeleter { void operator()(OrtValue* v) const { if (v) ort_api().ReleaseValue(v); } };
struct MemoryInfoDeleter { void operator()(OrtMemoryInfo* m) const { if (m) ort_api().ReleaseMemoryInfo(m); } };
struct TypeInfoDeleter { void operator()(OrtTypeInfo* t) const { if (t) ort_api().ReleaseTypeInfo(t); } };
struct TensorInfoDeleter { void operator()(OrtTensorTypeAndShapeInfo* t) const { if (t) ort_api().ReleaseTensorTypeAndShapeInfo(t); } };
using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;
using SessionOptionsPtr = std::unique_ptr<OrtSessionOptions, SessionOptionsDeleter>;
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, TypeInfoDeleter>;
using TensorInfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, TensorInfoDeleter>;

// Turns a status into a VadError (kind Ort, ONNX Runtime's message) and releases it; success
// for null.
std::expected<void, VadError> check(OrtStatus* status);

// The session of the model at `path`. A missing file fails with "File at `{}` does not exist"
// before any session is created; any other failure carries ONNX Runtime's message.
std::expected<SessionPtr, VadError> create_session(const std::filesystem::path& path);

// CPU memory description for tensors over caller memory.
std::expected<MemoryInfoPtr, VadError> cpu_memory_info();

// One declared input or output of a session. Dimensions that are not fixed read -1.
struct TensorDecl {
  std::string name;
  bool is_tensor = false;
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;
};
struct SessionIo {
  std::vector<TensorDecl> inputs;
  std::vector<TensorDecl> outputs;
};
// The declared inputs and outputs of `session`, in the model's order.
std::expected<SessionIo, VadError> describe_session(const OrtSession* session);

}  // namespace orvalo::voice_activity
