// The on-device voice's fixed tables: the nine voices it can load (VOICES, first the default) and
// the three model variants, with the addresses installations download them from (the model
// download base address, a configuration value, followed by "/orvalo/models/kokoro/").
// Plain constants and pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalo::kokoro {

struct Voice {
  std::string_view id;    // the voice pack's file name without ".bin"
  std::string_view name;  // the display name
};

inline constexpr std::array<Voice, 9> VOICES{{
    {"af_heart", "Coco"},
    {"af_bella", "Bella"},
    {"af_nicole", "Nicole"},
    {"am_michael", "Michael"},
    {"am_jorvan", "Jorvan"},
    {"bf_emma", "Emma"},
    {"bf_isabella", "Isabella"},
    {"bm_george", "George"},
    {"bm_lewis", "Lewis"},
}};
inline constexpr std::string_view kDefaultVoice = "af_heart";

// Whether this build carries a GPU execution path for the voice model: it does not, so a GPU
// session always fails and the CPU is used.
inline constexpr bool GPU_VOICE_AVAILABLE = false;

// One model variant.
struct KokoroModelFile {
  std::string file_name;
  std::string url;
  std::uint64_t approx_mb = 0;
  bool gpu = false;
  bool operator==(const KokoroModelFile&) const = default;
};
inline constexpr std::string_view kQuantisedModel = "model_uint8_ts.onnx";
inline constexpr std::string_view kFullPrecisionModel = "model_fp32_ts.onnx";

// The three variants: quantised (169 MB, CPU), full precision on the CPU and on the GPU (326 MB).
KokoroModelFile quantised_model();
KokoroModelFile full_precision_cpu_model();
KokoroModelFile full_precision_gpu_model();

// The model download base address (cloud_auth::CloudConfig::model_download_base), without a
// trailing "/".
std::string kokoro_download_base();
// base + "/orvalo/models/kokoro/" + file ("af_heart.bin", "model_uint8_ts.onnx").
std::string kokoro_file_url(std::string_view file);

// The entry of VOICES whose id equals `setting` byte for byte, else "af_heart".
std::string_view selected_voice_id(std::string_view setting);

}  // namespace orvalo::kokoro
