// The order of the cancel binding's register and unregister tasks on the runtime's pool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"
#include "shell/app.h"
#include "shortcut/backend_environment.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;

struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_running = false;
  bool release_first = false;
  std::vector<int> done;

  void add(int n) {
    {
      std::lock_guard lock(mutex);
      done.push_back(n);
    }
    changed.notify_all();
  }
};

TEST(CancelBindingTasks, OnlyTheLastAskedForActsOnceTheOneAtWorkHasFinished) {
  auto record = std::make_shared<Record>();
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(shell::Context{});
  ASSERT_TRUE(built);
  auto app = std::move(*built);
  app->manage(std::make_shared<runtime::Runtime>());

  // The first task is at work (a register, say) and holds on until told to finish.
  shortcut::spawn_cancel_binding_task(*app, [record] {
    std::unique_lock lock(record->mutex);
    record->first_running = true;
    record->changed.notify_all();
    record->changed.wait(lock, [&] { return record->release_first; });
    lock.unlock();
    record->add(1);
  });
  {
    std::unique_lock lock(record->mutex);
    ASSERT_TRUE(record->changed.wait_for(lock, 10s, [&] { return record->first_running; }));
  }
  // Meanwhile an unregister and a register are asked for: the register is what was last wanted.
  shortcut::spawn_cancel_binding_task(*app, [record] { record->add(2); });
  shortcut::spawn_cancel_binding_task(*app, [record] { record->add(3); });
  {
    std::lock_guard lock(record->mutex);
    record->release_first = true;
  }
  record->changed.notify_all();

  std::unique_lock lock(record->mutex);
  ASSERT_TRUE(record->changed.wait_for(lock, 10s, [&] { return record->done.size() >= 2; }));
  EXPECT_EQ(record->done, (std::vector<int>{1, 3}));
  lock.unlock();

  // A later task on its own acts as before.
  shortcut::spawn_cancel_binding_task(*app, [record] { record->add(4); });
  lock.lock();
  ASSERT_TRUE(record->changed.wait_for(lock, 10s, [&] { return record->done.size() >= 3; }));
  EXPECT_EQ(record->done, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace orvalo::testing
