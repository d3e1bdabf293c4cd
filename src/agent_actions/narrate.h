// The agent bridge's narrate action: an outside assistant's script becomes one audio file spoken
// by one of the application's voices, and the answer says where it is. Narration follows the
// Read Aloud mode: in on-device mode the on-device voice speaks (always a 16-bit 24 kHz mono WAV
// file; voice, language, tone, speed and format wishes are ignored); in cloud mode (also while
// onboarding is on screen) a catalogue voice speaks into an MP3, WAV or FLAC file.
//
//   auto reply = agent_actions::narrate(request["params"]);          // blocks for the synthesis
//   if (reply) send_ok(*reply); else send_error(reply.error().code, reply.error().message);
//
// The answer object's members are in byte order of their names. The file is created only when the
// audio is complete and never over an existing file; an automatic name taken meanwhile by another
// narration moves on to the next free name. No state is kept between calls: the settings, the
// onboarding flag and the sign-in are read afresh every time. Blocking; run it off the shell's
// main thread. Safe from any thread; several narrations may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_actions/action_error.h"
#include "agent_actions/narration_files.h"
#include "narration/catalog.h"
#include "narration/synthesis.h"

namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::agent_actions {

inline constexpr std::size_t kMaxNarrationChars = 5000;

// The request's parameters; every member optional.
struct NarrateParams {
  std::optional<std::string> text;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<std::string> tone;
  std::optional<float> speed;
  std::optional<std::string> format;
  std::optional<std::string> output_path;
  bool operator==(const NarrateParams&) const = default;
};

// An object with these keys (others ignored, null as absent) or an array of exactly seven values
// in field order. None for anything else, a text member that is not a text, or a speed that is
// not a number.
std::optional<NarrateParams> read_narrate_params(const nlohmann::json& params);

// What narration needs of the application; empty members take the real services.
struct NarrateDeps {
  settings::SettingsAccess* settings = nullptr;  // default: the settings store
  std::function<bool()> onboarding_active;       // default: overlay::ONBOARDING_ACTIVE
  std::function<bool()> signed_in;               // default: a cloud sign-in session exists
  std::function<bool()> on_device_installed;     // default: kokoro_is_installed
  // One piece spoken by the on-device voice as the bytes of a WAV file; default kokoro_synthesize.
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&)> speak_on_device;
  narration::CatalogDeps catalog;                // the cloud voice catalogue
  narration::ChunkRequest request_chunk;         // default: tts::synthesize_cloud
  NarrationPathDeps paths;                       // the automatic name's clock
};

using NarrateReply = std::expected<nlohmann::json, ActionError>;

// The whole action on the request's `params` (see the header comment).
NarrateReply narrate(const nlohmann::json& params, const NarrateDeps& deps = {});

// The cloud branch, for a script already trimmed and length-checked.
NarrateReply narrate_with_cloud_voice(const std::string& script, const NarrateParams& params,
                                      const NarrateDeps& deps = {});

}  // namespace orvalo::agent_actions
