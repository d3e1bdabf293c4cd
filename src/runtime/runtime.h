// The asynchronous runtime: one boost::asio::io_context run by a small pool of worker threads, for
// network work, timers and listeners, and a separate pool for blocking work (task commands, file
// and process waits), which grows a thread whenever every thread is busy so that one waiting task
// never holds up another.
//
//   runtime::Runtime runtime({.workers = 2});
//   runtime.spawn([] { ... });            // short work on the io_context's threads
//   runtime.spawn_blocking([] { ... });   // work that may wait as long as it needs
//   boost::asio::steady_timer t(runtime.io());   // include <boost/asio.hpp> where asio is used
//
// Nobody waits for a spawned task; the destructor stops the io_context, lets queued blocking tasks
// finish and joins every thread. All methods are safe from any thread. Every task body runs inside
// a catch-all that logs an escaped exception as a panic and keeps the thread alive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace orvalo::runtime {

// Where a task is run; the dispatcher takes one so tests can supply their own.
class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;
  // Runs `task` on another thread, soon; never on the calling thread.
  virtual void execute(std::function<void()> task) = 0;
};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 2;             // threads running the io_context
    std::size_t max_blocking_threads = 64;  // beyond this, blocking tasks queue
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Posts `task` to the io_context.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  boost::asio::io_context& io();

  // The blocking pool as a TaskExecutor (what task commands run on).
  TaskExecutor& blocking_executor();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalo::runtime
