/*
 * Probes the accessibility bus, the X11 display and the keyboard listener, and turns the answers
 * into status lines, a verdict and numbered repair steps. The report first needs the program's
 * path, then runs the probes once and derives everything from that one set of answers, so its
 * parts agree. Probes come from the caller's dependencies, with the real X11 calls standing in
 * where the display function or the desktop object is not supplied. The environment and path
 * functions have no such fallback and must be set. The permission-list parser and the logged
 * fallback check stand apart from this report.
 */
#include "accessibility_diagnostic/diagnostic.h"

#include <algorithm>
#include <cctype>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/x11_windows.h"

namespace orvalo::accessibility_diagnostic {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::accessibility_diagnostic";

// The `unsigned char` parameter matters: `std::tolower` is undefined for negative values, which
// non-ASCII bytes become where `char` is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

// Walks up from the executable and returns the nearest path whose last part ends in ".app":
// "/opt/X.app/bin/x" gives "/opt/X.app". Without such a part the executable's own path is
// returned.
std::expected<std::string, std::string> current_bundle_path(const std::optional<fs::path>& executable) {
  fs::path exe;
  if (executable) {
    exe = *executable;
  } else {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("Failed to get executable path: " + ec.message());
  }
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    if (p.filename().string().ends_with(".app")) return core::lossy_utf8(p.string());
    // The root is its own parent, so without this check the loop would not end for an absolute
    // path.
    if (p == p.parent_path()) break;
  }
  return core::lossy_utf8(exe.string());
}

// A constant answer; nothing is probed.
bool has_full_disk_access() { return true; }

std::vector<std::string> app_tcc_entries(std::string_view output) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // A last line without a newline sets `start` past the size, which ends the loop. Text that does
  // end in a newline yields one more, empty line, which is skipped below.
  while (start <= output.size()) {
    const auto end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? output.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string low = lower(line);
    // The names are looked for in the whole line, not just the client part, and the lower-cased
    // copy serves this test alone, so entries keep their original case.
    if (!contains(low, "orvalo") && !contains(low, "nimbo") && !contains(low, "tesk")) continue;
    const auto bar = line.find('|');
    if (bar == std::string_view::npos) {
      entries.emplace_back(line);
      continue;
    }
    // Only the first two parts count: "client|value|anything" is read as "client|value".
    const std::string_view client = line.substr(0, bar);
    // For "com.orvalo|0|1" the bars are at 10 and 12, so one byte is taken, "0", and the entry
    // reads "com.orvalo (denied)". Without a second bar the count is huge and `substr` clips it to
    // the end of the line.
    const std::string_view value = line.substr(bar + 1, line.find('|', bar + 1) - (bar + 1));
    // The comparison is exact, so " 2" with a space comes out as "unknown".
    const char* word = value == "2" ? "allowed" : value == "0" ? "denied" : "unknown";
    entries.push_back(std::string(client) + " (" + word + ")");
  }
  return entries;
}

// Either answer is enough. The listener is tried only when the bus stays silent, so a working bus
// costs a single probe.
bool check_accessibility_with_fallback(platform::DesktopFocus& desktop) {
  if (desktop.accessibility_bus_answers()) return true;
  logging::debug(kTarget, "AXIsProcessTrusted returned false, trying CGEventTap fallback");
  if (desktop.key_listener_opens()) {
    logging::info(kTarget, "CGEventTap fallback: tap created successfully — accessibility is working");
    return true;
  }
  logging::debug(kTarget, "CGEventTap fallback: could not create tap — accessibility not granted");
  return false;
}

// Gives one line per check in a fixed order. The Wayland remark hangs on the display line, so it
// does not appear when DISPLAY is unset.
std::vector<std::string> check_lines(const DesktopChecks& c) {
  std::vector<std::string> lines;
  lines.push_back(std::string("Accessibility bus (AT-SPI): ") + (c.accessibility_bus ? "answers" : "does not answer"));
  if (!c.display) {
    lines.emplace_back("X11 display: none (DISPLAY is not set)");
  } else {
    std::string line = "X11 display " + *c.display + ": " + (c.display_opens ? "opens" : "does not open");
    if (c.wayland_display) line += " (XWayland in a Wayland session)";
    lines.push_back(std::move(line));
  }
  lines.push_back(std::string("Keyboard listener (XInput 2.2): ") + (c.key_listener ? "opens" : "does not open"));
  return lines;
}

