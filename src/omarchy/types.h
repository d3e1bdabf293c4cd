// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.h"

namespace orvalo::omarchy {

namespace json = ::orvalo::core::json;

struct OmarchyWidgetStatus {
  bool available = false;
  bool installed = false;
  bool prompted = false;
  bool enabled = false;

  bool operator==(const OmarchyWidgetStatus&) const = default;
};
ORVALO_RECORD(OmarchyWidgetStatus, "",
              ORVALO_FIELD(available, " The `omarchy` CLI is on PATH — this is an Omarchy machine."),
              ORVALO_FIELD(installed, " The plugin files are already in the user's plugins directory."),
              ORVALO_FIELD(prompted, " The one-time \"add to bar?\" prompt has already been shown."),
              ORVALO_FIELD(enabled, " The widget is actually ON the bar. Ground truth from Omarchy itself:\n a plugin from outside Omarchy is enabled exactly when its id stands in\n ~/.config/omarchy/shell.json (manual/32-shell-plugins.md). `installed`\n only says the files were copied — a 1.4.2 one-click attempt copied\n files and then failed to enable, and the app couldn't tell the\n difference (2026-09)."));

struct SystemAgent {
  std::string slug;
  std::string name;

  bool operator==(const SystemAgent&) const = default;
};
ORVALO_RECORD(SystemAgent, " The agent `omarchy default agent` currently names.",
              ORVALO_FIELD(slug, " Omarchy's slug: \"claude\", \"codex\", \"hermes\", …"),
              ORVALO_FIELD(name, " The name Omarchy's own menu shows for it."));

struct SystemAgentStatus {
  bool omarchy = false;
  std::optional<SystemAgent> agent;

  bool operator==(const SystemAgentStatus&) const = default;
};
ORVALO_RECORD(SystemAgentStatus, " What the Agent settings page needs to offer the choice.",
              ORVALO_FIELD(omarchy, " This is an Omarchy machine, so a system agent can exist at all."),
              ORVALO_FIELD(agent, " The designated agent, if one has been picked."));

struct OmarchyPalette {
  std::string mode;
  std::string accent;
  std::string background;
  std::string foreground;
  std::optional<std::string> darker_background;
  std::optional<std::string> lighter_background;
  std::optional<std::string> dark_foreground;
  std::optional<std::string> bright_foreground;
  std::optional<std::string> muted;
  std::optional<std::string> selection;
  std::optional<std::string> red;
  std::optional<double> corner_radius;

  bool operator==(const OmarchyPalette&) const = default;
};
ORVALO_RECORD(OmarchyPalette, " The active Omarchy theme's palette, read straight from\n `~/.local/state/omarchy/current/theme/colors.toml` (docs/theming.md).\n Direct reading beats registering a `~/.config/omarchy/themed/*.tpl`\n template: it works the moment the user flips the toggle instead of on\n the NEXT theme switch, and leaves nothing behind in their config.",
              ORVALO_FIELD(mode, " \"dark\" or \"light\" — drives which base Orvalo theme the overrides sit on."),
              ORVALO_FIELD(accent),
              ORVALO_FIELD(background),
              ORVALO_FIELD(foreground),
              ORVALO_FIELD(darker_background),
              ORVALO_FIELD(lighter_background),
              ORVALO_FIELD(dark_foreground),
              ORVALO_FIELD(bright_foreground),
              ORVALO_FIELD(muted),
              ORVALO_FIELD(selection),
              ORVALO_FIELD(red),
              ORVALO_FIELD(corner_radius, " Hyprland's `decoration:rounding`, in px — the radius every other\n window's corners use, and what the Omarchy shell derives its own\n control rounding from (`Style.cornerRadius`). None when Hyprland\n isn't running or hyprctl is missing."));

}  // namespace orvalo::omarchy
