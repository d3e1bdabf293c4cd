// The error values of the speech engines and their display texts, all in one place.
//
// ParakeetError and MoonshineError are the model errors of the two ONNX Runtime engines;
// WhisperError is the Whisper engine's. `display()` is what callers show (behind their own
// prefix); `cause()` is the wrapped lower-level error where a variant has one (Ort, Io, Shape).
// EngineError<E> adds the plain not-loaded text an engine answers without a model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvalo::speech_engines {

// The fixed label of an n-dimensional array shape error.
inline constexpr std::string_view kShapeErrorLabel = "Array shape error";

enum class ParakeetErrorKind { Ort, Io, Shape, InputNotFound, OutputNotFound, TensorShape };

struct ParakeetError {
  ParakeetErrorKind kind;
  // The tensor name for InputNotFound, OutputNotFound and TensorShape; the wrapped error's text
  // (the cause) for Ort, Io and Shape.
  std::string detail;

  static ParakeetError ort(std::string message) { return {ParakeetErrorKind::Ort, std::move(message)}; }
  static ParakeetError io(std::string message) { return {ParakeetErrorKind::Io, std::move(message)}; }
  static ParakeetError shape(std::string message) { return {ParakeetErrorKind::Shape, std::move(message)}; }
  static ParakeetError input_not_found(std::string name) { return {ParakeetErrorKind::InputNotFound, std::move(name)}; }
  static ParakeetError output_not_found(std::string name) { return {ParakeetErrorKind::OutputNotFound, std::move(name)}; }
  static ParakeetError tensor_shape(std::string name) { return {ParakeetErrorKind::TensorShape, std::move(name)}; }

  // "ORT error", "I/O error", the shape label, "Model input not found: {}", ...
  std::string display() const;
  // The wrapped error's text for Ort, Io and Shape; none for the other variants.
  std::optional<std::string> cause() const;
};

enum class MoonshineErrorKind { Ort, Io, Shape, ModelNotFound, TokenizerNotFound, OutputNotFound, Tokenization, InvalidState };

struct MoonshineError {
  MoonshineErrorKind kind;
  std::string detail;  // the message, path or name the variant carries

  static MoonshineError ort(std::string m) { return {MoonshineErrorKind::Ort, std::move(m)}; }
  static MoonshineError io(std::string m) { return {MoonshineErrorKind::Io, std::move(m)}; }
  static MoonshineError shape(std::string m) { return {MoonshineErrorKind::Shape, std::move(m)}; }
  static MoonshineError model_not_found(std::string m) { return {MoonshineErrorKind::ModelNotFound, std::move(m)}; }
  static MoonshineError tokenizer_not_found(std::string m) { return {MoonshineErrorKind::TokenizerNotFound, std::move(m)}; }
  static MoonshineError output_not_found(std::string m) { return {MoonshineErrorKind::OutputNotFound, std::move(m)}; }
  static MoonshineError tokenization(std::string m) { return {MoonshineErrorKind::Tokenization, std::move(m)}; }
  static MoonshineError invalid_state(std::string m) { return {MoonshineErrorKind::InvalidState, std::move(m)}; }

  // Every text includes the detail: "ORT error: {}", "Model file not found: {}", ...
  std::string display() const;
  std::optional<std::string> cause() const;
};

enum class WhisperErrorKind {
  InitError,                     // creating the context or the state failed
  NullByteInString,              // the model path holds a NUL byte at `index`
  ModelNotLoaded,                // transcribe without a loaded model
  UnableToCalculateSpectrogram,  // result code -1
  FailedToEncode,                // result code 7
  FailedToDecode,                // result code 8
  GenericError,                  // any other non-zero result code, an abort included
  NullPointer,                   // a segment text was null
  InvalidUtf8,                   // a segment text or language code is not UTF-8
};

struct WhisperError {
  explicit WhisperError(WhisperErrorKind k) : kind(k) {}

  WhisperErrorKind kind;
  int64_t index = 0;                   // NullByteInString, InvalidUtf8
  std::optional<int64_t> length;       // InvalidUtf8, when the bad sequence's length is known
  int code = 0;                        // GenericError

  // Maps a non-zero result code of whisper_full_with_state to its error.
  static WhisperError from_code(int code);

  std::string display() const;
};

// An engine call's error: the engine's model error, or the plain not-loaded text.
template <typename ModelError>
class EngineError {
 public:
  EngineError(ModelError error) : value_(std::move(error)) {}  // NOLINT: implicit on purpose
  static EngineError not_loaded(std::string_view text) { return EngineError(std::string(text)); }

  bool is_not_loaded() const { return std::holds_alternative<std::string>(value_); }
  const ModelError* model_error() const { return std::get_if<ModelError>(&value_); }
  std::string display() const {
    if (auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::get<ModelError>(value_).display();
  }

 private:
  explicit EngineError(std::string text) : value_(std::move(text)) {}
  std::variant<std::string, ModelError> value_;
};

using ParakeetEngineError = EngineError<ParakeetError>;
using MoonshineEngineError = EngineError<MoonshineError>;

}  // namespace orvalo::speech_engines
