// The command dispatcher: the one door from the web interface into the core. The shell hands it
// every call (name, arguments, calling window, a one-shot responder); it finds the command in the
// table (command_table.h), decodes the arguments, supplies the managers, runs the body and answers
// with the result as JSON or with an error text (a JSON string).
//
// Binding a body (each subsystem, in its own register function, called from bodies.cpp):
//
//   // commands.def: ORVALO_COMMAND(suspend_binding, Main, ("id"), ("string"), "unit | string", "...")
//   std::expected<void, std::string> suspend_binding(CommandContext& ctx, std::string id);
//   std::optional<std::string> pick(State<HistoryManager> history, std::optional<std::string> path);
//
//   void register_shortcut_commands(CommandBodies& bodies) {
//     bodies.bind<CommandId::suspend_binding>(&suspend_binding);
//     bodies.bind<CommandId::get_available_typing_tools>([] { return std::vector<std::string>{"auto"}; });
//   }
//
// A body may take `CommandContext&` first; then, in declaration order, one C++ parameter per
// parameter name of its table row (decoded from the payload under the row's wire key) and any
// number of `State<M>` parameters (looked up in the state map; its error-text name comes from
// `state_name<M>`). bind() checks at compile time that the payload parameters match the row in
// number and in notation (`string` = std::string, `u32` = std::uint32_t, `T?` = std::optional<T>,
// `list<T>` = std::vector<T>, a named type = the reflected type of that name) and that the return
// type matches the row's result: "none" = void, "T" = T, "T | string" = std::expected<T,
// std::string> (T = void for "unit"). A row whose body is not bound answers "Command {} is not
// implemented yet" (kept for rows a later table adds; every row of this table has a body, and the
// dispatch tests name any that has none). Each row is bound once: a second bind is refused, and
// check_single_bindings() fails the start-up naming the row.
//
// Answers: a value is encoded with the JSON codec ("null" for void and unit); an error is the JSON
// string of its text. Argument errors use these texts, and the body does not run:
//   "command {C} missing required key {K}"
//   "command {C} expected a value for key {K} but the IPC call used a bytes payload"
//   "invalid args `{K}` for command `{C}`: {decoder message}"
//   "state not managed for field `{K}` on command `{C}`. You must call `.manage()` before using this command"
// A missing key, a null value or a payload that is not an object reads as absent for an optional
// parameter; members that match no parameter are ignored.
//
// Threads: handle() is called on the main thread. A Main command is decoded and run there before
// handle() returns. A Task command is moved whole into a task on the TaskExecutor (the runtime's
// blocking pool) and decoded and run there; handle() returns at once, and task answers may arrive in
// any order. A body that throws is reported as a panic and answered "command {C} panicked".
//
// The context a body gets: the state map (managers, first registration wins), the emitter for
// events (null in tests that pass none), the runtime (null when the dispatcher has none) and the
// calling window's label. The dispatcher, its bodies, state map and emitter must outlive every
// task it started.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/dispatch/command_table.h"
#include "core/json/codec.h"
#include "core/json/type_description.h"
#include "runtime/runtime.h"
#include "shell/emitter.h"
#include "shell/invoke.h"
#include "shell/state.h"

