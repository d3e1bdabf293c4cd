/*
 * Checks and stores the user's transforms and their on/off switch. The list is replaced whole, and
 * only after check_transforms accepts it, so one bad item leaves the stored list as it was. The
 * switch is stored first, and the shortcuts follow only if its value changed.
 */
#include "commands/transform_settings_commands.h"

#include <fmt/format.h>

#include <set>

#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "commands/shortcut_commands.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "shortcut/transform_shortcuts.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::transforms";

// Unicode scalar values of valid UTF-8 (the JSON reader only hands over valid text).
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), since each scalar has exactly one
  // such byte: "é" is C3 A9 and counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Trimming affects only the count, not the stored text: "  hi " counts as 2, and a blank text
// counts as 0 and fails.
bool within(std::string_view text, std::size_t most) {
  const std::size_t n = scalar_count(core::unicode_trim(text));
  return n >= 1 && n <= most;
}

std::expected<void, std::string> change_transforms(std::vector<settings::CustomTransform> transforms) {
  if (auto checked = check_transforms(transforms); !checked) return checked;
  ORVALO_TRY_VOID(store_settings([&](settings::AppSettings& s) { s.transforms = transforms; }));
  return {};
}

SettingsAnswer change_transforms_enabled(CommandContext& ctx, bool enabled) {
  bool previous = enabled;
  ORVALO_TRY_VOID(store_settings([&](settings::AppSettings& s) {
    // The old value is read in the same update that overwrites it, so the comparison below uses
    // the very value this call replaced.
    previous = s.transforms_enabled;
    s.transforms_enabled = enabled;
  }));
  logging::info(kTarget, "Transforms turned {}", enabled ? "on" : "off");
  if (previous == enabled) return {};
  // Reached only after the setting is stored. Without backends the switch stays stored and the
  // command still succeeds.
  if (auto backends = switch_backends(ctx)) shortcut::sync_transform_registration(enabled, *backends);
  return {};
}

}  // namespace

std::expected<void, std::string> check_transforms(const std::vector<settings::CustomTransform>& transforms) {
  if (transforms.size() > kMaxTransforms) return std::unexpected(fmt::format("At most {} transforms", kMaxTransforms));
  // The set holds views into the ids of the caller's list, which must stay unchanged while the
  // loop runs.
  std::set<std::string_view> ids;
  for (const auto& t : transforms) {
    // Ids are compared as sent: "a" and "a " are two ids.
    if (core::unicode_trim(t.id).empty() || !ids.insert(t.id).second)
      return std::unexpected(std::string("Each transform needs its own id"));
    if (!within(t.name, kMaxTransformName))
      return std::unexpected(fmt::format("Names are 1 to {} characters", kMaxTransformName));
    if (!within(t.instruction, kMaxTransformInstruction))
      return std::unexpected(fmt::format("Instructions are 1 to {} characters", kMaxTransformInstruction));
  }
  return {};
}

void register_transform_settings_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::change_transforms_setting>(&change_transforms);
  bodies.bind<CommandId::change_transforms_enabled_setting>(&change_transforms_enabled);
}

}  // namespace orvalo::commands
