// The correction watcher on a real desktop: Xvfb, openbox and the accessibility bus inside a
// private session bus, with the GTK 3 text-fields program focused. Text typed into its entry
// reaches the AT-SPI listener (delivered through the GLib main loop, run here on the test's
// thread), and after the quiet period the field's text is read and the correction is offered.
#include "correction_watcher/correction_watcher.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>

#include "correction_tracker/types.h"
#include "frontmost_app/frontmost_app.h"
#include "overlay/correction_card.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/text_change_observer.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"

namespace orvalo::correction_watcher {
namespace {

using namespace std::chrono_literals;

#define ORVALO_IN_DESKTOP(suite, name)                                   \
  if (!::orvalo::testing::in_desktop_session()) {                       \
    return ::orvalo::testing::run_in_desktop_session(#suite "." #name); \
  }                                                                      \
  ::orvalo::testing::DesktopSession desktop_session;                    \
  ASSERT_TRUE(desktop_session.start()) << desktop_session.error();      \
  frontmost_app::set_desktop(nullptr)

// Runs the default main context (where libatspi delivers events) until `probe` holds.
template <typename F>
bool pump_until(F probe, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (probe()) return true;
    g_usleep(20'000);
  }
  return false;
}

TEST(CorrectionWatcherDesktop, TypingIntoTheEntryFiresTheListener) {
  ORVALO_IN_DESKTOP(CorrectionWatcherDesktop, TypingIntoTheEntryFiresTheListener);
  testing::TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  std::unique_ptr<platform::AccessibleElement> element;
  ASSERT_TRUE(testing::eventually([&] {
    element = frontmost_app::focused_ui_element();
    return element && element->pid() == fields.pid();
  }, 20s));

  auto observer = platform::make_text_change_observers()->create(fields.pid());
  ASSERT_TRUE(observer) << observer.error();
  std::atomic<int> changes{0};
  ASSERT_TRUE((*observer)->add_notification(*element, [&] { ++changes; }));

  auto synth = platform::make_keyboard_synthesizer();
  ASSERT_TRUE(synth) << synth.error();
  // The toolkit learns of the new listener a moment after it is registered: type until it reports.
  int typed = 0;
  ASSERT_TRUE(pump_until([&] {
    if (changes > 0) return true;
    EXPECT_TRUE((*synth)->text("x"));
    ++typed;
    return false;
  }, 20s));
  EXPECT_TRUE(pump_until([&] { return frontmost_app::ax_string_attribute(*element, platform::kAttrValue) ==
                                      std::string(static_cast<std::size_t>(typed), 'x'); },
                         10s));

  // Gone: typing no longer reaches it.
  observer->reset();
  const int before = changes;
  ASSERT_TRUE(fields.command("set entry after"));
  EXPECT_FALSE(pump_until([&] { return changes != before; }, 1500ms));
}

TEST(CorrectionWatcherDesktop, AnEditOfThePastedTextIsOfferedOnTheCard) {
  ORVALO_IN_DESKTOP(CorrectionWatcherDesktop, AnEditOfThePastedTextIsOfferedOnTheCard);
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  shell::WindowConfig card;
  card.label = overlay::kCorrectionCardLabel;
  card.visible = false;
  context.windows = {card};
  auto app = shell::AppBuilder().options(options).build(context);
  ASSERT_TRUE(app);
  (*app)->manage(std::make_shared<correction_tracker::LastPasteRecord>());
  (*app)->manage(std::make_shared<correction_tracker::CorrectionState>());
  set_observers(nullptr);

  testing::TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command("set entry see you at the cafe"));
  {
    auto record = (*app)->state().try_get<correction_tracker::LastPasteRecord>();
    std::lock_guard lock(record->mutex);
    record->value = correction_tracker::LastPaste{"see you at the cafe", std::chrono::steady_clock::now()};
  }
  ASSERT_TRUE(testing::eventually([&] {
    auto element = frontmost_app::focused_ui_element();
    return element && element->pid() == fields.pid();
  }, 20s));
  // Watched from this thread, which runs the main loop that delivers the notifications.
  watch_focused_field(**app);
  ASSERT_TRUE(is_watching());

  auto synth = platform::make_keyboard_synthesizer();
  ASSERT_TRUE(synth) << synth.error();
  auto cards = [&] {
    std::size_t n = 0;
    for (const auto& e : (*app)->headless()->events()) n += e.event == "correction-card-data";
    return n;
  };
  // Replace the last word by "café", typed; again while the listener is not yet known to GTK.
  ASSERT_TRUE(pump_until([&] {
    if (debounce_threads_started() > 0) return true;
    EXPECT_TRUE(fields.command("set entry see you at the"));
    EXPECT_TRUE(fields.command("caret entry 14"));
    EXPECT_TRUE((*synth)->text(" caf\u00e9"));
    return false;
  }, 20s));
  ASSERT_TRUE(pump_until([&] { return cards() == 1; }, 20s)) << "the debounce never offered the card";
  auto events = (*app)->headless()->events();
  auto it = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "correction-card-data"; });
  EXPECT_EQ(it->payload_json, R"({"from":"cafe","to":"café"})");
  stop_watching();
  EXPECT_TRUE(pump_until([] { return !debounce_running(); }, 10s));
  (*app)->headless()->flush();
}

}  // namespace
}  // namespace orvalo::correction_watcher
