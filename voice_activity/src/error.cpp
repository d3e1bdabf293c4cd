/*
 * Formats the failure details as new strings; nothing is logged or stored here, and the caller
 * picks the VadErrorKind.
 */
#include "voice_activity/src/error.h"

#include <fmt/format.h>

namespace orvalo::voice_activity::texts {

std::string file_missing(const std::filesystem::path& path) {
  return fmt::format("File at `{}` does not exist", path.string());
}

// Both counts are std::size_t, so swapped arguments would still compile and reverse the message.
std::string shape_mismatch(std::string_view output, std::size_t got, std::size_t expected) {
  return fmt::format("Array shape error: output `{}` holds {} values, expected {}", output, got, expected);
}

std::string not_float(std::string_view output) {
  return fmt::format("Output `{}` is not a 32-bit float tensor", output);
}

std::string empty_output(std::string_view output) { return fmt::format("Output `{}` is empty", output); }

}  // namespace orvalo::voice_activity::texts
