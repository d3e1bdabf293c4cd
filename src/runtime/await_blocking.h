// One job on the runtime's blocking pool, awaited by the caller: what a task does when a step of
// its work may block for long (text recognition, PDF extraction) and it wants that step to be a
// job of its own.
//
//   auto lines = runtime::await_blocking(ctx.runtime, [bytes] { return recognise(bytes); });
//   if (!lines) fail("recognition task failed: " + lines.error());   // the job threw or never ran
//
// Safe from any thread. The caller's thread waits; the pool grows a thread when every thread is
// busy, so a pool task may await a job of its own.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/runtime.h"

namespace orvalo::runtime {

// The value `job` returns, run on `runtime`'s blocking pool (in the calling thread when
// `runtime` is null) and awaited. Error: the text of what the job threw ("unknown error" when
// it is not a std::exception), or the broken promise's text when the job was dropped unrun.
template <typename F, typename T = std::invoke_result_t<F&>>
std::expected<T, std::string> await_blocking(Runtime* runtime, F job) {
  try {
    // In place: T may itself be an expected, which must not be read as this one.
    if (runtime == nullptr) return std::expected<T, std::string>(std::in_place, job());
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    runtime->spawn_blocking([promise, job = std::move(job)]() mutable {
      try {
        promise->set_value(job());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    // A job dropped unrun breaks the promise: the job was cancelled.
    return std::expected<T, std::string>(std::in_place, answer.get());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown error"));
  }
}

}  // namespace orvalo::runtime
