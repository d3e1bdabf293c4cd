// The long-lived states the core initialisation registers in the shell's shared state, in their
// registration order, and the stand-in managers of modules that are not built yet (each keeps
// only what start-up gives it and answers the negative case). Every mutex-guarded state is locked
// by its users; the speech playback words are single atomics read and written without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "correction_tracker/types.h"
#include "managers/meeting/manager.h"
#include "shortcut/text_field_context.h"

namespace orvalo::app {

inline constexpr std::uint64_t kNone64 = ~std::uint64_t{0};

template <typename T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};
};

// The meeting recorder's manager (managers/meeting/manager.h), under the name the shell's users know.
using MeetingManager = managers::meeting::MeetingManager;

struct SmartCommandsManager {
  std::filesystem::path models_dir;
};

struct McpManager {
  std::mutex mutex;
  std::map<std::string, std::string> sessions;  // server name -> session (guarded by mutex)
};

// The focused field's text noted when the current dictation started.
struct CapturedTextFieldContext : Guarded<std::optional<shortcut::TextFieldContext>> {};
// The last dictation paste: written by the paste step after every successful paste (the text and
// the monotonic instant), read by the correction tracker for 301 seconds after it.
struct LastPaste {
  std::string text;
  std::chrono::steady_clock::time_point at;  // monotonic: the tracker measures its age
};
struct LastPasteRecord : Guarded<std::optional<LastPaste>> {};
// The correction card's pending pair and the pairs offered since the last watch started.
struct CorrectionState : Guarded<correction_tracker::CorrectionStateValue> {};
struct QuickAskState : Guarded<std::optional<std::string>> {};  // the running question, if any
struct QuickAskConversation : Guarded<std::vector<std::string>> {};
struct QuickAskHistoryId : Guarded<std::optional<std::int64_t>> {};
struct VoiceLabPreviews : Guarded<std::map<std::string, std::vector<std::uint8_t>>> {};
struct ReadAloudSessionAudio : Guarded<std::vector<float>> {};

struct StopSpeaking {
  std::atomic<bool> value{false};
};
struct SpeechPaused {
  std::atomic<bool> value{false};
};
struct SeekRequest {
  std::atomic<std::uint64_t> value{kNone64};
};
struct SpeechRate {
  std::atomic<std::uint32_t> value{100};
};
struct JumpRequest {
  std::atomic<std::uint64_t> value{kNone64};
};
struct Playhead {
  std::atomic<std::uint64_t> value{kNone64};
};
struct CurrentChunk {
  std::atomic<std::uint64_t> value{kNone64};
};

// The reconnect hook: invoked when the network comes back; holds the meeting manager weakly.
// Settable once per process.
void set_reconnect_hook(std::function<void()> hook);
// Runs the hook when set; false when none was set.
bool invoke_reconnect_hook();

}  // namespace orvalo::app
