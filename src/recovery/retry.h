// The retry of a recovery recording: transcribe the kept file again (in the cloud when dictation
// uses the cloud, on the device otherwise or when the cloud fails), store the text in the history,
// delete the file it read, and put the text on the clipboard.
//
//   auto retry = recovery::app_recovery_retry(app);       // core initialisation registers it
//   auto text = recovery::retry_recovery_transcription(*retry);   // blocking: run it on the pool
//
// Every failure before the history save leaves the file in place. A dictation that replaces the
// file meanwhile keeps its recording: only the file the retry read is deleted.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/outputs.h"
#include "managers/cloud_stt/cloud_stt.h"

namespace orvalo::recovery {

inline constexpr std::string_view kEmptyResult = "empty_result";

struct RecoveryRetry {
  // Settings, history, clipboard, main window and events.
  std::shared_ptr<const actions::Outputs> outputs;
  // The cloud request with polish and no text-field context.
  std::function<std::expected<managers::cloud_stt::CloudTranscript, std::string>(std::span<const float>)> transcribe_cloud;
  // The on-device fallback with no application name.
  std::function<std::expected<std::string, std::string>(std::vector<float>)> transcribe_local;
};

// The application's retry: its outputs, the cloud client and the shared transcription manager.
std::shared_ptr<RecoveryRetry> app_recovery_retry(shell::App& app);

// The cleaned text, or the error shown to the user (see the messages in the .cpp) or
// "empty_result" when the recording gave no text.
std::expected<std::string, std::string> retry_recovery_transcription(const RecoveryRetry& retry);

}  // namespace orvalo::recovery
