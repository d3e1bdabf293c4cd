#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/atspi_session.h"

namespace orvalo::platform::atspi {

namespace {

using namespace std::chrono_literals;

// How often a waiting caller looks whether the context has lost its owner (an owner that was
// another caller, not a loop), so that it can run what waits on the context itself.
constexpr auto kOwnerPoll = 50ms;
// At most this many sources are dispatched in one such turn (a source that stays ready ends it).
constexpr int kIterationsPerTurn = 64;

// One call handed to the owner's thread. The caller's `call` lives as long as the caller waits:
// the job either never starts (given up before) or is waited for until it has ended.
struct Job {
  enum class State { Pending, Running, Done, GivenUp };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Pending;
  const std::function<void()>* call = nullptr;

  static gboolean run(gpointer data) {
    auto& job = **static_cast<std::shared_ptr<Job>*>(data);
    {
      std::lock_guard lock(job.mutex);
      if (job.state != State::Pending) return G_SOURCE_REMOVE;
      job.state = State::Running;
    }
    (*job.call)();
    {
      std::lock_guard lock(job.mutex);
      job.state = State::Done;
    }
    job.changed.notify_all();
    return G_SOURCE_REMOVE;
  }
  static void destroy(gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); }
};

// Runs `call` while this thread owns `context` (acquired here when nobody else owns it).
bool run_as_owner(GMainContext* context, const std::function<void()>& call) {
  if (!g_main_context_acquire(context)) return false;
  call();
  g_main_context_release(context);
  return true;
}

}  // namespace

bool run_on_bus_thread(const std::function<void()>& call, std::chrono::milliseconds start_limit) {
  GMainContext* context = g_main_context_default();
  if (run_as_owner(context, call)) return true;

  auto job = std::make_shared<Job>();
  job->call = &call;
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, &Job::run, new std::shared_ptr<Job>(job), &Job::destroy);
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  std::unique_lock lock(job->mutex);
  while (job->state == Job::State::Pending) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      job->state = Job::State::GivenUp;
      return false;
    }
    job->changed.wait_until(lock, std::min(deadline, now + kOwnerPoll));
    if (job->state != Job::State::Pending) break;
    // The owner may have been another caller that has let go, with no loop to run what waits:
    // take the context and run it here.
    lock.unlock();
    if (g_main_context_acquire(context)) {
      for (int i = 0; i < kIterationsPerTurn && g_main_context_iteration(context, FALSE); ++i) {
      }
      g_main_context_release(context);
    }
    lock.lock();
  }
  job->changed.wait(lock, [&] { return job->state == Job::State::Done; });
  return true;
}

void unref_on_bus_thread(gpointer object) {
  if (!object) return;
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    g_object_unref(object);
    g_main_context_release(context);
    return;
  }
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

}  // namespace orvalo::platform::atspi
