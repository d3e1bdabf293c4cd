#include "runtime/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/panic.h"

namespace orvalo::runtime {

namespace {

// Threads that each take one task at a time; a new thread starts when a task arrives and no
// thread is idle, up to the limit.
class BlockingPool final : public TaskExecutor {
 public:
  explicit BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}
  ~BlockingPool() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void execute(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      std::string name = "blocking-" + std::to_string(threads_.size());
      threads_.emplace_back([this, name] { run(name); });
    } else {
      cv_.notify_one();
    }
  }

 private:
  void run(const std::string& name) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      logging::guarded(name, task);
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(Options o) : blocking(o.max_blocking_threads), work(boost::asio::make_work_guard(io)) {
    const std::size_t n = o.workers ? o.workers : 1;
    for (std::size_t i = 0; i < n; ++i) {
      workers.emplace_back([this, i] {
        // Every posted task runs under its own guard, so run() only returns when stopped.
        logging::guarded("runtime-" + std::to_string(i), [this] { io.run(); });
      });
    }
  }
  ~Impl() {
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
  }

  boost::asio::io_context io;
  BlockingPool blocking;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::vector<std::thread> workers;
};

Runtime::Runtime() : Runtime(Options{}) {}
Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->io, [t = std::move(task)] { logging::guarded("runtime", t); });
}

void Runtime::spawn_blocking(std::function<void()> task) { impl_->blocking.execute(std::move(task)); }

boost::asio::io_context& Runtime::io() { return impl_->io; }

TaskExecutor& Runtime::blocking_executor() { return impl_->blocking; }

}  // namespace orvalo::runtime
