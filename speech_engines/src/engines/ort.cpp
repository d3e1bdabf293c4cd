/*
 * Wraps the ONNX Runtime C API in owning types and Result values. Session::open loads the library,
 * creates a session and records the names and types of its inputs and outputs; Session::run then
 * takes an Inputs list and returns Outputs that are looked up by name. borrow_raw() and shape_of()
 * are the low-level steps for putting caller memory into a tensor and for reading one back. The
 * environment, the default allocator and the CPU memory description are created on first use and
 * shared by all sessions.
 */
#include "speech_engines/src/engines/ort.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "platform/onnxruntime_library.h"

namespace orvalo::speech_engines::ort {

// Valid once Session::open has found the library loaded (every other use follows a session).
const OrtApi& api() { return *(*platform::onnxruntime_library())->api; }

// The static is initialised once, even when several threads open their first session together.
// Creating it calls api(), so the library must have been found before.
OrtEnv* env() {
  static OrtEnv* e = [] {
    OrtEnv* created = nullptr;
    OrtStatus* status = api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "orvalo", &created);
    if (status != nullptr) api().ReleaseStatus(status);
    return created;  // kept for the life of the process
  }();
  return e;
}

// Takes ownership of the status and turns it into a failure; null means success. The code and
// message are copied before the release because the message text belongs to the status. A status
// passed here must not be used again.
Result<void> check(OrtStatus* status) {
  if (status == nullptr) return {};
  OrtFailure failure{api().GetErrorCode(status), api().GetErrorMessage(status)};
  api().ReleaseStatus(status);
  return std::unexpected(std::move(failure));
}

namespace {

// The runtime owns this allocator, so it is not released. It serves the names that describe()
// requests and that take_name() frees.
OrtAllocator* default_allocator() {
  static OrtAllocator* allocator = [] {
    OrtAllocator* a = nullptr;
    OrtStatus* s = api().GetAllocatorWithDefaultOptions(&a);
    if (s) api().ReleaseStatus(s);
    return a;
  }();
  return allocator;
}

const OrtMemoryInfo* cpu_memory() {
  static OrtMemoryInfo* info = [] {
    OrtMemoryInfo* m = nullptr;
    OrtStatus* s = api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &m);
    if (s) api().ReleaseStatus(s);
    return m;
  }();
  return info;
}

// Copies a name the runtime allocated and gives the memory back to the allocator it came from;
// plain free or delete would not match. Null becomes an empty string.
std::string take_name(char* name) {
  std::string out = name ? name : "";
  if (name) (void)default_allocator()->Free(default_allocator(), name);
  return out;
}

const char* element_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "Float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "Float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "Float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "Int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "Uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "Int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "Int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "Int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "Bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
    default: return "Other";
  }
}

// Reads the name of one input or output and, for tensors, its element type, dimensions and
// symbolic dimension names. The first failing call ends it.
Result<InputInfo> describe(OrtSession* session, size_t index, bool output) {
  InputInfo info;
  char* name = nullptr;
  auto name_status = output ? api().SessionGetOutputName(session, index, default_allocator(), &name)
                            : api().SessionGetInputName(session, index, default_allocator(), &name);
  if (auto r = check(name_status); !r) return std::unexpected(r.error());
  info.name = take_name(name);
  OrtTypeInfo* raw = nullptr;
  auto type_status = output ? api().SessionGetOutputTypeInfo(session, index, &raw)
                            : api().SessionGetInputTypeInfo(session, index, &raw);
  if (auto r = check(type_status); !r) return std::unexpected(r.error());
  // Owns the type info until the function returns. The tensor info obtained from it below is only
  // a view into it and needs no release of its own, but must not outlive it.
  TypeInfoPtr type(raw);
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (auto r = check(api().CastTypeInfoToTensorInfo(type.get(), &tensor)); !r) return std::unexpected(r.error());
  // Sequences, maps and other non-tensor types give null here; such an entry is returned with its
  // name and without a shape.
  if (tensor == nullptr) return info;
  info.is_tensor = true;
  if (auto r = check(api().GetTensorElementType(tensor, &info.element)); !r) return std::unexpected(r.error());
  size_t dims = 0;
  if (auto r = check(api().GetDimensionsCount(tensor, &dims)); !r) return std::unexpected(r.error());
  info.shape.resize(dims);
  if (auto r = check(api().GetDimensions(tensor, info.shape.data(), dims)); !r) return std::unexpected(r.error());
  std::vector<const char*> symbols(dims, nullptr);
  if (auto r = check(api().GetSymbolicDimensions(tensor, symbols.data(), dims)); !r) return std::unexpected(r.error());
  // Copied into strings because the pointers end with the type info. Dimensions without a name get
  // an empty string, so symbols and shape have the same length.
  for (const char* s : symbols) info.symbols.emplace_back(s ? s : "");
  return info;
}

}  // namespace

