#include "speech_engines/src/engines/errors.h"

#include <fmt/format.h>

namespace orvalo::speech_engines {

std::string ParakeetError::display() const {
  switch (kind) {
    case ParakeetErrorKind::Ort: return "ORT error";
    case ParakeetErrorKind::Io: return "I/O error";
    case ParakeetErrorKind::Shape: return std::string(kShapeErrorLabel);
    case ParakeetErrorKind::InputNotFound: return fmt::format("Model input not found: {}", detail);
    case ParakeetErrorKind::OutputNotFound: return fmt::format("Model output not found: {}", detail);
    case ParakeetErrorKind::TensorShape: return fmt::format("Failed to get tensor shape for input: {}", detail);
  }
  return "ORT error";
}

std::optional<std::string> ParakeetError::cause() const {
  switch (kind) {
    case ParakeetErrorKind::Ort:
    case ParakeetErrorKind::Io:
    case ParakeetErrorKind::Shape: return detail;
    default: return std::nullopt;
  }
}

std::string MoonshineError::display() const {
  switch (kind) {
    case MoonshineErrorKind::Ort: return fmt::format("ORT error: {}", detail);
    case MoonshineErrorKind::Io: return fmt::format("I/O error: {}", detail);
    case MoonshineErrorKind::Shape: return fmt::format("{}: {}", kShapeErrorLabel, detail);
    case MoonshineErrorKind::ModelNotFound: return fmt::format("Model file not found: {}", detail);
    case MoonshineErrorKind::TokenizerNotFound: return fmt::format("Tokenizer file not found: {}", detail);
    case MoonshineErrorKind::OutputNotFound: return fmt::format("Model output not found: {}", detail);
    case MoonshineErrorKind::Tokenization: return fmt::format("Tokenization error: {}", detail);
    case MoonshineErrorKind::InvalidState: return fmt::format("Invalid state: {}", detail);
  }
  return detail;
}

std::optional<std::string> MoonshineError::cause() const {
  switch (kind) {
    case MoonshineErrorKind::Ort:
    case MoonshineErrorKind::Io:
    case MoonshineErrorKind::Shape: return detail;
    default: return std::nullopt;
  }
}

WhisperError WhisperError::from_code(int code) {
  switch (code) {
    case -1: return WhisperError(WhisperErrorKind::UnableToCalculateSpectrogram);
    case 7: return WhisperError(WhisperErrorKind::FailedToEncode);
    case 8: return WhisperError(WhisperErrorKind::FailedToDecode);
    default: {
      WhisperError e{WhisperErrorKind::GenericError};
      e.code = code;
      return e;
    }
  }
}

std::string WhisperError::display() const {
  switch (kind) {
    case WhisperErrorKind::InitError: return "Failed to create a new whisper context.";
    case WhisperErrorKind::NullByteInString:
      return fmt::format("A null byte was detected in a user-provided string. Index: {}", index);
    case WhisperErrorKind::ModelNotLoaded: return "Model not loaded. Call load_model() first.";
    case WhisperErrorKind::UnableToCalculateSpectrogram: return "Failed to calculate the spectrogram for some reason.";
    case WhisperErrorKind::FailedToEncode: return "Failed to run the encoder.";
    case WhisperErrorKind::FailedToDecode: return "Failed to run the decoder.";
    case WhisperErrorKind::GenericError:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    case WhisperErrorKind::NullPointer: return "Whisper returned a null pointer.";
    case WhisperErrorKind::InvalidUtf8:
      if (length) return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.", index, *length);
      return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", index);
  }
  return "Generic whisper error.";
}

}  // namespace orvalo::speech_engines
