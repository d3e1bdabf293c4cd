// The dictation coordinator: one thread that receives every dictation input (shortcut presses,
// signals, second-launch flags, the dictation button, cancels, the end of a dictation's
// processing) as a `CoordinatorCommand` on an unbounded channel and turns them into the start and
// stop of the bindings' actions. Every other module reaches it only by sending through the
// `TranscriptionCoordinator` handle kept in the shell's shared state; nobody reads its stage.
//
//   auto coordinator = TranscriptionCoordinator::start(app, actions::coordinator_deps(app));  // spawns the thread
//   app.manage(coordinator);
//   if (auto c = try_state_transcription_coordinator(app)) c->send_input("transcribe", "SIGUSR1", true, false);
//
// The decisions (debounce, toggle or push-to-talk, lost releases, ending a Quick Ask) are taken by
// `CoordinatorLoop`, one command at a time on the coordinator thread, so it needs no lock. The
// loop reaches the actions and the managers through `CoordinatorDeps`; tests drive a loop on a
// fake clock with fake actions. The handle is safe from any thread; sending never blocks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/channel.h"
#include "core/clock.h"
#include "managers/coordinator/shortcut_action.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::coordinator {

inline constexpr const char* kCoordinatorTarget = "orvalo_app_lib::transcription_coordinator";

// Presses of any binding closer than this to the last accepted press are dropped.
inline constexpr std::chrono::milliseconds kDebounce{30};
// A toggle press this soon after the start does not stop the recording.
inline constexpr std::chrono::milliseconds kEarlyToggleStop{300};
// A push-to-talk press while recording, this long after the previous press, means the release
// was lost.
inline constexpr std::chrono::milliseconds kLostRelease{1200};

struct CoordinatorCommand {
  struct Input {
    std::string binding_id;
    std::string hotkey;
    bool pressed = false;
    bool push_to_talk = false;
    bool operator==(const Input&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct ProcessingFinished {
    bool operator==(const ProcessingFinished&) const = default;
  };
  struct AutoStart {
    std::string binding_id;
    std::string hotkey;
    bool operator==(const AutoStart&) const = default;
  };
  std::variant<Input, Cancel, ProcessingFinished, AutoStart> value;
  bool operator==(const CoordinatorCommand&) const = default;
};

// A one-line description of a command ("Input transcribe SIGUSR1 pressed=true ptt=false").
std::string describe(const CoordinatorCommand& command);

struct CoordinatorStage {
  enum class Kind { Idle, Recording, Processing };
  Kind kind = Kind::Idle;
  std::string binding_id;                         // Recording only
  std::chrono::steady_clock::time_point started;  // Recording only: when recording was confirmed

  bool recording(std::string_view binding) const { return kind == Kind::Recording && binding_id == binding; }
  // "Idle", "Recording(\"transcribe\", 12.345678s)" (the instant on the monotonic clock), "Processing".
  std::string debug_text() const;
  bool operator==(const CoordinatorStage&) const = default;
};

// What the loop calls. actions::coordinator_deps fills every member from the running application.
struct CoordinatorDeps {
  core::Clock* clock = &core::Clock::system();
  // The binding's action (ACTION_MAP), or null.
  std::function<std::shared_ptr<ShortcutAction>(std::string_view binding_id)> find_action;
  // True when the audio recording manager is registered and records.
  std::function<bool()> is_recording;
  // Ends the active recording and discards its samples.
  std::function<void()> cancel_recording;
  // Cancels the transcription in progress (generation plus one, cancel flag raised).
  std::function<void()> cancel_transcription;
  std::function<void()> close_quick_ask_session;
  std::function<bool()> quick_ask_running;
  std::function<bool()> agent_panel_active;
};

// The coordinator's decisions. Not thread-safe: one thread drives it.
class CoordinatorLoop {
 public:
  CoordinatorLoop(shell::App& app, CoordinatorDeps deps);

  void handle(CoordinatorCommand command);
  const CoordinatorStage& stage() const { return stage_; }

 private:
  void on_press(const CoordinatorCommand::Input& input);
  void on_release(const CoordinatorCommand::Input& input);
  void start_binding(const std::string& binding_id, const std::string& hotkey);
  void stop_binding(const std::string& binding_id, const std::string& hotkey);

  shell::App& app_;
  CoordinatorDeps deps_;
  CoordinatorStage stage_;
  std::optional<std::chrono::steady_clock::time_point> last_press_;
};

class TranscriptionCoordinator {
 public:
  explicit TranscriptionCoordinator(core::Sender<CoordinatorCommand> sender);

  // A handle and the receiving end of its channel, without a thread (tests that read the channel).
  static std::pair<std::shared_ptr<TranscriptionCoordinator>, core::Receiver<CoordinatorCommand>> create();
  // A handle whose plain detached thread runs a CoordinatorLoop over `deps` until every sender
  // is gone, then logs "Transcription coordinator exited".
  static std::shared_ptr<TranscriptionCoordinator> start(shell::App& app, CoordinatorDeps deps);
  // The thread's body: runs the loop over `receiver` until the channel closes.
  static void run(shell::App& app, core::Receiver<CoordinatorCommand> receiver, CoordinatorDeps deps);

  // Each queues its command and returns at once; when the coordinator thread has ended it logs
  // "Transcription coordinator channel closed" (warning) and drops the command.
  void send_input(std::string binding_id, std::string hotkey, bool pressed, bool push_to_talk) const;
  void notify_cancel() const;
  void notify_processing_finished() const;
  void auto_start(std::string binding_id, std::string hotkey) const;
  void send(CoordinatorCommand command) const;

 private:
  core::Sender<CoordinatorCommand> sender_;
};

// The registered coordinator, or nullptr before the setup step has registered it.
std::shared_ptr<TranscriptionCoordinator> try_state_transcription_coordinator(shell::App& app);

}  // namespace orvalo::managers::coordinator
