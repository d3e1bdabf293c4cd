// Synthetic keyboard input and the pointer's location: the one synthesiser that pasting, typing,
// selection capture and agent typing share. The real one sends XTest events on its own X
// connection; the fake records what it was asked to send.
//
//   auto synth = platform::make_keyboard_synthesizer();        // error: no display, no XTest
//   (*synth)->key(platform::NamedKey::Control, platform::KeyDirection::Press);
//   (*synth)->raw(platform::kVirtualKeyV, platform::KeyDirection::Click);
//   (*synth)->text("Grüße 😀");
//
// Key codes of the other desktop's keyboard (9 is V, 36 Return, 114 Insert) are translated to
// keysyms. A character that no key of the current layout produces is typed through a spare key
// code bound to its keysym; borrowed codes stay bound until another character needs them (the
// toolkit may read the mapping long after the event was sent) and are unbound on destruction. Not thread-safe by
// itself: callers hold the shared state's mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

enum class KeyDirection { Press, Release, Click };
enum class NamedKey { Command, Control, Shift, Return, Insert };

inline constexpr std::uint16_t kVirtualKeyV = 9;
inline constexpr std::uint16_t kVirtualKeyC = 8;
inline constexpr std::uint16_t kVirtualKeyReturn = 36;
inline constexpr std::uint16_t kVirtualKeyInsert = 114;

struct PointerLocation {
  int x = 0;
  int y = 0;
  bool operator==(const PointerLocation&) const = default;
};

class KeyboardSynthesizer {
 public:
  virtual ~KeyboardSynthesizer() = default;
  // Command is sent as Control on this desktop.
  virtual std::expected<void, std::string> key(NamedKey key, KeyDirection direction) = 0;
  virtual std::expected<void, std::string> raw(std::uint16_t virtual_key, KeyDirection direction) = 0;
  virtual std::expected<void, std::string> unicode(char32_t character, KeyDirection direction) = 0;
  // Every character of `text` (UTF-8), clicked one after the other; '\n' is Return, '\t' Tab.
  virtual std::expected<void, std::string> text(std::string_view text) = 0;
  virtual std::expected<PointerLocation, std::string> pointer_location() = 0;
};

// The keys one key sequence holds down (modifiers, a held Return). Each press is noted before it is
// sent, since a press that fails may still have gone down; when the object goes, every key still
// noted is released, last pressed first, whatever ended the sequence (a failed step, an early
// return). Releases made then report nothing: the sequence has already answered.
//
//   platform::HeldKeys held(synth);
//   ORVALO_TRY_VOID(held.press(NamedKey::Command));
//   ORVALO_TRY_VOID(synth.raw(kVirtualKeyV, KeyDirection::Click));   // fails: Command goes up
//   ORVALO_TRY_VOID(held.release(NamedKey::Command));
class HeldKeys {
 public:
  explicit HeldKeys(KeyboardSynthesizer& synth) : synth_(synth) {}
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // Presses `key` and notes it as down; the synthesiser's error.
  std::expected<void, std::string> press(NamedKey key);
  // Releases `key`; no longer noted once released (a failed release stays noted and is tried again).
  std::expected<void, std::string> release(NamedKey key);

 private:
  KeyboardSynthesizer& synth_;
  std::vector<NamedKey> down_;  // in the order pressed
};

// The XTest synthesiser on $DISPLAY.
std::expected<std::unique_ptr<KeyboardSynthesizer>, std::string> make_keyboard_synthesizer();

// Records every event; `fail_at` makes the n-th event (0-based, counting key/raw/unicode/text)
// fail with "synthetic failure".
class FakeKeyboardSynthesizer final : public KeyboardSynthesizer {
 public:
  std::expected<void, std::string> key(NamedKey key, KeyDirection direction) override;
  std::expected<void, std::string> raw(std::uint16_t virtual_key, KeyDirection direction) override;
  std::expected<void, std::string> unicode(char32_t character, KeyDirection direction) override;
  std::expected<void, std::string> text(std::string_view text) override;
  std::expected<PointerLocation, std::string> pointer_location() override;

  // "press Control", "click raw 9", "release Shift", "text Hello", "click U+1F600"
  std::vector<std::string> events;
  int fail_at = -1;
  PointerLocation pointer;

 private:
  std::expected<void, std::string> record(std::string event);
};

}  // namespace orvalo::platform
