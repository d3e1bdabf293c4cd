// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::accessibility_diagnostic {

namespace json = ::orvalo::core::json;

struct AccessibilityDiagnostic {
  std::string current_bundle_path;
  std::vector<std::string> trusted_apps;
  bool current_bundle_is_trusted = false;
  std::vector<std::string> troubleshooting_steps;
  bool accessibility_ok = false;
  std::string platform_note;

  bool operator==(const AccessibilityDiagnostic&) const = default;
};
ORVALO_RECORD(AccessibilityDiagnostic, "",
              ORVALO_FIELD(current_bundle_path, " Current app bundle path (what the app *thinks* it is)"),
              ORVALO_FIELD(trusted_apps, " List of apps currently in the accessibility permissions list"),
              ORVALO_FIELD(current_bundle_is_trusted, " Whether the current bundle path is in the trusted apps list"),
              ORVALO_FIELD(troubleshooting_steps, " Suggested troubleshooting steps"),
              ORVALO_FIELD(accessibility_ok, " Whether accessibility permissions appear to be working"),
              ORVALO_FIELD(platform_note, " Platform-specific note"));

}  // namespace orvalo::accessibility_diagnostic
