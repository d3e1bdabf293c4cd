// Notices the user's edits in the field a dictation was just pasted into: the focused field is
// observed for text changes; once it has been quiet for two seconds its text goes to the
// correction tracker, which may offer a dictionary entry on the correction card.
//
//   // paste step, after recording the paste, when `learn_words_from_edits` is on:
//   app.post_to_main([&app] { correction_watcher::watch_focused_field(app); });
//   // the setting switched off:
//   app.post_to_main([] { correction_watcher::stop_watching(); });
//
// State: one process-wide watch (the observer, the observed element and the callback's shared
// generation counter) behind a mutex, and one atomic flag that is true while a debounce thread
// exists (at most one). Each notification bumps the generation; the debounce thread sleeps two
// seconds at a time until a whole sleep passes without a bump, then hops to the main thread,
// where the watched element is read (or, when it cannot be, the focused field).
//
// Threads: watch_focused_field, stop_watching, check_attached_field and check_now run on the main
// thread, where notifications arrive too; the debounce thread only reads the counter and posts.
// Nothing here reports an error: every failure ends in a log line and no watch.
#pragma once

#include <memory>

#include "core/clock.h"
#include "platform/text_change_observer.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::correction_watcher {

// The observers and the debounce sleeper in use (the AT-SPI ones and real sleeps until a test
// sets others; null restores each).
void set_observers(std::shared_ptr<platform::TextChangeObservers> observers, core::Sleeper* sleeper = nullptr);

// Removes any watch, resets the correction state (offered pairs, pending pair) and observes the
// focused field, unless it belongs to this process.
void watch_focused_field(shell::App& app);
// Removes the current watch, if any (a running debounce keeps its own counter).
void stop_watching();
// Whether a watch is in place.
bool is_watching();
// Reads the watched element's text and hands it to the tracker; false when there is no watch or
// the element has no text.
bool check_attached_field(shell::App& app);
// check_attached_field, else the tracker's check of the focused field.
void check_now(shell::App& app);

// Whether a debounce thread exists (until it has posted its detection), and how many were
// started in this process (diagnostics).
bool debounce_running();
unsigned long long debounce_threads_started();

}  // namespace orvalo::correction_watcher