namespace orvalo::commands {

// A payload of raw bytes (the page sent an ArrayBuffer instead of an arguments object).
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// One invocation as the dispatcher sees it.
struct Call {
  std::string command;
  std::variant<std::string, RawBytes> payload;  // the arguments object as JSON text, or raw bytes
  std::string window_label;
  shell::Responder reply;
};

struct CommandContext {
  shell::StateMap& state;
  shell::Emitter* emitter = nullptr;
  runtime::Runtime* runtime = nullptr;
  std::string window_label;
};

// The name a state parameter has in error texts ("historyManager"); specialise beside the manager.
template <typename M>
inline constexpr std::string_view state_name = "state";

// A body parameter taken from the state map.
template <typename M>
struct State {
  std::shared_ptr<M> value;
  M* operator->() const { return value.get(); }
  M& operator*() const { return *value; }
};

// The description of one command in the catalogue (catalogue.h builds the list).
struct ArgumentDescription {
  std::string_view name;  // as declared, `_from` included
  core::json::TypeShape shape;
};
struct CommandResult {
  struct Value {
    core::json::TypeShape shape;
  };
  struct OkOrError {
    core::json::TypeShape ok;
    core::json::TypeShape error;
  };
  std::variant<Value, OkOrError> form;
};

// Error texts of the dispatcher.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string bytes_payload_error(std::string_view command, std::string_view key);
using shell::invalid_args_error;  // the shell's own plugins answer the same text
std::string state_missing_error(std::string_view command, std::string_view key);
std::string unbound_error(std::string_view command);
std::string not_found_error(std::string_view command);

namespace detail {

// The payload as a body's decoders see it.
struct PayloadView {
  const nlohmann::json* object = nullptr;  // the parsed payload; null for raw bytes
  bool bytes = false;
};

// Looks `key` up: nullptr when absent (missing member, not an object, raw bytes).
const nlohmann::json* payload_member(const PayloadView& p, std::string_view key);

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using inner = T;
};
template <typename T>
struct IsState : std::false_type {};
template <typename M>
struct IsState<State<M>> : std::true_type {
  using manager = M;
};
template <typename T>
struct IsEncoded : std::false_type {};
template <typename T>
struct IsEncoded<core::json::Encoded<T>> : std::true_type {
  using inner = T;
};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V>
struct IsStringMap<std::map<std::string, V>> : std::true_type {
  using value = V;
};

// Whether C++ type T has the catalogue notation `n`. Types with a custom codec that the notation
// cannot name (channels, pass-through JSON) are accepted as they are.
template <typename T>
constexpr bool matches_notation(std::string_view n) {
  namespace json = core::json;
  if constexpr (IsEncoded<T>::value) {
    return matches_notation<typename IsEncoded<T>::inner>(n);
  } else if constexpr (IsOptional<T>::value) {
    return n.ends_with('?') && matches_notation<typename IsOptional<T>::inner>(n.substr(0, n.size() - 1));
  } else if constexpr (IsVector<T>::value) {
    return n.starts_with("list<") && n.ends_with('>') &&
           matches_notation<typename IsVector<T>::inner>(n.substr(5, n.size() - 6));
  } else if constexpr (IsStringMap<T>::value) {
    return n.starts_with("map<string, ") && n.ends_with('>') &&
           matches_notation<typename IsStringMap<T>::value>(n.substr(12, n.size() - 13));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return n == "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return n == "bool";
  } else if constexpr (std::is_same_v<T, float>) {
    return n == "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return n == "f64";
  } else if constexpr (std::is_same_v<T, json::Unit>) {
    return n == "unit";
  } else if constexpr (std::is_integral_v<T>) {
    return n == json::Codec<T>::type_name() || (n == "usize" && std::is_same_v<T, std::size_t>) ||
           (n == "isize" && std::is_same_v<T, std::ptrdiff_t>);
  } else if constexpr (json::ReflectedRecord<T> || json::ReflectedEnum<T>) {
    return n == json::detail::Reflection<T>::info.name;
  } else {
    return true;
  }
}

template <typename R>
constexpr bool matches_result(std::string_view n) {
  if constexpr (std::is_void_v<R>) {
    return n == "none";
  } else if constexpr (IsExpected<R>::value) {
    using T = typename R::value_type;
    if (!n.ends_with(" | string")) return false;
    std::string_view ok = n.substr(0, n.size() - 9);
    if constexpr (std::is_void_v<T>) return ok == "unit";
    else return matches_notation<T>(ok);
  } else {
    return !n.ends_with(" | string") && n != "none" && matches_notation<R>(n);
  }
}

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <typename A>
constexpr bool is_context = std::is_same_v<A, CommandContext&>;
template <typename A>
constexpr bool is_payload = !is_context<A> && !IsState<std::remove_cvref_t<A>>::value;

// The payload index of parameter I (how many payload parameters precede it).
template <typename Args, std::size_t I>
constexpr std::size_t payload_index() {
  return []<std::size_t... J>(std::index_sequence<J...>) {
    return (std::size_t{0} + ... + (is_payload<std::tuple_element_t<J, Args>> ? 1 : 0));
  }(std::make_index_sequence<I>{});
}
template <typename Args>
constexpr std::size_t payload_count() {
  return payload_index<Args, std::tuple_size_v<Args>>();
}

template <typename T>
core::json::TypeShape describe_value(core::json::TypeRegistry& r) {
  if constexpr (std::is_void_v<T>) return core::json::unit_shape();
  else return core::json::describe<T>(r);
}

}  // namespace detail