std::vector<std::string> troubleshooting_steps(const std::string& bundle_path, const DesktopChecks& c) {
  std::vector<std::string> s;
  s.emplace_back("📍 Running program:");
  s.push_back("   " + bundle_path);
  s.emplace_back("");
  const bool display_ok = c.display && c.display_opens;
  // With all three in place the function returns here, before any numbering, so the restart step
  // is left out too.
  if (c.accessibility_bus && display_ok && c.key_listener) {
    s.emplace_back("✅ Everything Orvalo needs from the desktop is in place.");
    if (c.wayland_display) {
      s.emplace_back("");
      s.emplace_back("💡 In a Wayland session Orvalo sees and types into X11 (XWayland) applications only.");
    }
    return s;
  }
  s.emplace_back("🔧 To fix what is missing:");
  int n = 0;
  // Numbers are handed out as steps are added, which keeps them consecutive whichever ones are
  // skipped: with the bus and the listener missing but the display open, those get 1 and 2 and the
  // restart gets 3. The counter moves only for a step's first line; the others are indented.
  auto step = [&](std::initializer_list<const char*> lines) {
    s.emplace_back("");
    bool first = true;
    for (const char* line : lines) {
      s.push_back(first ? std::to_string(++n) + ". " + line : std::string("   ") + line);
      first = false;
    }
  };
  if (!c.accessibility_bus)
    step({"Turn on the desktop's accessibility support, so Orvalo can read the field you dictate into:",
          "• GNOME: gsettings set org.gnome.desktop.interface toolkit-accessibility true",
          "• make sure the at-spi2-core package is installed (it starts the accessibility bus)",
          "• log out and back in, so applications join the bus"});
  if (!c.display)
    step({"Start Orvalo from your desktop session (its menu or a terminal in it):",
          "it needs the session's DISPLAY to take shortcuts and type; a Wayland session needs XWayland."});
  else if (!c.display_opens)
    step({"The X display could not be opened:",
          "• check that DISPLAY names the running session's display (echo $DISPLAY)",
          "• in a Wayland session, make sure XWayland is enabled"});
  // Asked only when the display opens, because otherwise the listener was not even tried and the
  // display step above comes first.
  if (display_ok && !c.key_listener)
    step({"The X server offers no XInput 2.2, which Orvalo's own keyboard hook needs:",
          "• switch the keyboard setting to the desktop's global shortcuts, which need only the display"});
  step({"Quit Orvalo (tray menu → Quit) and start it again after changing any of these."});
  return s;
}

DesktopChecks run_desktop_checks(const DiagnosticDeps& deps) {
  DesktopChecks c;
  c.display = deps.environment("DISPLAY");
  c.wayland_display = deps.environment("WAYLAND_DISPLAY");
  const auto opens = deps.display_opens ? deps.display_opens : [](const std::string& d) { return platform::x11::display_opens(d); };
  // The order of the operands matters: `*c.display` may be read only once the value is known to
  // exist.
  c.display_opens = c.display && opens(*c.display);
  if (deps.desktop) {
    c.accessibility_bus = deps.desktop->accessibility_bus_answers();
    c.key_listener = c.display_opens && deps.desktop->key_listener_opens();
  } else {
    // Dereferencing is valid here because `display_opens` can be true only when a display name is
    // set.
    c.key_listener = c.display_opens && platform::x11::key_listener_opens(*c.display);
  }
  return c;
}

std::expected<AccessibilityDiagnostic, std::string> build_accessibility_diagnostic(const DiagnosticDeps& deps) {
  auto bundle = deps.bundle_path();
  // A missing path ends the report before any probe runs.
  if (!bundle) return std::unexpected(bundle.error());
  AccessibilityDiagnostic d;
  d.current_bundle_path = *bundle;
  const DesktopChecks checks = run_desktop_checks(deps);
  // No permission list here: its place holds the checks, and "trusted" is what the real check
  // says (the bus answers, else the key listener opens).
  d.trusted_apps = check_lines(checks);
  // This asks for less than the "everything in place" text, which wants all three checks. With the
  // bus answering but no display, the verdict is true and the steps still list a repair.
  d.accessibility_ok = checks.accessibility_bus || checks.key_listener;
  d.current_bundle_is_trusted = d.accessibility_ok;
  d.troubleshooting_steps = troubleshooting_steps(d.current_bundle_path, checks);
  d.platform_note = std::string(kPlatformNote);
  return d;
}

}  // namespace orvalo::accessibility_diagnostic
