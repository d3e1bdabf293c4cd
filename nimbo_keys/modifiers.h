// The modifier flag set of the keyboard hook: each of the four groups (Command, Shift, Control,
// Option) has a left and a right flag, plus the Function key. In a hotkey both side flags of a
// group mean "either side" and one flag means that side; at an event each flag means that
// physical key is held. Plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

namespace orvalo::nimbo_keys {

class Modifiers {
 public:
  static const Modifiers CMD_LEFT, SHIFT_LEFT, CTRL_LEFT, OPT_LEFT, FN, CMD_RIGHT, SHIFT_RIGHT, CTRL_RIGHT,
      OPT_RIGHT;
  static const Modifiers CMD, SHIFT, CTRL, OPT;

  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  // True when every flag of `other` is set here.
  constexpr bool contains(Modifiers other) const { return (bits_ & other.bits_) == other.bits_; }
  // True when some flag of `other` is set here.
  constexpr bool intersects(Modifiers other) const { return (bits_ & other.bits_) != 0; }
  constexpr void insert(Modifiers other) { bits_ |= other.bits_; }
  constexpr void remove(Modifiers other) { bits_ &= ~other.bits_; }

  constexpr Modifiers operator|(Modifiers o) const { return Modifiers(bits_ | o.bits_); }
  constexpr Modifiers operator&(Modifiers o) const { return Modifiers(bits_ & o.bits_); }
  constexpr Modifiers& operator|=(Modifiers o) { bits_ |= o.bits_; return *this; }
  constexpr bool operator==(const Modifiers&) const = default;

  // Whether a hotkey's modifiers match the modifiers held at an event: per group, no side wanted
  // means none held, one side wanted means that side held (the other may be too), both sides
  // wanted means at least one held; FN must be equal.
  static bool matches(Modifiers hotkey, Modifiers held);

  // "Modifiers(CTRL_LEFT | FN)": the single flags that are set, in table order.
  std::string debug() const;
  // "Ctrl+OptLeft+Fn": groups in the order Control, Option, Shift, Command, then Function;
  // empty when nothing is set.
  std::string display() const;

 private:
  std::uint32_t bits_ = 0;
};

inline constexpr Modifiers Modifiers::CMD_LEFT{0x001};
inline constexpr Modifiers Modifiers::SHIFT_LEFT{0x002};
inline constexpr Modifiers Modifiers::CTRL_LEFT{0x004};
inline constexpr Modifiers Modifiers::OPT_LEFT{0x008};
inline constexpr Modifiers Modifiers::FN{0x010};
inline constexpr Modifiers Modifiers::CMD_RIGHT{0x020};
inline constexpr Modifiers Modifiers::SHIFT_RIGHT{0x040};
inline constexpr Modifiers Modifiers::CTRL_RIGHT{0x080};
inline constexpr Modifiers Modifiers::OPT_RIGHT{0x100};
inline constexpr Modifiers Modifiers::CMD{0x021};
inline constexpr Modifiers Modifiers::SHIFT{0x042};
inline constexpr Modifiers Modifiers::CTRL{0x084};
inline constexpr Modifiers Modifiers::OPT{0x108};

}  // namespace orvalo::nimbo_keys
