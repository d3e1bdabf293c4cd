// Changing the dictation language: shared by the language shortcuts, the tray's language submenu
// and the language setting.
//
//   shortcut::set_dictation_language(app, "de");
//
// The same language only tells the main window again ("dictation-language-changed" with the code);
// a new one is saved, the tray menu rebuilt, the Read Aloud voice synced in the background, and
// then the main window told. A failed save is logged and answered as "Failed to persist settings:
// {}", with nothing rebuilt, synced or told. Safe from any thread; returns without waiting for
// the voice sync.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace orvalo::shell {
class App;
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

// `emitter` is kept by the background voice sync until it ends.
std::expected<void, std::string> set_dictation_language(shell::StateMap& state, std::shared_ptr<shell::Emitter> emitter,
                                                        const std::string& code);
std::expected<void, std::string> set_dictation_language(shell::App& app, const std::string& code);

}  // namespace orvalo::shortcut