// Bodies for the command table, one slot per row. Bound once at start-up, then only read.
class CommandBodies {
 public:
  using Runner = shell::InvokeResult (*)(const void* body, const detail::PayloadView& payload, CommandContext& ctx);
  using Describer = void (*)(core::json::TypeRegistry& registry, std::vector<ArgumentDescription>& arguments,
                             std::optional<CommandResult>& result);

  struct Slot {
    std::shared_ptr<const void> body;  // the callable, type-erased
    Runner run = nullptr;
    Describer describe = nullptr;
  };

  // Binds `body` to the command `Id`; see the top of this file. A row is bound once: a second
  // bind of the same row keeps the first body and is listed by rebound() (the start-up check,
  // check_single_bindings, fails on it).
  template <CommandId Id, typename F>
  void bind(F body);

  bool is_bound(CommandId id) const { return slots_[static_cast<std::size_t>(id)].run != nullptr; }
  std::size_t unbound_count() const;
  // The rows without a body, in table order.
  std::vector<CommandId> unbound() const;
  // The rows a second bind was refused for, once each, in the order of the refusals.
  const std::vector<CommandId>& rebound() const { return rebound_; }
  const Slot& slot(CommandId id) const { return slots_[static_cast<std::size_t>(id)]; }

  // Decodes the arguments and runs the body of `id` on the calling thread; the unbound answer for
  // a row without a body.
  shell::InvokeResult run(CommandId id, const detail::PayloadView& payload, CommandContext& ctx) const;

 private:
  template <CommandId Id, typename F, typename Args, std::size_t... I>
  static shell::InvokeResult run_typed(const F& body, const detail::PayloadView& payload, CommandContext& ctx,
                                       std::index_sequence<I...>);
  template <CommandId Id, typename A, std::size_t I, typename Args>
  static bool decode_param(std::optional<std::remove_cvref_t<A>>& slot, const detail::PayloadView& payload,
                           CommandContext& ctx, std::string& error);

  std::array<Slot, kCommandCount> slots_{};
  std::vector<CommandId> rebound_;
};

// The start-up check of a set of bodies: an error naming every row that was bound more than once
// ("command {} is bound more than once", joined by "; "), else nothing.
std::expected<void, std::string> check_single_bindings(const CommandBodies& bodies);

// The bodies this build has: every subsystem's register function, run once on first use.
const CommandBodies& default_command_bodies();

class Dispatcher {
 public:
  Dispatcher(const CommandBodies& bodies, shell::StateMap& state, runtime::TaskExecutor& tasks,
             shell::Emitter* emitter = nullptr, runtime::Runtime* runtime = nullptr);

  // Takes one call. True when it named a command (the call is then answered exactly once, now or
  // from a task); false when it did not (the call is released unanswered).
  bool handle(Call call);

  // The shell's invoke handler: handle(), answering "Command {} not found" for unknown names.
  shell::InvokeHandler invoke_handler();

 private:
  const CommandBodies& bodies_;
  shell::StateMap& state_;
  runtime::TaskExecutor& tasks_;
  shell::Emitter* emitter_;
  runtime::Runtime* runtime_;
};

// ---------------------------------------------------------------------------------------------

template <CommandId Id, typename A, std::size_t I, typename Args>
bool CommandBodies::decode_param(std::optional<std::remove_cvref_t<A>>& slot, const detail::PayloadView& payload,
                                 CommandContext& ctx, std::string& error) {
  using T = std::remove_cvref_t<A>;
  constexpr const CommandInfo& info = command_info(Id);
  if constexpr (detail::IsState<T>::value) {
    using M = typename detail::IsState<T>::manager;
    auto value = ctx.state.try_get<M>();
    if (!value) {
      error = state_missing_error(info.name, state_name<M>);
      return false;
    }
    slot.emplace(T{std::move(value)});
    return true;
  } else {
    constexpr std::size_t p = detail::payload_index<Args, I>();
    constexpr std::string_view key = info.params[p].wire_key.view();
    if (payload.bytes) {
      error = bytes_payload_error(info.name, key);
      return false;
    }
    const nlohmann::json* v = detail::payload_member(payload, key);
    if constexpr (detail::IsOptional<T>::value) {
      if (!v) {
        slot.emplace(std::nullopt);
        return true;
      }
    } else {
      if (!v) {
        error = missing_key_error(info.name, key);
        return false;
      }
    }
    T value{};
    if (auto st = core::json::decode_into(*v, value); !st) {
      error = invalid_args_error(info.name, key, st.error().message);
      return false;
    }
    slot.emplace(std::move(value));
    return true;
  }
}

