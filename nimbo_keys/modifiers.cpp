/*
 * Compares a hotkey's modifiers with those held and writes flag sets as text. Matching and display
 * both walk kGroups, treating left and right as a pair, with FN handled separately after the loop;
 * debug walks the single flags instead.
 */
#include "nimbo_keys/modifiers.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvalo::nimbo_keys {
namespace {

// Combined masks are left out, so CTRL (0x084) prints as "CTRL_LEFT | CTRL_RIGHT".
constexpr std::array<std::pair<Modifiers, std::string_view>, 9> kSingleFlags{{
    {Modifiers::CMD_LEFT, "CMD_LEFT"},
    {Modifiers::SHIFT_LEFT, "SHIFT_LEFT"},
    {Modifiers::CTRL_LEFT, "CTRL_LEFT"},
    {Modifiers::OPT_LEFT, "OPT_LEFT"},
    {Modifiers::FN, "FN"},
    {Modifiers::CMD_RIGHT, "CMD_RIGHT"},
    {Modifiers::SHIFT_RIGHT, "SHIFT_RIGHT"},
    {Modifiers::CTRL_RIGHT, "CTRL_RIGHT"},
    {Modifiers::OPT_RIGHT, "OPT_RIGHT"},
}};

struct Group {
  Modifiers left, right;
  std::string_view both_name, left_name, right_name;
};

// Display order: Control, Option, Shift, Command.
constexpr std::array<Group, 4> kGroups{{
    {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "Ctrl", "CtrlLeft", "CtrlRight"},
    {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "Opt", "OptLeft", "OptRight"},
    {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "Shift", "ShiftLeft", "ShiftRight"},
    {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "Cmd", "CmdLeft", "CmdRight"},
}};

bool group_matches(const Group& g, Modifiers hotkey, Modifiers held) {
  const bool want_left = hotkey.contains(g.left), want_right = hotkey.contains(g.right);
  const bool has_left = held.contains(g.left), has_right = held.contains(g.right);
  // Must precede the one-sided tests, which would otherwise demand the left key. For CTRL (0x084),
  // holding only 0x080 is enough.
  if (want_left && want_right) return has_left || has_right;
  if (want_left) return has_left;
  if (want_right) return has_right;
  // A group the hotkey does not name must be idle: either-side Ctrl+A does not match while Shift
  // is held.
  return !has_left && !has_right;
}

}  // namespace

bool Modifiers::matches(Modifiers hotkey, Modifiers held) {
  for (const auto& g : kGroups) {
    if (!group_matches(g, hotkey, held)) return false;
  }
  return hotkey.contains(FN) == held.contains(FN);
}

std::string Modifiers::debug() const {
  std::string out = "Modifiers(";
  bool first = true;
  for (const auto& [flag, name] : kSingleFlags) {
    if (!contains(flag)) continue;
    if (!first) out += " | ";
    out += name;
    first = false;
  }
  out += ")";
  return out;
}

std::string Modifiers::display() const {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += "+";
    out += part;
  };
  // Both sides are tested first, since each one-sided test is also true then. Bits 0x09C give
  // "Ctrl", "OptLeft" and finally "Fn".
  for (const auto& g : kGroups) {
    if (contains(g.left) && contains(g.right)) {
      add(g.both_name);
    } else if (contains(g.left)) {
      add(g.left_name);
    } else if (contains(g.right)) {
      add(g.right_name);
    }
  }
  if (contains(FN)) add("Fn");
  return out;
}

}  // namespace orvalo::nimbo_keys
