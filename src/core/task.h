// A cancellable task: a body handed to an executor (the runtime's pool, a thread, a test's own
// queue) whose owner can wait for its result or ask it to stop.
//
//   auto task = core::spawn_task([&rt](auto run) { rt.spawn_blocking(std::move(run)); },
//                                [text](const core::CancelToken& cancel) { return fetch(text, cancel); });
//   ...
//   if (user_skipped) task.abort();          // the body sees cancel.cancelled() from now on
//   auto result = task.await();              // blocks until the body has returned
//
// Cancellation is cooperative: abort() only raises the task's token; the body decides where it
// looks at it (an HTTP transfer ends at its next progress callback when its on_progress returns
// !cancel.cancelled(); see http_progress_check below) and what it returns then. An aborted task
// still runs to its end and still gives a result to await(). Dropping the handle without awaiting
// leaves the body running (detached) and does not abort it.
//
// await() gives the result once (a second call is an error of the caller). When the body throws,
// await() throws that exception; when the executor drops the body without running it, await()
// throws std::future_error (broken promise). abort(), finished() and token() are safe from any
// thread; await() belongs to the handle's owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvalo::core {

// A shared stop request: every copy sees the same flag. A default token is never cancelled unless
// cancel() is called on it or on a copy.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }
  void cancel() const { flag_->store(true, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// An on_progress callback for core::http::Request that ends the transfer once `cancel` is raised.
inline std::function<bool(std::uint64_t, std::uint64_t)> http_progress_check(CancelToken cancel) {
  return [cancel = std::move(cancel)](std::uint64_t, std::uint64_t) { return !cancel.cancelled(); };
}

// Where a task body runs: called once with the body, it must run it later on another thread.
using TaskSpawner = std::function<void(std::function<void()>)>;

template <typename T>
class TaskHandle {
 public:
  TaskHandle(std::future<T> result, CancelToken token) : result_(std::move(result)), token_(std::move(token)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;

  // Blocks until the body has returned; its result (or its exception).
  T await() { return result_.get(); }
  // True once the body has returned, or false after `timeout` without it.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    return result_.wait_for(timeout) == std::future_status::ready;
  }
  bool finished() const { return wait_for(std::chrono::seconds(0)); }
  // Asks the body to stop (raises its token); returns at once.
  void abort() const { token_.cancel(); }
  const CancelToken& token() const { return token_; }

 private:
  std::future<T> result_;
  CancelToken token_;
};

// Hands `body(token)` to `spawn` and returns the handle of that run.
template <typename F>
auto spawn_task(const TaskSpawner& spawn, F body) -> TaskHandle<std::invoke_result_t<F&, const CancelToken&>> {
  using T = std::invoke_result_t<F&, const CancelToken&>;
  CancelToken token;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // Shared so that a move-only body still fits in a std::function.
  auto shared_body = std::make_shared<F>(std::move(body));
  spawn([promise, token, shared_body] {
    try {
      if constexpr (std::is_void_v<T>) {
        (*shared_body)(token);
        promise->set_value();
      } else {
        promise->set_value((*shared_body)(token));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return TaskHandle<T>(std::move(future), std::move(token));
}

}  // namespace orvalo::core
