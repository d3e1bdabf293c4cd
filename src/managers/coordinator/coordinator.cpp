#include "managers/coordinator/coordinator.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::managers::coordinator {
namespace {

std::mutex& received_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<CoordinatorCommand>& received_list() {
  static auto* v = new std::vector<CoordinatorCommand>;
  return *v;
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string describe(const CoordinatorCommand& command) {
  return std::visit(
      Overload{
          [](const CoordinatorCommand::Input& i) {
            return fmt::format("Input {} {} pressed={} ptt={}", i.binding_id, i.hotkey, i.pressed, i.push_to_talk);
          },
          [](const CoordinatorCommand::Cancel&) { return std::string("Cancel"); },
          [](const CoordinatorCommand::ProcessingFinished&) { return std::string("ProcessingFinished"); },
          [](const CoordinatorCommand::AutoStart&) { return std::string("AutoStart"); },
      },
      command.value);
}

TranscriptionCoordinator::TranscriptionCoordinator(core::Sender<CoordinatorCommand> sender)
    : sender_(std::move(sender)) {}

std::pair<std::shared_ptr<TranscriptionCoordinator>, core::Receiver<CoordinatorCommand>>
TranscriptionCoordinator::create() {
  auto [tx, rx] = core::make_channel<CoordinatorCommand>();
  return {std::make_shared<TranscriptionCoordinator>(std::move(tx)), std::move(rx)};
}

void TranscriptionCoordinator::run(shell::App& /*app*/, core::Receiver<CoordinatorCommand> receiver) {
  while (auto command = receiver.recv()) {
    logging::info(kCoordinatorTarget, "Coordinator received {}", describe(*command));
    std::lock_guard lock(received_mutex());
    received_list().push_back(std::move(*command));
  }
  logging::info(kCoordinatorTarget, "Transcription coordinator exited");
}

void TranscriptionCoordinator::send_input(std::string binding_id, std::string hotkey, bool pressed,
                                          bool push_to_talk) const {
  send(CoordinatorCommand{CoordinatorCommand::Input{std::move(binding_id), std::move(hotkey), pressed, push_to_talk}});
}

void TranscriptionCoordinator::send(CoordinatorCommand command) const {
  if (!sender_.send(std::move(command))) logging::warn(kCoordinatorTarget, "Transcription coordinator channel closed");
}

std::vector<CoordinatorCommand> TranscriptionCoordinator::received() {
  std::lock_guard lock(received_mutex());
  return received_list();
}

std::shared_ptr<TranscriptionCoordinator> try_state_transcription_coordinator(shell::App& app) {
  return app.state().try_get<TranscriptionCoordinator>();
}

}  // namespace orvalo::managers::coordinator
