#include "accessibility_diagnostic/diagnostic.h"

#include <algorithm>
#include <cctype>

#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::accessibility_diagnostic {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::accessibility_diagnostic";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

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
    if (p == p.parent_path()) break;
  }
  return core::lossy_utf8(exe.string());
}

bool has_full_disk_access() { return true; }

std::vector<std::string> app_tcc_entries(std::string_view output) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= output.size()) {
    const auto end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? output.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string low = lower(line);
    if (!contains(low, "orvalo") && !contains(low, "nimbo") && !contains(low, "tesk")) continue;
    const auto bar = line.find('|');
    if (bar == std::string_view::npos) {
      entries.emplace_back(line);
      continue;
    }
    // Only the first two parts count: "client|value|anything" is read as "client|value".
    const std::string_view client = line.substr(0, bar);
    const std::string_view value = line.substr(bar + 1, line.find('|', bar + 1) - (bar + 1));
    const char* word = value == "2" ? "allowed" : value == "0" ? "denied" : "unknown";
    entries.push_back(std::string(client) + " (" + word + ")");
  }
  return entries;
}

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

std::vector<std::string> troubleshooting_steps(const std::string& bundle_path, const std::vector<std::string>& old_entries) {
  std::vector<std::string> s;
  if (!old_entries.empty()) {
    s.emplace_back("⚠️  Found old app versions in accessibility permissions:");
    for (const auto& e : old_entries) s.push_back("   • " + e);
    s.emplace_back("");
  }
  s.emplace_back("📍 Current app bundle path:");
  s.push_back("   " + bundle_path);
  s.emplace_back("");
  for (const char* line : {
           "🔧 To fix accessibility permissions:", "",
           "1️⃣  Open System Preferences > Security & Privacy > Accessibility", "",
           "2️⃣  Look for any entries containing 'orvalo', 'nimbo', or this app's name", "",
           "3️⃣  If you find OLD or DUPLICATE entries:", "   • Click the ⛔ (lock) icon to enable editing",
           "   • Select the old entries and click the - (minus) button to remove them", "",
           "4️⃣  Restart this app completely:", "   • Use Cmd+Q to fully quit the app",
           "   • The app will prompt you to grant accessibility permissions again",
           "   • Click 'Open System Preferences' and grant permission to the NEW entry", "",
           "5️⃣  If the above doesn't work, try these additional steps:",
           "   • Uninstall the app completely: rm -rf /Applications/Orvalo.app",
           "   • Remove from accessibility list (step 2-3 above)", "   • Restart your Mac", "   • Reinstall the app fresh",
           "",
           "💡 Why this happens:", "   When you reinstall or update the app, its code signing identity or bundle",
           "   path may change. macOS sees this as a different app, but the old entry",
           "   remains in the accessibility list, causing permission conflicts."}) {
    s.emplace_back(line);
  }
  return s;
}

std::expected<AccessibilityDiagnostic, std::string> build_accessibility_diagnostic(const DiagnosticDeps& deps) {
  auto bundle = deps.bundle_path();
  if (!bundle) return std::unexpected(bundle.error());
  AccessibilityDiagnostic d;
  d.current_bundle_path = *bundle;

  // A missing database is read as unreadable, without running anything.
  if (deps.database_exists(fs::path(kTccDatabase))) {
    auto ran = deps.run({"sqlite3", std::string(kTccDatabase), std::string(kTccQuery)});
    if (ran && ran->exit_code == 0) d.trusted_apps = app_tcc_entries(core::lossy_utf8(ran->out));
  }
  if (d.trusted_apps.empty()) d.trusted_apps = {std::string(kFallbackUnreadable), std::string(kFallbackManual)};

  for (const auto& line : d.trusted_apps) {
    if (contains(line, d.current_bundle_path) || contains(d.current_bundle_path, line)) d.current_bundle_is_trusted = true;
  }
  d.accessibility_ok = d.current_bundle_is_trusted;

  std::vector<std::string> old_entries;
  for (const auto& line : d.trusted_apps) {
    if ((contains(line, "orvalo") || contains(line, "nimbo")) && !contains(line, d.current_bundle_path)) {
      old_entries.push_back(line);
    }
  }
  d.troubleshooting_steps = troubleshooting_steps(d.current_bundle_path, old_entries);
  d.platform_note = std::string(kPlatformNote);
  return d;
}

}  // namespace orvalo::accessibility_diagnostic
