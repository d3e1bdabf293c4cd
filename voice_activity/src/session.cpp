/*
 * Loads a model file into an ONNX Runtime session and reads back what its inputs and outputs look
 * like. Runtime calls return a status that goes through check, which turns a failure into a
 * VadError that the ORVALO_TRY macros pass up to the caller. create_session comes first, because
 * it confirms that the library loaded before ort_api dereferences it. Raw handles move into owning
 * pointers right after creation, so an early return still releases them.
 */
#include "voice_activity/src/session.h"

#include <system_error>

#include "core/expected.h"
#include "platform/onnxruntime_library.h"

namespace orvalo::voice_activity {

namespace {

struct EnvDeleter { void operator()(OrtEnv* e) const { if (e) ort_api().ReleaseEnv(e); } };
using EnvPtr = std::unique_ptr<OrtEnv, EnvDeleter>;

// The environment lives for the rest of the process once created.
std::expected<OrtEnv*, VadError> environment() {
  // The static keeps the first outcome, failure included: if CreateEnv fails once, later calls
  // return that same error without trying again.
  static const auto env = []() -> std::expected<EnvPtr, VadError> {
    OrtEnv* raw = nullptr;
    ORVALO_TRY_VOID(check(ort_api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "voice_activity", &raw)));
    return EnvPtr(raw);
  }();
  if (!env) return std::unexpected(env.error());
  return env->get();
}

// Owns a name the runtime allocated and gives it back to the same allocator. text stays null when
// the name call fails, and then nothing is freed.
struct AllocatedName {
  OrtAllocator* allocator = nullptr;
  char* text = nullptr;
  ~AllocatedName() { if (text) (void)allocator->Free(allocator, text); }
};

std::expected<TensorDecl, VadError> describe(const OrtTypeInfo* info, std::string name) {
  const OrtApi& api = ort_api();
  TensorDecl decl;
  decl.name = std::move(name);
  ONNXType type = ONNX_TYPE_UNKNOWN;
  ORVALO_TRY_VOID(check(api.GetOnnxTypeFromTypeInfo(info, &type)));
  // A non-tensor value is not an error: it comes back with its name, and is_tensor, element and
  // shape stay at their defaults.
  if (type != ONNX_TYPE_TENSOR) return decl;
  // Borrowed from info, so it is not released here and must not outlive it.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  ORVALO_TRY_VOID(check(api.CastTypeInfoToTensorInfo(info, &tensor)));
  decl.is_tensor = true;
  size_t rank = 0;
  ORVALO_TRY_VOID(check(api.GetTensorElementType(tensor, &decl.element)));
  ORVALO_TRY_VOID(check(api.GetDimensionsCount(tensor, &rank)));
  // GetDimensions fills a buffer the caller has sized: rank 3 needs three entries, while a scalar
  // has rank 0 and leaves the shape empty.
  decl.shape.resize(rank);
  ORVALO_TRY_VOID(check(api.GetDimensions(tensor, decl.shape.data(), rank)));
  return decl;
}

}  // namespace

// Valid once create_session has found the library loaded (every other use follows a session).
const OrtApi& ort_api() { return *(*platform::onnxruntime_library())->api; }

// Takes ownership of status; null means success. The message belongs to the status, so it is
// copied into the error before the release.
std::expected<void, VadError> check(OrtStatus* status) {
  if (status == nullptr) return {};
  VadError error{VadErrorKind::Ort, ort_api().GetErrorMessage(status)};
  ort_api().ReleaseStatus(status);
  return std::unexpected(std::move(error));
}

std::expected<SessionPtr, VadError> create_session(const std::filesystem::path& path) {
  if (auto runtime = platform::onnxruntime_library(); !runtime) return std::unexpected(VadError{VadErrorKind::Ort, runtime.error()});
  const OrtApi& api = ort_api();
  OrtEnv* env = ORVALO_TRY(environment());

  OrtSessionOptions* raw_options = nullptr;
  ORVALO_TRY_VOID(check(api.CreateSessionOptions(&raw_options)));
  SessionOptionsPtr options(raw_options);
  ORVALO_TRY_VOID(check(api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_LAYOUT)));
  ORVALO_TRY_VOID(check(api.SetIntraOpNumThreads(options.get(), 1)));
  ORVALO_TRY_VOID(check(api.SetInterOpNumThreads(options.get(), 1)));

  std::error_code ec;
  // With the error_code overload, a path that cannot be examined also gives false instead of
  // throwing, and is reported as missing.
  if (!std::filesystem::exists(path, ec)) return std::unexpected(VadError{VadErrorKind::Ort, texts::file_missing(path)});

  OrtSession* raw_session = nullptr;
  ORVALO_TRY_VOID(check(api.CreateSession(env, path.c_str(), options.get(), &raw_session)));
  return SessionPtr(raw_session);
}

std::expected<MemoryInfoPtr, VadError> cpu_memory_info() {
  OrtMemoryInfo* raw = nullptr;
  ORVALO_TRY_VOID(check(ort_api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw)));
  return MemoryInfoPtr(raw);
}

std::expected<SessionIo, VadError> describe_session(const OrtSession* session) {
  const OrtApi& api = ort_api();
  OrtAllocator* allocator = nullptr;
  ORVALO_TRY_VOID(check(api.GetAllocatorWithDefaultOptions(&allocator)));
  SessionIo io;
  size_t count = 0;
  ORVALO_TRY_VOID(check(api.SessionGetInputCount(session, &count)));
  for (size_t i = 0; i < count; ++i) {
    AllocatedName name{allocator};
    ORVALO_TRY_VOID(check(api.SessionGetInputName(session, i, allocator, &name.text)));
    OrtTypeInfo* raw = nullptr;
    ORVALO_TRY_VOID(check(api.SessionGetInputTypeInfo(session, i, &raw)));
    TypeInfoPtr info(raw);
    // describe takes the name as a std::string, a copy that outlives name.text, which is freed
    // when this iteration ends.
    io.inputs.push_back(ORVALO_TRY(describe(info.get(), name.text)));
  }
  ORVALO_TRY_VOID(check(api.SessionGetOutputCount(session, &count)));
  for (size_t i = 0; i < count; ++i) {
    AllocatedName name{allocator};
    ORVALO_TRY_VOID(check(api.SessionGetOutputName(session, i, allocator, &name.text)));
    OrtTypeInfo* raw = nullptr;
    ORVALO_TRY_VOID(check(api.SessionGetOutputTypeInfo(session, i, &raw)));
    TypeInfoPtr info(raw);
    io.outputs.push_back(ORVALO_TRY(describe(info.get(), name.text)));
  }
  return io;
}

}  // namespace orvalo::voice_activity
