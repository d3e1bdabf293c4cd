// Being driven by a WebDriver client through WebKitWebDriver, for tests of the pages in the real
// web views. The driver starts the application itself and reaches it over WebKit's inspector
// server; the GTK backend then allows automation on its web context, creates every view as
// controlled by automation, names the application to the driver's session and hands the view of
// `first_view_label`'s window out as the session's first browsing context (a further "new window"
// is refused). A view the session closes (as it closes them all when it ends) takes its window
// with it, and once none is left the backend tells its host, which ends the application. Without these options the backend allows no automation at all.
#pragma once

#include <string>
#include <string_view>

namespace orvalo::shell {

struct AutomationOptions {
  std::string application_name;  // the session's browser name, matched by the driver's capabilities
  std::string first_view_label;  // the window whose view the session starts on
};

// A version as the session reports it: major, minor and micro numbers.
struct VersionTriplet {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  bool operator==(const VersionTriplet&) const = default;
};

// The leading "MAJOR.MINOR.MICRO" numbers of `version` ("1.4.2-beta" gives 1, 4, 2); a part that
// is missing, not a number or too large is 0, and so is every part after it.
VersionTriplet version_triplet(std::string_view version);

}  // namespace orvalo::shell