std::string format_shape(std::span<const int64_t> shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// A float input with a fixed first and a free second dimension reads: Tensor { ty: Float32, shape:
// [1, -1], dimension_symbols: ["", "n"] }.
std::string InputInfo::describe() const {
  if (!is_tensor) return "NonTensor";
  std::vector<std::string> quoted;
  for (const auto& s : symbols) quoted.push_back(fmt::format("\"{}\"", s));
  return fmt::format("Tensor {{ ty: {}, shape: {}, dimension_symbols: [{}] }}", element_name(element),
                     format_shape(shape), fmt::join(quoted, ", "));
}

// Stores the name pointer without copying the text, so it must stay valid until the run; string
// literals do. The raw pointer is taken before the move, which leaves `value` empty.
void Inputs::add(const char* name, ValuePtr value) {
  names_.push_back(name);
  raw_.push_back(value.get());
  values_.push_back(std::move(value));
}

Outputs::Outputs(const std::vector<std::string>* names, std::vector<ValuePtr> values)
    : names_(names), values_(std::move(values)) {}

// Values are in the order of the session's output names, so the index found in one list serves the
// other. The names belong to the session, which must therefore outlive its Outputs.
const OrtValue* Outputs::find(std::string_view name) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return values_[i].get();
  return nullptr;
}

Result<Session> Session::open(const std::filesystem::path& path, const SessionConfig& config) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return std::unexpected(OrtFailure{ORT_NO_SUCHFILE, fmt::format("File at `{}` does not exist", path.string())});
  // This has to succeed before the first api() call, which dereferences the library without
  // checking.
  const auto runtime = platform::onnxruntime_library();
  if (!runtime) return std::unexpected(OrtFailure{ORT_FAIL, runtime.error()});
  OrtSessionOptions* raw_options = nullptr;
  if (auto r = check(api().CreateSessionOptions(&raw_options)); !r) return std::unexpected(r.error());
  OptionsPtr options(raw_options);
  if (auto r = check(api().SetSessionGraphOptimizationLevel(options.get(), config.optimization)); !r)
    return std::unexpected(r.error());
  (void)check((*runtime)->append_cpu_provider(options.get(), 0));  // failure ignored
  if (auto r = check(api().DisableCpuMemArena(options.get())); !r) return std::unexpected(r.error());
  if (config.parallel) {
    if (auto r = check(api().SetSessionExecutionMode(options.get(), ORT_PARALLEL)); !r) return std::unexpected(r.error());
  }
  // With 0 the option is left alone and the runtime picks the thread count itself.
  if (config.intra_op_threads > 0) {
    if (auto r = check(api().SetIntraOpNumThreads(options.get(), config.intra_op_threads)); !r)
      return std::unexpected(r.error());
  }
  OrtSession* raw_session = nullptr;
  if (auto r = check(api().CreateSession(env(), path.c_str(), options.get(), &raw_session)); !r) {
    auto failure = r.error();
    // The path is added only when the runtime's message lacks it, so it is not named twice.
    if (failure.message.find(path.string()) == std::string::npos)
      failure.message = fmt::format("Load model from {} failed: {}", path.string(), failure.message);
    return std::unexpected(std::move(failure));
  }
  Session session;
  session.session_.reset(raw_session);
  size_t count = 0;
  if (auto r = check(api().SessionGetInputCount(raw_session, &count)); !r) return std::unexpected(r.error());
  for (size_t i = 0; i < count; ++i) {
    auto info = describe(raw_session, i, false);
    if (!info) return std::unexpected(info.error());
    session.inputs_.push_back(std::move(*info));
  }
  if (auto r = check(api().SessionGetOutputCount(raw_session, &count)); !r) return std::unexpected(r.error());
  for (size_t i = 0; i < count; ++i) {
    auto info = describe(raw_session, i, true);
    if (!info) return std::unexpected(info.error());
    session.outputs_.push_back(info->name);
    session.output_infos_.push_back(std::move(*info));
  }
  // Done only when outputs_ is complete: growing the vector can relocate its strings and
  // invalidate earlier c_str() pointers. Moving the session keeps them valid, since the vector's
  // storage moves along.
  for (const auto& n : session.outputs_) session.output_cnames_.push_back(n.c_str());
  return session;
}

