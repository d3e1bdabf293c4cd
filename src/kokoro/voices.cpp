#include "kokoro/voices.h"

#include <cstdlib>

namespace orvalo::kokoro {

std::string kokoro_download_base() {
  const char* base = std::getenv("ORVALO_KOKORO_DOWNLOAD_BASE");
  return base ? std::string(base) : std::string();
}

std::string kokoro_file_url(std::string_view file) {
  return kokoro_download_base() + "/orvalo/models/kokoro/" + std::string(file);
}

KokoroModelFile quantised_model() {
  return {std::string(kQuantisedModel), kokoro_file_url(kQuantisedModel), 169, false};
}
KokoroModelFile full_precision_cpu_model() {
  return {std::string(kFullPrecisionModel), kokoro_file_url(kFullPrecisionModel), 326, false};
}
KokoroModelFile full_precision_gpu_model() {
  return {std::string(kFullPrecisionModel), kokoro_file_url(kFullPrecisionModel), 326, true};
}

std::string_view selected_voice_id(std::string_view setting) {
  for (const auto& v : VOICES)
    if (v.id == setting) return v.id;
  return kDefaultVoice;
}

}  // namespace orvalo::kokoro