template <CommandId Id, typename F, typename Args, std::size_t... I>
shell::InvokeResult CommandBodies::run_typed(const F& body, const detail::PayloadView& payload, CommandContext& ctx,
                                             std::index_sequence<I...>) {
  using R = typename detail::Signature<F>::result;
  std::tuple<std::optional<std::remove_cvref_t<std::tuple_element_t<I, Args>>>...> slots;
  std::string error;
  bool ok = true;
  (void)((ok = ok && [&] {
            using A = std::tuple_element_t<I, Args>;
            if constexpr (detail::is_context<A>) return true;
            else return decode_param<Id, A, I, Args>(std::get<I>(slots), payload, ctx, error);
          }()),
         ...);
  if (!ok) return {false, core::json::encode(error)};
  auto arg = [&]<std::size_t J>() -> decltype(auto) {
    using A = std::tuple_element_t<J, Args>;
    if constexpr (detail::is_context<A>) return (ctx);
    else return std::move(*std::get<J>(slots));
  };
  if constexpr (std::is_void_v<R>) {
    body(arg.template operator()<I>()...);
    return {true, "null"};
  } else {
    R r = body(arg.template operator()<I>()...);
    if constexpr (detail::IsExpected<R>::value) {
      static_assert(std::is_same_v<typename R::error_type, std::string>, "command errors are texts");
      if (!r) return {false, core::json::encode(r.error())};
      if constexpr (std::is_void_v<typename R::value_type>) return {true, "null"};
      else if constexpr (detail::IsEncoded<typename R::value_type>::value) return {true, std::move(r->text)};
      else return {true, core::json::encode(*r)};
    } else {
      return {true, core::json::encode(r)};
    }
  }
}

template <CommandId Id, typename F>
void CommandBodies::bind(F body) {
  using Sig = detail::Signature<F>;
  using Args = typename Sig::args;
  using R = typename Sig::result;
  constexpr const CommandInfo& info = command_info(Id);
  static_assert(detail::payload_count<Args>() == info.params.size(),
                "the body's payload parameters differ in number from the command's table row");
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (true && ... &&
                (!detail::is_payload<std::tuple_element_t<I, Args>> ||
                 detail::matches_notation<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(
                     info.params[detail::payload_index<Args, I>()].type)));
      }(std::make_index_sequence<std::tuple_size_v<Args>>{}),
      "a payload parameter's C++ type does not match the notation in the command's table row");
  static_assert(detail::matches_result<R>(info.result), "the body's return type does not match the table row");

  Slot& s = slots_[static_cast<std::size_t>(Id)];
  if (s.run) {  // bound already: the first body stays
    if (std::find(rebound_.begin(), rebound_.end(), Id) == rebound_.end()) rebound_.push_back(Id);
    return;
  }
  s.body = std::make_shared<const F>(std::move(body));
  s.run = [](const void* b, const detail::PayloadView& payload, CommandContext& ctx) -> shell::InvokeResult {
    return run_typed<Id, F, Args>(*static_cast<const F*>(b), payload, ctx,
                                  std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  s.describe = [](core::json::TypeRegistry& registry, std::vector<ArgumentDescription>& arguments,
                  std::optional<CommandResult>& result) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using A = std::tuple_element_t<I, Args>;
            if constexpr (detail::is_payload<A>) {
              arguments.push_back(ArgumentDescription{info.params[detail::payload_index<Args, I>()].name,
                                                      core::json::describe<std::remove_cvref_t<A>>(registry)});
            }
          }(),
          ...);
    }(std::make_index_sequence<std::tuple_size_v<Args>>{});
    if constexpr (std::is_void_v<R>) {
      result.reset();
    } else if constexpr (detail::IsExpected<R>::value) {
      result = CommandResult{CommandResult::OkOrError{detail::describe_value<typename R::value_type>(registry),
                                                      core::json::primitive_shape(core::json::PrimitiveKind::String)}};
    } else {
      result = CommandResult{CommandResult::Value{core::json::describe<R>(registry)}};
    }
  };
}

}  // namespace orvalo::commands
