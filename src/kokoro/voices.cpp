#include "kokoro/voices.h"

#include "cloud_auth/endpoints.h"

namespace orvalo::kokoro {

std::string kokoro_download_base() {
  std::string base = cloud_auth::cloud_config().model_download_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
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
