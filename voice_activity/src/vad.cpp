/*
 * Runs one audio frame through the recurrent ONNX model and feeds the model's state outputs back
 * in as inputs for the next frame. The model object owns the buffers for the frame, the rate and
 * both states, and the input tensors are views over them. After a run, the state outputs are
 * copied into those buffers before the first output value is returned. Successive calls therefore
 * depend on each other, and frames must arrive in stream order.
 */
#include "voice_activity/src/vad.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/expected.h"

namespace orvalo::voice_activity {

namespace {

constexpr int64_t kInputShape[] = {1, static_cast<int64_t>(kFrameSamples)};
constexpr int64_t kRateShape[] = {1};
// 2 * 1 * 64 = 128 elements, which must equal kStateValues because the tensors sit directly over
// h_ and c_.
constexpr int64_t kStateShape[] = {2, 1, 64};
// Names pair with values by position, so this order must match input_values in compute, and
// kOutputNames must match raw_outputs.
constexpr const char* kInputNames[] = {"input", "sr", "h", "c"};
constexpr const char* kOutputNames[] = {"output", "hn", "cn"};

// Wraps `data` without copying it: the memory must outlive the returned value, and `type` must
// describe T.
template <typename T>
std::expected<ValuePtr, VadError> borrow(const OrtMemoryInfo* memory, std::span<T> data, std::span<const int64_t> shape,
                                         ONNXTensorElementDataType type) {
  OrtValue* raw = nullptr;
  ORVALO_TRY_VOID(check(ort_api().CreateTensorWithDataAsOrtValue(memory, data.data(), data.size_bytes(), shape.data(),
                                                                 shape.size(), type, &raw)));
  return ValuePtr(raw);
}

// The float data of an output value.
std::expected<std::span<const float>, VadError> floats(const OrtValue* value, std::string_view name) {
  const OrtApi& api = ort_api();
  OrtTensorTypeAndShapeInfo* raw = nullptr;
  ORVALO_TRY_VOID(check(api.GetTensorTypeAndShape(value, &raw)));
  // Owned from here on, so the early returns below release it.
  TensorInfoPtr info(raw);
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t count = 0;
  ORVALO_TRY_VOID(check(api.GetTensorElementType(info.get(), &element)));
  ORVALO_TRY_VOID(check(api.GetTensorShapeElementCount(info.get(), &count)));
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return std::unexpected(VadError{VadErrorKind::Output, texts::not_float(name)});
  // An empty span is no error here; take_state reports it as a size mismatch and compute as an
  // empty output.
  if (count == 0) return std::span<const float>();
  void* data = nullptr;
  ORVALO_TRY_VOID(check(api.GetTensorMutableData(const_cast<OrtValue*>(value), &data)));
  return std::span<const float>(static_cast<const float*>(data), count);
}

// Copies a state output of exactly kStateValues values into `state`.
std::expected<void, VadError> take_state(const OrtValue* value, std::string_view name, std::array<float, kStateValues>& state) {
  auto data = ORVALO_TRY(floats(value, name));
  // Compares the element count, not the dimensions, and must precede the copy because `state`
  // holds just 128 values.
  if (data.size() != kStateValues)
    return std::unexpected(VadError{VadErrorKind::Shape, texts::shape_mismatch(name, data.size(), kStateValues)});
  std::copy(data.begin(), data.end(), state.begin());
  return {};
}

}  // namespace

VadModel::VadModel(SessionPtr session, MemoryInfoPtr memory, int64_t sample_rate)
    : session_(std::move(session)), memory_(std::move(memory)), sample_rate_{sample_rate} {}

std::expected<VadModel, VadError> VadModel::create(const std::filesystem::path& model_path, int64_t sample_rate) {
  auto session = ORVALO_TRY(create_session(model_path));
  auto memory = ORVALO_TRY(cpu_memory_info());
  return VadModel(std::move(session), std::move(memory), sample_rate);
}

std::expected<float, VadError> VadModel::compute(std::span<const float> frame) {
  std::copy_n(frame.begin(), std::min(frame.size(), input_.size()), input_.begin());
  // Built on each call because the tensors point into this object's members, whose addresses
  // change when the model is moved.
  ValuePtr inputs[] = {
      ORVALO_TRY(borrow(memory_.get(), std::span<float>(input_), kInputShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)),
      ORVALO_TRY(borrow(memory_.get(), std::span<int64_t>(sample_rate_), kRateShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)),
      ORVALO_TRY(borrow(memory_.get(), std::span<float>(h_), kStateShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)),
      ORVALO_TRY(borrow(memory_.get(), std::span<float>(c_), kStateShape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)),
  };
  const OrtValue* input_values[] = {inputs[0].get(), inputs[1].get(), inputs[2].get(), inputs[3].get()};
  // Null entries make ONNX Runtime allocate the outputs, so they do not overlap h_ and c_.
  OrtValue* raw_outputs[3] = {nullptr, nullptr, nullptr};
  auto ran = check(ort_api().Run(session_.get(), nullptr, kInputNames, input_values, 4, kOutputNames, 3, raw_outputs));
  // Takes ownership before the status is examined, so outputs are released on the error path too.
  ValuePtr output(raw_outputs[0]), hn(raw_outputs[1]), cn(raw_outputs[2]);
  if (!ran) return std::unexpected(ran.error());

  ORVALO_TRY_VOID(take_state(hn.get(), "hn", h_));
  ORVALO_TRY_VOID(take_state(cn.get(), "cn", c_));
  auto probability = ORVALO_TRY(floats(output.get(), "output"));
  if (probability.empty()) return std::unexpected(VadError{VadErrorKind::Output, texts::empty_output("output")});
  return probability.front();
}

}  // namespace orvalo::voice_activity
