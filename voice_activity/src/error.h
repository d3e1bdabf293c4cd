// The error of the voice-activity library and every detail text it carries, in one place.
//
// A VadError is what session creation and VadModel::compute return on failure. `message` is the
// whole text callers show inside their own wrapper ("Failed to create VAD: {}", "Silero VAD
// error: {}"): ONNX Runtime's own message for Ort, our shape or output text otherwise.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::voice_activity {

enum class VadErrorKind {
  Ort,     // ONNX Runtime failed (session options, session creation, tensor, run)
  Shape,   // an output does not hold the number of elements the model contract fixes
  Output,  // an output is not a float tensor, or `output` is empty
};

struct VadError {
  VadErrorKind kind = VadErrorKind::Ort;
  std::string message;
};

namespace texts {
// "File at `{}` does not exist" (ONNX Runtime's wording for a missing model file).
std::string file_missing(const std::filesystem::path& path);
// "Array shape error: output `hn` holds 126 values, expected 128"
std::string shape_mismatch(std::string_view output, std::size_t got, std::size_t expected);
// "Output `hn` is not a 32-bit float tensor"
std::string not_float(std::string_view output);
// "Output `output` is empty"
std::string empty_output(std::string_view output);
}  // namespace texts

}  // namespace orvalo::voice_activity
