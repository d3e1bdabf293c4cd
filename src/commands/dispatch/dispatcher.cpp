/*
 * Turns a shell call into a reply: the name is looked up in the command table, and the row's kind
 * decides whether the call runs at once or moves into a task. Both paths go through one function
 * object, which parses the payload, runs the bound body and replies. Tasks read the body slots
 * without a lock, so binding has to be finished before calls arrive.
 */
#include "commands/dispatch/dispatcher.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json/positional_record.h"
#include "logging/panic.h"

namespace orvalo::commands {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}
std::string bytes_payload_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}
std::string state_missing_error(std::string_view command, std::string_view key) {
  // This text names the key before the command, so the arguments are passed in the reverse of the
  // parameter order.
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}
std::string unbound_error(std::string_view command) { return fmt::format("Command {} is not implemented yet", command); }
std::string not_found_error(std::string_view command) { return fmt::format("Command {} not found", command); }

namespace detail {

const nlohmann::json* payload_member(const PayloadView& p, std::string_view key) {
  // Bytes and an absent key both give nullptr here, so decode_param tests payload.bytes first to
  // pick the right error text.
  if (p.bytes || !p.object) return nullptr;
  const nlohmann::json* v = core::json::find_member(*p.object, key);
  return v;
}

}  // namespace detail

std::size_t CommandBodies::unbound_count() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.run == nullptr;
  return n;
}

std::vector<CommandId> CommandBodies::unbound() const {
  std::vector<CommandId> out;
  // Slots and CommandId both follow the order of commands.def, so the index converts straight to
  // the id.
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (!slots_[i].run) out.push_back(static_cast<CommandId>(i));
  return out;
}

std::expected<void, std::string> check_single_bindings(const CommandBodies& bodies) {
  if (bodies.rebound().empty()) return {};
  std::string problem;
  for (CommandId id : bodies.rebound()) {
    if (!problem.empty()) problem += "; ";
    problem += fmt::format("command {} is bound more than once", command_info(id).name);
  }
  return std::unexpected(problem);
}

shell::InvokeResult CommandBodies::run(CommandId id, const detail::PayloadView& payload, CommandContext& ctx) const {
  const Slot& s = slot(id);
  if (!s.run) return {false, core::json::encode(unbound_error(command_info(id).name))};
  // The runner casts the untyped body back to the type bind() stored with it, so the two must come
  // from the same slot.
  return s.run(s.body.get(), payload, ctx);
}

Dispatcher::Dispatcher(const CommandBodies& bodies, shell::StateMap& state, runtime::TaskExecutor& tasks,
                       shell::Emitter* emitter, runtime::Runtime* runtime)
    : bodies_(bodies), state_(state), tasks_(tasks), emitter_(emitter), runtime_(runtime) {}

namespace {

struct Execution {
  const CommandBodies& bodies;
  shell::StateMap& state;
  shell::Emitter* emitter;
  runtime::Runtime* runtime;

  void operator()(CommandId id, Call& call) const {
    nlohmann::json parsed;
    detail::PayloadView view;
    if (const auto* text = std::get_if<std::string>(&call.payload)) {
      // Strict parsing keeps a key repeated inside an argument visible to the record decoders.
      if (!core::json::detail::parse_strict(*text, parsed)) parsed = nullptr;  // not JSON: no arguments
      // Text that failed to parse is now a JSON null: a command without parameters still runs,
      // while a required `id` gives "missing required key id".
      view.object = &parsed;
    } else {
      view.bytes = true;
    }
    CommandContext ctx{state, emitter, runtime, call.window_label};
    shell::InvokeResult result;
    try {
      result = bodies.run(id, view, ctx);
    } catch (...) {
      logging::detail::report_current_exception(std::source_location::current());
      result = {false, core::json::encode(fmt::format("command {} panicked", command_info(id).name))};
    }
    // Replying after the try block keeps a throwing reply from being caught above and answered a
    // second time.
    call.reply(std::move(result));
  }
};

}  // namespace

bool Dispatcher::handle(Call call) {
  const std::optional<CommandId> id = find_command(call.command);
  if (!id) return false;
  Execution exec{bodies_, state_, emitter_, runtime_};
  if (command_info(*id).kind == CommandKind::Main) {
    exec(*id, call);
  } else {
    // The task owns the call and copies exec, whose references point at the bodies and state map
    // themselves, not at this stack frame.
    tasks_.execute([exec, id = *id, call = std::move(call)]() mutable { exec(id, call); });
  }
  return true;
}

shell::InvokeHandler Dispatcher::invoke_handler() {
  return [this](std::string_view window_label, std::string_view command, std::string_view args_json,
                shell::Responder reply) {
    // The views are copied into strings because a task may outlive them; reply is copied because
    // handle() consumes the call even when it returns false.
    Call call{std::string(command), std::string(args_json), std::string(window_label), reply};
    if (!handle(std::move(call))) reply(shell::InvokeResult{false, core::json::encode(not_found_error(command))});
  };
}

}  // namespace orvalo::commands
