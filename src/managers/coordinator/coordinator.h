// The dictation coordinator: one thread that receives every dictation input (shortcut presses,
// signals, second-launch flags, cancels) as a `CoordinatorCommand` on an unbounded channel and
// drives the dictation road. Every other module reaches it only by sending through the
// `TranscriptionCoordinator` handle kept in the shell's shared state.
//
//   auto [coordinator, rx] = TranscriptionCoordinator::create();
//   std::thread([&app, rx = std::move(rx)]() mutable { TranscriptionCoordinator::run(app, std::move(rx)); }).detach();
//   app.manage(coordinator);
//   if (auto c = try_state_transcription_coordinator(app)) c->send_input("transcribe", "SIGUSR1", true, false);
//
// For now the coordinator's thread logs each command it receives (info level, target
// `orvalo_app_lib::transcription_coordinator`) and records it for `received()`; the dictation
// pipeline fills in the handling behind this header. The handle is safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::managers::coordinator {

inline constexpr const char* kCoordinatorTarget = "orvalo_app_lib::transcription_coordinator";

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
    bool operator==(const AutoStart&) const = default;
  };
  std::variant<Input, Cancel, ProcessingFinished, AutoStart> value;
  bool operator==(const CoordinatorCommand&) const = default;
};

// A one-line description of a command ("Input transcribe SIGUSR1 pressed=true ptt=false").
std::string describe(const CoordinatorCommand& command);

class TranscriptionCoordinator {
 public:
  explicit TranscriptionCoordinator(core::Sender<CoordinatorCommand> sender);

  // A handle and the receiving end of its channel (unbounded, many senders, one receiver).
  static std::pair<std::shared_ptr<TranscriptionCoordinator>, core::Receiver<CoordinatorCommand>> create();

  // Runs on the coordinator's own thread until every sender is gone, then logs
  // "Transcription coordinator exited" and returns.
  static void run(shell::App& app, core::Receiver<CoordinatorCommand> receiver);

  // Queues an Input and returns at once; when the coordinator thread has ended it logs
  // "Transcription coordinator channel closed" and drops the input.
  void send_input(std::string binding_id, std::string hotkey, bool pressed, bool push_to_talk) const;
  // Queues any command; same closed-channel rule.
  void send(CoordinatorCommand command) const;

  // Every command the coordinator thread has taken from any channel in this process, in order
  // (diagnostics and tests).
  static std::vector<CoordinatorCommand> received();

 private:
  core::Sender<CoordinatorCommand> sender_;
};

// The registered coordinator, or nullptr before the setup step has registered it.
std::shared_ptr<TranscriptionCoordinator> try_state_transcription_coordinator(shell::App& app);

}  // namespace orvalo::managers::coordinator