// The pointer refers to the session's own list and is valid only as long as that is; an unknown
// name gives null.
const InputInfo* Session::input(std::string_view name) const {
  for (const auto& i : inputs_)
    if (i.name == name) return &i;
  return nullptr;
}

Result<Outputs> Session::run(const Inputs& inputs) const {
  const auto& in_names = inputs.names();
  const auto& in_values = inputs.values();
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> raw(output_cnames_.size(), nullptr);
  auto status = check(api().Run(session_.get(), nullptr, in_names.data(), in_values.data(), in_values.size(),
                                output_cnames_.data(), output_cnames_.size(), raw.data()));
  std::vector<ValuePtr> owned;
  owned.reserve(raw.size());
  // Ownership is taken before the status is looked at, so outputs that exist after a failed run
  // are released too.
  for (OrtValue* v : raw) owned.emplace_back(v);
  if (!status) return std::unexpected(status.error());
  return Outputs(&outputs_, std::move(owned));
}

// The tensor refers to `data` and does not copy it. The buffer must stay alive and unmoved while
// the value is in use, and releasing the value does not free it.
Result<ValuePtr> borrow_raw(void* data, size_t bytes, std::span<const int64_t> shape, ONNXTensorElementDataType type) {
  static float empty_placeholder = 0.0f;  // a zero-element tensor still needs a valid address
  if (data == nullptr) data = &empty_placeholder;
  OrtValue* value = nullptr;
  if (auto r = check(api().CreateTensorWithDataAsOrtValue(cpu_memory(), data, bytes, shape.data(), shape.size(), type, &value)); !r)
    return std::unexpected(r.error());
  return ValuePtr(value);
}

// Checks that the value is a tensor of the expected element type, then hands out its shape,
// element count and data pointer. The pointer belongs to the value and is valid only while that
// lives.
Result<std::vector<int64_t>> shape_of(const OrtValue* value, ONNXTensorElementDataType expected, const void** data, size_t* count) {
  if (value == nullptr) return std::unexpected(OrtFailure{ORT_INVALID_ARGUMENT, "missing value"});
  int is_tensor = 0;
  if (auto r = check(api().IsTensor(value, &is_tensor)); !r) return std::unexpected(r.error());
  if (!is_tensor) return std::unexpected(OrtFailure{ORT_INVALID_ARGUMENT, "value is not a tensor"});
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto r = check(api().GetTensorTypeAndShape(value, &info)); !r) return std::unexpected(r.error());
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> owned(
      info, [](OrtTensorTypeAndShapeInfo* p) { api().ReleaseTensorTypeAndShapeInfo(p); });
  ONNXTensorElementDataType type{};
  if (auto r = check(api().GetTensorElementType(info, &type)); !r) return std::unexpected(r.error());
  // Checked before any data is exposed, because the caller will read the raw pointer as the
  // expected type.
  if (type != expected)
    return std::unexpected(OrtFailure{ORT_INVALID_ARGUMENT,
                                      fmt::format("tensor element type {} where {} was expected", element_name(type),
                                                  element_name(expected))});
  size_t dims = 0;
  if (auto r = check(api().GetDimensionsCount(info, &dims)); !r) return std::unexpected(r.error());
  std::vector<int64_t> shape(dims);
  if (auto r = check(api().GetDimensions(info, shape.data(), dims)); !r) return std::unexpected(r.error());
  if (auto r = check(api().GetTensorShapeElementCount(info, count)); !r) return std::unexpected(r.error());
  void* p = nullptr;
  // An empty tensor is reported with a null pointer and a count of 0, not as a failure.
  if (*count > 0) {
    if (auto r = check(api().GetTensorMutableData(const_cast<OrtValue*>(value), &p)); !r) return std::unexpected(r.error());
  }
  *data = p;
  return shape;
}

}  // namespace orvalo::speech_engines::ort
