// One transform's rewrite of the captured text: through the cloud worker ("/transform" beside the
// speech-to-text address, one retry after 600 ms on a failed connection or a 502/503/504), or on
// the device with the on-device model (three system prompts, the text wrapped in <text> tags),
// which is also taken when the cloud is unreachable and the pack is installed. Both end with
// clean_transform_output, which strips what a model tends to add around the text.
//
//   auto after = transforms::request_transform(kind, selection);    // blocking
//   if (!after) report(after.error());                              // TransformError
//
// Blocking (the request, the retry pause, the generation): call it from the transform's thread.
// Safe from any thread; no state of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_auth/cloud_auth.h"
#include "core/clock.h"
#include "local_llm/chat.h"
#include "local_llm/error.h"
#include "settings/app_settings.h"
#include "transforms/transform_types.h"

namespace orvalo::transforms {

// What the request reads and calls; the defaults are the real ones.
struct RequestEnvironment {
  std::function<settings::AppSettings()> settings;
  std::function<std::optional<network::OfflineReason>()> offline_reason;
  std::function<bool()> pack_installed;
  std::function<std::expected<core::http::Response, cloud_auth::CloudError>(const cloud_auth::RequestBuilder&)> send;
  std::function<std::expected<std::string, local_llm::Error>(const local_llm::ChatParams&)> generate;
  // Ends the unreachable window that our own failed connection opened (before the retry).
  std::function<void()> clear_recent_failure;
  core::Sleeper* sleeper = nullptr;
};
RequestEnvironment default_request_environment();

std::expected<std::string, TransformError> request_transform(const TransformKind& kind, const std::string& text);
std::expected<std::string, TransformError> request_transform(RequestEnvironment& env, const TransformKind& kind,
                                                             const std::string& text);

// The system prompt of the on-device path for `kind` (the custom one with its instruction, trimmed).
std::string system_prompt(const TransformKind& kind);
// "<text>\n{text}\n</text>".
std::string wrapped_user_message(std::string_view text);
// max(700, min(4096, 2 × ceil(characters ÷ 3))).
std::uint32_t completion_limit(std::string_view text);
// The on-device request for `kind` and `text`.
local_llm::ChatParams on_device_request(const TransformKind& kind, const std::string& text);

// The model's answer without wrappers, a chatty first line, a code fence or added quotes;
// nullopt when nothing is left. `input` is the text that was sent.
std::optional<std::string> clean_transform_output(std::string_view output, std::string_view input);

}  // namespace orvalo::transforms
