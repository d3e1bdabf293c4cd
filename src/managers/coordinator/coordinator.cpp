/*
 * Queues dictation commands from the calling threads and decides on a single thread what each
 * does. A sender method wraps its arguments in a command; run takes commands off the channel in
 * turn and handle routes them by type, presses and releases going on to an action's start or stop.
 * The stage goes from Idle to Recording to Processing, and a dying ProcessingGuard brings it back
 * to Idle by sending through the same channel. Stage and last press time belong to the loop alone.
 */
#include "managers/coordinator/coordinator.h"

#include <fmt/format.h>

#include <thread>

#include "logging/log.h"
#include "logging/panic.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/processing_guard.h"
#include "managers/transcription/manager.h"
#include "shell/app.h"

namespace orvalo::managers::coordinator {
namespace {

using namespace std::chrono_literals;

// Merges lambdas into one visitor for std::visit. A variant alternative that no lambda accepts
// fails to compile, so a new command needs a branch in both visits.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// now - then, or nothing when the clock was seen going backwards.
std::optional<std::chrono::nanoseconds> elapsed(std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::time_point then) {
  if (now < then) return std::nullopt;
  return now - then;
}

std::string optional_duration(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return "None";
  return fmt::format("Some({})", audio::format_duration(*d));
}

}  // namespace

std::string describe(const CoordinatorCommand& command) {
  return std::visit(
      Overload{
          [](const CoordinatorCommand::Input& i) {
            return fmt::format("Input {} {} pressed={} ptt={}", i.binding_id, i.hotkey, i.pressed, i.push_to_talk);
          },
          [](const CoordinatorCommand::Cancel&) { return std::string("Cancel"); },
          [](const CoordinatorCommand::ProcessingFinished&) { return std::string("ProcessingFinished"); },
          [](const CoordinatorCommand::AutoStart& a) { return fmt::format("AutoStart {} {}", a.binding_id, a.hotkey); },
      },
      command.value);
}

std::string CoordinatorStage::debug_text() const {
  switch (kind) {
    case Kind::Idle:
      return "Idle";
    case Kind::Processing:
      return "Processing";
    case Kind::Recording: {
      const double secs = std::chrono::duration<double>(started.time_since_epoch()).count();
      return fmt::format("Recording(\"{}\", {:.6f}s)", binding_id, secs);
    }
  }
  return "Idle";
}

// The coordinator is looked up when the guard is destroyed, not here, and the app is held by
// reference, so it must outlive the guard.
ProcessingGuard::ProcessingGuard(shell::App& app)
    : finished_([&app] {
        if (auto coordinator = try_state_transcription_coordinator(app)) coordinator->notify_processing_finished();
      }) {}

CoordinatorLoop::CoordinatorLoop(shell::App& app, CoordinatorDeps deps) : app_(app), deps_(std::move(deps)) {}

void CoordinatorLoop::handle(CoordinatorCommand command) {
  logging::debug(kCoordinatorTarget, "Coordinator received {}", describe(command));
  std::visit(Overload{
                 [&](const CoordinatorCommand::Input& input) {
                   if (input.pressed) on_press(input);
                   else on_release(input);
                 },
                 [&](const CoordinatorCommand::Cancel&) { stage_ = CoordinatorStage{}; },
                 [&](const CoordinatorCommand::ProcessingFinished&) {
                   // A finish that comes late, after a Cancel or once a new recording has begun,
                   // must not end that recording, so other stages ignore it.
                   if (stage_.kind == CoordinatorStage::Kind::Processing) stage_ = CoordinatorStage{};
                 },
                 [&](const CoordinatorCommand::AutoStart& a) {
                   if (stage_.kind == CoordinatorStage::Kind::Idle) start_binding(a.binding_id, a.hotkey);
                   else
                     logging::debug(kCoordinatorTarget, "AutoStart ignored — pipeline not idle (stage: {})",
                                    stage_.debug_text());
                 },
             },
             command.value);
}

void CoordinatorLoop::on_press(const CoordinatorCommand::Input& input) {
  const auto now = deps_.clock->monotonic();
  // 1. Debounce, shared by every binding.
  if (last_press_) {
    // A dropped press does not move last_press_: with presses at 0, 20 and 40 ms, the second is
    // dropped and the third passes, being 40 ms after the first.
    auto since = elapsed(now, *last_press_);
    if (!since || *since < kDebounce) {
      logging::debug(kCoordinatorTarget, "Debounced press for '{}'", input.binding_id);
      return;
    }
  }
  // 2. Time since the previous accepted press.
  std::optional<std::chrono::nanoseconds> since_previous;
  // Must be read before last_press_ is overwritten below, or the lost-release test would see zero
  // after every earlier press.
  if (last_press_) since_previous = elapsed(now, *last_press_).value_or(std::chrono::nanoseconds{0});
  last_press_ = now;

  // 3. A dictation press ends a Quick Ask that records, runs or shows its panel.
  const bool quick_ask_recording = stage_.recording(kQuickAskBinding);
  // A press for the binding already recording is left out, since it may be that recording's own
  // stop. Otherwise the stage ends up Idle, so this same press goes on to the table below and
  // starts the dictation.
  if (input.binding_id != kQuickAskBinding &&
      (quick_ask_recording || deps_.quick_ask_running() || deps_.agent_panel_active()) &&
      !stage_.recording(input.binding_id)) {
    logging::info(kCoordinatorTarget, "Dictation pressed during a Quick Ask (stage {}) — ending it",
                  stage_.debug_text());
    deps_.close_quick_ask_session();
    if (quick_ask_recording) deps_.cancel_recording();
    if (stage_.kind == CoordinatorStage::Kind::Processing) deps_.cancel_transcription();
    stage_ = CoordinatorStage{};
  }

  // 4. The stage table.
  switch (stage_.kind) {
    case CoordinatorStage::Kind::Idle:
      start_binding(input.binding_id, input.hotkey);
      return;
    case CoordinatorStage::Kind::Recording:
      if (stage_.binding_id == input.binding_id) {
        if (input.push_to_talk) {
          // The gap runs from the latest accepted press, not from the start of the recording: a
          // repeat after 500 ms does nothing, a press after 1500 ms stops. No previous press means
          // AutoStart began the recording, and this press stops it.
          if (!since_previous || *since_previous >= kLostRelease) {
            logging::debug(kCoordinatorTarget,
                           "Press while recording '{}' after {} — treating the missing release as lost, stopping",
                           input.binding_id, optional_duration(since_previous));
            stop_binding(input.binding_id, input.hotkey);
          }
          return;
        }
        auto held = elapsed(now, stage_.started);
        // The start time is taken after the action's start returned, so a slow start does not use
        // up this time. With a start at 10.000 s, a press at 10.250 s is ignored and one at 10.300
        // s stops.
        if (held && *held >= kEarlyToggleStop) {
          stop_binding(input.binding_id, input.hotkey);
        } else {
          const auto ms = held ? std::chrono::duration_cast<std::chrono::milliseconds>(*held).count() : 0;
          logging::debug(kCoordinatorTarget, "Ignoring early toggle-stop for '{}' ({}ms < {}ms)", input.binding_id,
                         ms, kEarlyToggleStop.count());
        }
        return;
      }
      [[fallthrough]];
    case CoordinatorStage::Kind::Processing:
      if (!input.push_to_talk) logging::debug(kCoordinatorTarget, "Ignoring press for '{}': pipeline busy", input.binding_id);
      return;
  }
}

void CoordinatorLoop::on_release(const CoordinatorCommand::Input& input) {
  // Toggle releases do nothing. A push-to-talk release that arrives after its recording was
  // already stopped or cancelled finds another stage and is ignored.
  if (input.push_to_talk && stage_.recording(input.binding_id)) stop_binding(input.binding_id, input.hotkey);
}

void CoordinatorLoop::start_binding(const std::string& binding_id, const std::string& hotkey) {
  auto action = deps_.find_action(binding_id);
  if (!action) {
    logging::warn(kCoordinatorTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  action->start(app_, binding_id, hotkey);
  // The action's start returns no result, so the recorder is asked whether it really records;
  // otherwise the stage could sit in Recording with nothing to stop.
  if (deps_.is_recording()) {
    stage_ = CoordinatorStage{CoordinatorStage::Kind::Recording, binding_id, deps_.clock->monotonic()};
  } else {
    logging::debug(kCoordinatorTarget, "Start for '{}' did not begin recording; staying idle", binding_id);
  }
}

void CoordinatorLoop::stop_binding(const std::string& binding_id, const std::string& hotkey) {
  auto action = deps_.find_action(binding_id);
  if (!action) {
    logging::warn(kCoordinatorTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  action->stop(app_, binding_id, hotkey);
  // Blocks new starts until a finish, a Cancel or a press that ends a Quick Ask. A finish sent
  // while stop still runs waits in the channel, so it is handled after this line and not lost.
  stage_ = CoordinatorStage{CoordinatorStage::Kind::Processing, {}, {}};
}

TranscriptionCoordinator::TranscriptionCoordinator(core::Sender<CoordinatorCommand> sender)
    : sender_(std::move(sender)) {}

std::pair<std::shared_ptr<TranscriptionCoordinator>, core::Receiver<CoordinatorCommand>>
TranscriptionCoordinator::create() {
  auto [tx, rx] = core::make_channel<CoordinatorCommand>();
  return {std::make_shared<TranscriptionCoordinator>(std::move(tx)), std::move(rx)};
}

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::start(shell::App& app, CoordinatorDeps deps) {
  auto [coordinator, receiver] = create();
  // The detached thread outlives this call and keeps app by reference, so app must live as long as
  // the loop.
  std::thread([&app, rx = std::move(receiver), deps = std::move(deps)]() mutable {
    logging::guarded("transcription coordinator", [&] { run(app, std::move(rx), std::move(deps)); });
  }).detach();
  return coordinator;
}

void TranscriptionCoordinator::run(shell::App& app, core::Receiver<CoordinatorCommand> receiver,
                                   CoordinatorDeps deps) {
  CoordinatorLoop loop(app, std::move(deps));
  while (auto command = receiver.recv()) loop.handle(std::move(*command));
  logging::debug(kCoordinatorTarget, "Transcription coordinator exited");
}

void TranscriptionCoordinator::send_input(std::string binding_id, std::string hotkey, bool pressed,
                                          bool push_to_talk) const {
  send(CoordinatorCommand{CoordinatorCommand::Input{std::move(binding_id), std::move(hotkey), pressed, push_to_talk}});
}

void TranscriptionCoordinator::notify_cancel() const { send(CoordinatorCommand{CoordinatorCommand::Cancel{}}); }

void TranscriptionCoordinator::notify_processing_finished() const {
  send(CoordinatorCommand{CoordinatorCommand::ProcessingFinished{}});
}

void TranscriptionCoordinator::auto_start(std::string binding_id, std::string hotkey) const {
  send(CoordinatorCommand{CoordinatorCommand::AutoStart{std::move(binding_id), std::move(hotkey)}});
}

// A failed send is only logged, so callers, a ProcessingGuard's destructor among them, get no
// error when the coordinator has stopped.
void TranscriptionCoordinator::send(CoordinatorCommand command) const {
  if (!sender_.send(std::move(command))) logging::warn(kCoordinatorTarget, "Transcription coordinator channel closed");
}

// The returned shared pointer keeps the handle, and with it the sender, alive while the caller
// uses it.
std::shared_ptr<TranscriptionCoordinator> try_state_transcription_coordinator(shell::App& app) {
  return app.state().try_get<TranscriptionCoordinator>();
}

}  // namespace orvalo::managers::coordinator
