// Reads over the accessibility bus about another application, on a real desktop (Xvfb, openbox,
// the accessibility bus in a private session bus, the GTK 3 text-fields program): asked from any
// thread, they run on the thread whose loop owns the default main context, as the shell's GTK
// thread does, and on the asking thread itself when no loop runs.
#include <gtest/gtest.h>
#include <glib-object.h>

#include <chrono>
#include <atomic>
#include <future>
#include <vector>
#include <thread>

#include "platform/atspi_elements.h"
#include "platform/atspi_session.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"

namespace orvalo::platform::atspi {
namespace {

using namespace std::chrono_literals;

#define ORVALO_IN_DESKTOP(suite, name)                                   \
  if (!::orvalo::testing::in_desktop_session()) {                       \
    return ::orvalo::testing::run_in_desktop_session(#suite "." #name); \
  }                                                                      \
  ::orvalo::testing::DesktopSession desktop_session;                    \
  ASSERT_TRUE(desktop_session.start()) << desktop_session.error()

// A loop on the default main context on a thread of its own, as the shell's GTK thread runs one;
// hold() keeps that thread busy inside the loop until release().
class LoopThread {
 public:
  LoopThread() {
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = std::thread([this, &running] {
      loop_ = g_main_loop_new(g_main_context_default(), FALSE);
      g_idle_add(
          [](gpointer p) -> gboolean {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
          },
          &running);
      id_ = std::this_thread::get_id();
      g_main_loop_run(loop_);
    });
    started.wait();
  }
  ~LoopThread() {
    release();
    g_main_context_invoke(
        g_main_context_default(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  std::thread::id id() const { return id_; }

  // The loop's thread waits inside one of its sources until release().
  void hold() {
    held_ = std::promise<void>();
    std::promise<void> holding;
    auto inside = holding.get_future();
    struct Hold {
      std::promise<void>* holding;
      std::shared_future<void> until;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* h = static_cast<Hold*>(p);
          h->holding->set_value();
          h->until.wait_for(60s);
          delete h;
          return G_SOURCE_REMOVE;
        },
        new Hold{&holding, held_.get_future().share()});
    inside.wait();
    holding_ = true;
  }
  void release() {
    if (!holding_) return;
    holding_ = false;
    held_.set_value();
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::thread::id id_;
  std::promise<void> held_;
  bool holding_ = false;
};

TEST(AtspiBusThread, ACallFromAnotherThreadRunsOnTheLoopsThread) {
  LoopThread loop;
  std::thread::id ran_on;
  ASSERT_TRUE(run_on_bus_thread([&] { ran_on = std::this_thread::get_id(); }));
  EXPECT_EQ(ran_on, loop.id());
  // So does a reference dropped from here.
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  std::thread::id finalized_on;
  g_object_weak_ref(
      object, [](gpointer on, GObject*) { *static_cast<std::thread::id*>(on) = std::this_thread::get_id(); },
      &finalized_on);
  unref_on_bus_thread(object);
  ASSERT_TRUE(run_on_bus_thread([] {}));  // after the unref
  EXPECT_EQ(finalized_on, loop.id());
  // A call that its thread takes up late waits for it; one never taken up is given up and never runs.
  loop.hold();
  bool ran = false;
  EXPECT_FALSE(run_on_bus_thread([&] { ran = true; }, 200ms));
  loop.release();
  ASSERT_TRUE(run_on_bus_thread([] {}));  // queued after the given-up call
  EXPECT_FALSE(ran);
}

TEST(AtspiBusThread, WithoutALoopEachCallOwnsTheContextAndNoneOverlap) {
  std::atomic<int> inside{0}, most{0}, owned{0};
  auto call = [&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    owned += g_main_context_is_owner(g_main_context_default()) ? 1 : 0;
    std::this_thread::sleep_for(5ms);
    --inside;
  };
  std::vector<std::thread> askers;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      for (int n = 0; n < 10; ++n) done += run_on_bus_thread(call) ? 1 : 0;
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(done.load(), 40);
  EXPECT_EQ(owned.load(), 40);
  EXPECT_EQ(most.load(), 1);
  // Nothing keeps the context afterwards.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  g_main_context_release(g_main_context_default());
}

// The reads of the focused field of another application wait for the loop's thread: with that
// thread held they do not answer, and once it goes on they answer the field's text.
TEST(AtspiBusThreadDesktop, ReadsAboutAnotherApplicationRunOnTheLoopsThread) {
  ORVALO_IN_DESKTOP(AtspiBusThreadDesktop, ReadsAboutAnotherApplicationRunOnTheLoopsThread);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.command("set entry Hello there"));
  LoopThread loop;

  std::optional<std::string> value;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto element = focused_element_of(app.pid());
        value = element ? (*element)->string_attribute(kAttrValue) : std::nullopt;
        return value == "Hello there";
      },
      20s))
      << value.value_or("(none)");

  loop.hold();
  auto focused = std::async(std::launch::async, [&] { return focused_element_of(app.pid()); });
  // Asked while the loop's thread is held, the read waits for it.
  EXPECT_EQ(focused.wait_for(1500ms), std::future_status::timeout);
  auto tree = std::async(std::launch::async, [&] { return application_text_tree(app.pid(), 400ms); });
  EXPECT_EQ(tree.wait_for(500ms), std::future_status::timeout);
  loop.release();
  ASSERT_EQ(focused.wait_for(20s), std::future_status::ready);
  auto element = focused.get();
  ASSERT_TRUE(element) << element.error();
  EXPECT_EQ((*element)->string_attribute(kAttrValue), "Hello there");
  EXPECT_EQ((*element)->pid(), app.pid());
  ASSERT_EQ(tree.wait_for(20s), std::future_status::ready);
  auto root = tree.get();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->children().empty());
}

}  // namespace
}  // namespace orvalo::platform::atspi
