// The actions behind the global-shortcut bindings. Every binding id names an action with two
// operations, `start` (the shortcut went down) and `stop` (it came up, or the coordinator decided
// the recording ends). The coordinator calls the actions of `transcribe` and `quick_ask`; the
// shortcut dispatcher calls the others directly.
//
//   if (auto action = actions::find_action("transcribe")) action->start(app, "transcribe", "ctrl+space");
//
// TranscribeAction::start shows the recording state, opens the recording, notes the focused
// field and the frontmost application, prepares the on-device model or the cloud ticket and
// makes the cancel binding live; TranscribeAction::stop hands the recording and the noted context
// to the dictation task. The actions carry no data of their own and are shared freely between
// threads; the map is built on first use and never changes. Collaborators are reached through
// actions::environment() (action_environment.h) and the shell's shared state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "frontmost_app/frontmost_app.h"
#include "managers/coordinator/shortcut_action.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

inline constexpr std::string_view kActionsTarget = "orvalo_app_lib::actions";
using managers::coordinator::kQuickAskBinding;
using managers::coordinator::kTranscribeBinding;
using managers::coordinator::ShortcutAction;

using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>>;

// ACTION_MAP: transcribe, quick_ask, read_aloud, cancel, test and transform_1 to transform_5.
const ActionMap& action_map();
// The action of `binding_id`, or null.
std::shared_ptr<ShortcutAction> find_action(std::string_view binding_id);

class TranscribeAction final : public ShortcutAction {
 public:
  void start(shell::App& app, const std::string& binding_id, const std::string& shortcut) override;
  void stop(shell::App& app, const std::string& binding_id, const std::string& shortcut) override;
};

// TranscribeAction::start, then "overlay-quick-ask" to the overlay and, when recording began, the
// speech-end auto-stop as the recorder's end-of-speech callback. Its stop ends the recording's
// turn through the Quick Ask task.
class QuickAskAction final : public ShortcutAction {
 public:
  void start(shell::App& app, const std::string& binding_id, const std::string& shortcut) override;
  void stop(shell::App& app, const std::string& binding_id, const std::string& shortcut) override;
};

// The callback the Quick Ask action installs: sends the push-to-talk release of its binding to the
// coordinator (nothing without a coordinator). Callable from any thread, any number of times.
struct SpeechEndAutoStop {
  shell::App* app = nullptr;
  std::string binding_id;
  std::string shortcut;
  void operator()() const;
};

// The focused field's text noted when the current dictation started. A start fills it, a stop
// takes it out.
struct CapturedTextFieldContext : core::Guarded<std::optional<text_field_context::TextFieldContext>> {};

// The frontmost application noted when the current dictation started. A start fills it, a stop
// takes it out.
struct CapturedFrontmostApp {
  mutable std::mutex mutex;
  std::optional<frontmost_app::FrontmostApp> value;
};

// The number after a binding id's prefix ("language_2", "transform_+3"): an unsigned decimal
// with an optional leading "+"; none for an empty rest, any other character or an overflow.
std::optional<std::uint64_t> binding_number(std::string_view rest);

// The application's name for the test action's lines ("Orvalo").
std::string application_name();

}  // namespace orvalo::actions
