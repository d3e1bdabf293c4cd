// A thin owner layer over the ONNX Runtime C API for the speech engines.
//
//   auto session = ort::Session::open(path, {.parallel = true});      // OrtFailure on error
//   float buf[...]; int64_t shape[] = {1, n};
//   ort::Inputs in;  in.add("waveforms", ort::borrow(buf, shape));
//   auto out = session->run(in);                                        // every declared output
//   const OrtValue* v = out->find("features");                          // null when absent
//   auto t = ort::read<float>(v);                                       // shape + data view
//
// The process-wide environment is created on first use and shared by every session (ONNX
// Runtime keeps one per process). Borrowed tensors point at caller memory that must outlive the
// run. Every handle is owned by a unique_ptr with the matching Release call. Sessions are safe to
// run from one thread at a time here (the engines never share one).
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::speech_engines::ort {

const OrtApi& api();
// The process-wide environment (warning level), created on first use.
OrtEnv* env();

struct OrtFailure {
  OrtErrorCode code = ORT_FAIL;
  std::string message;
};
template <typename T>
using Result = std::expected<T, OrtFailure>;

// Converts (and releases) a status; success for null.
Result<void> check(OrtStatus* status);

struct ValueDeleter { void operator()(OrtValue* v) const { if (v) api().ReleaseValue(v); } };
struct SessionDeleter { void operator()(OrtSession* s) const { if (s) api().ReleaseSession(s); } };
struct OptionsDeleter { void operator()(OrtSessionOptions* o) const { if (o) api().ReleaseSessionOptions(o); } };
struct TypeInfoDeleter { void operator()(OrtTypeInfo* t) const { if (t) api().ReleaseTypeInfo(t); } };
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;
using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OptionsDeleter>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, TypeInfoDeleter>;

// A declared input (or output) of a session.
struct InputInfo {
  std::string name;
  bool is_tensor = false;
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;         // -1 for a dimension that is not fixed
  std::vector<std::string> symbols;   // symbolic names, empty where none
  // Debug form for logs: Tensor { ty: Float32, shape: [-1, 2], dimension_symbols: ["B", ""] }
  std::string describe() const;
};

// Options applied to a new session, in this order: optimisation level, the CPU provider alone
// with its arena off (a failure to register it is ignored), the execution mode when `parallel`,
// the intra-operation thread count when above 0 (else the runtime's default).
struct SessionConfig {
  GraphOptimizationLevel optimization = ORT_ENABLE_LAYOUT;
  bool parallel = false;
  int intra_op_threads = 0;
};

// Named input tensors of one run, in the order added. Names are not copied: pass string
// literals or strings that outlive the run.
class Inputs {
 public:
  void add(const char* name, ValuePtr value);
  const std::vector<const char*>& names() const { return names_; }
  const std::vector<const OrtValue*>& values() const { return raw_; }

 private:
  std::vector<const char*> names_;
  std::vector<const OrtValue*> raw_;
  std::vector<ValuePtr> values_;
};

// Every output of one run, looked up by exact name. Valid while its session lives.
class Outputs {
 public:
  Outputs(const std::vector<std::string>* names, std::vector<ValuePtr> values);
  // The output of that name, or null when the session has none.
  const OrtValue* find(std::string_view name) const;

 private:
  const std::vector<std::string>* names_;
  std::vector<ValuePtr> values_;
};

class Session {
 public:
  // Opens `path`; fails with ORT_NO_SUCHFILE "File at `{}` does not exist" when the file is
  // absent, without creating a session.
  static Result<Session> open(const std::filesystem::path& path, const SessionConfig& config);

  const std::vector<InputInfo>& inputs() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  // Declared outputs with their types, in declaration order.
  const std::vector<InputInfo>& output_infos() const { return output_infos_; }
  // The declared input of that name, or null.
  const InputInfo* input(std::string_view name) const;
  // Runs with `inputs` and returns every declared output.
  Result<Outputs> run(const Inputs& inputs) const;
  OrtSession* get() const { return session_.get(); }

 private:
  SessionPtr session_;
  std::vector<InputInfo> inputs_;
  std::vector<std::string> outputs_;
  std::vector<const char*> output_cnames_;  // points into outputs_
  std::vector<InputInfo> output_infos_;
};

template <typename T> constexpr ONNXTensorElementDataType element_of();
template <> constexpr ONNXTensorElementDataType element_of<float>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; }
template <> constexpr ONNXTensorElementDataType element_of<int64_t>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64; }
template <> constexpr ONNXTensorElementDataType element_of<int32_t>() { return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32; }

// A tensor over caller memory (`data` must hold the product of `shape` values and outlive the run).
Result<ValuePtr> borrow_raw(void* data, size_t bytes, std::span<const int64_t> shape, ONNXTensorElementDataType type);
template <typename T>
Result<ValuePtr> borrow(std::span<T> data, std::span<const int64_t> shape) {
  return borrow_raw(const_cast<std::remove_const_t<T>*>(data.data()), data.size() * sizeof(T), shape,
                    element_of<std::remove_const_t<T>>());
}

// A read view of an output tensor of element type T; fails with ORT_INVALID_ARGUMENT when the
// value is not a tensor of that type.
template <typename T>
struct TensorView {
  std::vector<int64_t> shape;
  std::span<const T> data;
};
Result<std::vector<int64_t>> shape_of(const OrtValue* value, ONNXTensorElementDataType expected, const void** data, size_t* count);
template <typename T>
Result<TensorView<T>> read(const OrtValue* value) {
  const void* data = nullptr;
  size_t count = 0;
  auto shape = shape_of(value, element_of<T>(), &data, &count);
  if (!shape) return std::unexpected(shape.error());
  return TensorView<T>{std::move(*shape), std::span<const T>(static_cast<const T*>(data), count)};
}

// "[1, 2, 3]"
std::string format_shape(std::span<const int64_t> shape);

}  // namespace orvalo::speech_engines::ort
