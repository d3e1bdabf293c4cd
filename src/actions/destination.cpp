/*
 * Maps an application, a web host or a window title to a destination by matching fixed tables. A
 * bundle identifier, when present, decides alone; otherwise the cleaned-up name is tried first as
 * a browser's web-application window, through its host, and then in the name table. Both
 * application tables may answer "browser", which passes the decision on to the window title.
 * Names, hosts and titles are lower-cased in ASCII before the comparison, so their table entries
 * must be lower case, while bundle identifiers are compared as they come. No state is kept between
 * calls.
 */
#include "actions/destination.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace orvalo::actions {
namespace {

using namespace std::string_view_literals;

// Internal marker that callers never receive: detect_destination replaces it with the result of
// the window title, which may be none.
constexpr std::string_view kBrowser = "browser";

struct Named {
  std::string_view name;
  std::string_view kind;  // a destination, or kBrowser
};

// Bundle identifiers (exact, case-sensitive).
constexpr auto kBundles = std::to_array<Named>({
    {"com.apple.mail", "email"}, {"com.microsoft.Outlook", "email"}, {"com.readdle.smartemail-Mac", "email"},
    {"it.bloop.airmail2", "email"}, {"com.CanaryMail.app", "email"}, {"ca.missiveapp.missive", "email"},
    {"com.tinyspeck.slackmacgap", "chat"}, {"com.hnc.Discord", "chat"}, {"com.hammerandchisel.discord", "chat"},
    {"com.microsoft.teams", "chat"}, {"com.microsoft.teams2", "chat"}, {"com.apple.MobileSMS", "chat"},
    {"com.apple.iChat", "chat"}, {"net.whatsapp.WhatsApp", "chat"}, {"WhatsApp.WhatsApp", "chat"},
    {"ru.keepcoder.Telegram", "chat"}, {"org.telegram.desktop", "chat"}, {"com.facebook.archon", "chat"},
    {"com.apple.Notes", "notes"}, {"notion.id", "notes"}, {"md.obsidian", "notes"}, {"net.shinyfrog.bear", "notes"},
    {"com.microsoft.Word", "notes"}, {"com.apple.iWork.Pages", "notes"},
    {"com.todesktop.230313mzl4w4u92", "code"}, {"com.exafunction.windsurf", "code"}, {"com.microsoft.VSCode", "code"},
    {"com.microsoft.VSCodeInsiders", "code"}, {"com.jetbrains.intellij", "code"}, {"com.jetbrains.WebStorm", "code"},
    {"com.jetbrains.PyCharm", "code"}, {"com.jetbrains.RubyMine", "code"}, {"com.jetbrains.GoLand", "code"},
    {"com.apple.Terminal", "terminal"}, {"com.googlecode.iterm2", "terminal"}, {"net.kovidgoyal.kitty", "terminal"},
    {"io.alacritty", "terminal"}, {"com.github.wez.wezterm", "terminal"}, {"dev.warp.Warp-Stable", "terminal"},
    {"co.zeit.hyper", "terminal"},
    {"com.apple.Safari", kBrowser}, {"com.apple.SafariTechnologyPreview", kBrowser}, {"com.google.Chrome", kBrowser},
    {"com.google.Chrome.beta", kBrowser}, {"com.google.Chrome.canary", kBrowser}, {"com.brave.Browser", kBrowser},
    {"com.microsoft.edgemac", kBrowser}, {"company.thebrowser.Browser", kBrowser}, {"com.vivaldi.Vivaldi", kBrowser},
    {"com.operasoftware.Opera", kBrowser},
});

// Normalised process or window-class names (exact).
constexpr auto kNames = std::to_array<Named>({
    {"olk", "email"}, {"hey", "email"}, {"geary", "email"}, {"spark", "email"}, {"outlook", "email"},
    {"hxoutlook", "email"}, {"evolution", "email"}, {"mailspring", "email"}, {"betterbird", "email"},
    {"mimestream", "email"}, {"thunderbird", "email"}, {"org.gnome.geary", "email"},
    {"slack", "chat"}, {"teams", "chat"}, {"zulip", "chat"}, {"signal", "chat"}, {"beeper", "chat"},
    {"discord", "chat"}, {"msteams", "chat"}, {"ms-teams", "chat"}, {"element", "chat"}, {"caprine", "chat"},
    {"whatsapp", "chat"}, {"telegram", "chat"}, {"messenger", "chat"}, {"mattermost", "chat"},
    {"telegramdesktop", "chat"}, {"org.telegram.desktop", "chat"},
    {"notion", "notes"}, {"obsidian", "notes"}, {"logseq", "notes"}, {"onenote", "notes"}, {"winword", "notes"},
    {"soffice", "notes"}, {"evernote", "notes"}, {"libreoffice-writer", "notes"}, {"typora", "notes"},
    {"joplin", "notes"}, {"standard notes", "notes"}, {"anytype", "notes"}, {"craft", "notes"}, {"bear", "notes"},
    {"code", "code"}, {"code - insiders", "code"}, {"code-insiders", "code"}, {"cursor", "code"},
    {"windsurf", "code"}, {"zed", "code"}, {"dev.zed.zed", "code"}, {"sublime_text", "code"},
    {"sublime-text", "code"}, {"neovide", "code"}, {"idea64", "code"}, {"idea", "code"}, {"pycharm64", "code"},
    {"pycharm", "code"}, {"webstorm64", "code"}, {"webstorm", "code"}, {"rider64", "code"}, {"rider", "code"},
    {"goland64", "code"}, {"goland", "code"}, {"clion64", "code"}, {"clion", "code"}, {"rustrover64", "code"},
    {"rustrover", "code"}, {"studio64", "code"}, {"android-studio", "code"}, {"jetbrains-idea", "code"},
    {"jetbrains-pycharm", "code"}, {"jetbrains-webstorm", "code"}, {"jetbrains-goland", "code"},
    {"jetbrains-clion", "code"},
    {"windowsterminal", "terminal"}, {"cmd", "terminal"}, {"powershell", "terminal"}, {"pwsh", "terminal"},
    {"wezterm", "terminal"}, {"wezterm-gui", "terminal"}, {"org.wezfurlong.wezterm", "terminal"},
    {"alacritty", "terminal"}, {"kitty", "terminal"}, {"foot", "terminal"}, {"footclient", "terminal"},
    {"ghostty", "terminal"}, {"com.mitchellh.ghostty", "terminal"}, {"konsole", "terminal"},
    {"org.kde.konsole", "terminal"}, {"gnome-terminal", "terminal"}, {"gnome-terminal-server", "terminal"},
    {"org.gnome.terminal", "terminal"}, {"org.gnome.ptyxis", "terminal"}, {"ptyxis", "terminal"},
    {"xterm", "terminal"}, {"tilix", "terminal"}, {"terminator", "terminal"}, {"warp", "terminal"},
    {"tabby", "terminal"}, {"hyper", "terminal"}, {"rio", "terminal"},
    {"arc", kBrowser}, {"zen", kBrowser}, {"brave", kBrowser}, {"opera", kBrowser}, {"chrome", kBrowser},
    {"msedge", kBrowser}, {"floorp", kBrowser}, {"helium", kBrowser}, {"firefox", kBrowser}, {"vivaldi", kBrowser},
    {"thorium", kBrowser}, {"chromium", kBrowser}, {"waterfox", kBrowser}, {"librewolf", kBrowser},
    {"firefox-esr", kBrowser}, {"zen-browser", kBrowser}, {"google-chrome", kBrowser}, {"brave-browser", kBrowser},
    {"microsoft-edge", kBrowser}, {"vivaldi-stable", kBrowser}, {"chromium-browser", kBrowser},
});

// The hyphen belongs to the prefix, so a plain "chrome" skips this step and is found in kNames as
// a browser.
constexpr auto kWebAppPrefixes = std::to_array<std::string_view>({"chrome-", "chromium-", "brave-", "msedge-", "vivaldi-"});

// Web hosts, the one table of them: a host "contains" one of these names, or is exactly one, or
// ends with one.
enum class HostMatch { Contains, Exact, EndsWith };
// `host` must be lower case, because it is compared with a host that has already been lower-cased.
struct Host {
  std::string_view host;
  HostMatch match;
  std::string_view kind;
};
// Rows are tried from the top and the first hit wins. Contains also accepts subdomains and a port;
// Exact accepts neither, so "vscode.dev:443" gives no hit. EndsWith takes "team.notion.site" but
// not the same host followed by a port.
constexpr auto kHosts = std::to_array<Host>({
    {"mail.google.com", HostMatch::Contains, "email"},      // Gmail
    {"outlook.live.com", HostMatch::Contains, "email"},     // Outlook, personal accounts
    {"outlook.office.com", HostMatch::Contains, "email"},   // Outlook on the web
    {"outlook.office365.com", HostMatch::Contains, "email"},
    {"mail.yahoo.com", HostMatch::Contains, "email"},
    {"mail.proton.me", HostMatch::Contains, "email"},
    {"app.fastmail.com", HostMatch::Contains, "email"},
    {"app.slack.com", HostMatch::Contains, "chat"},
    {"discord.com", HostMatch::Contains, "chat"},
    {"web.whatsapp.com", HostMatch::Contains, "chat"},
    {"web.telegram.org", HostMatch::Contains, "chat"},
    {"teams.microsoft.com", HostMatch::Contains, "chat"},   // Teams for work
    {"teams.live.com", HostMatch::Contains, "chat"},        // Teams for personal accounts
    {"messenger.com", HostMatch::Contains, "chat"},
    {"chat.google.com", HostMatch::Contains, "chat"},
    {"docs.google.com", HostMatch::Contains, "notes"},
    {"notion.so", HostMatch::Contains, "notes"},
    {"notion.site", HostMatch::EndsWith, "notes"},          // published Notion pages
    {"replit.com", HostMatch::Contains, "code"},
    {"codesandbox.io", HostMatch::Contains, "code"},
    {"stackblitz.com", HostMatch::Contains, "code"},
    {"vscode.dev", HostMatch::Exact, "code"},
    {"github.dev", HostMatch::Exact, "code"},
});

// Changes the bytes A to Z and nothing else, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the argument, so the text behind it must stay alive while the result
// is used.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Linear search for an exact match. The returned kind points at a string literal of the table, so
// it stays valid after `name` is gone.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Named, N>& table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

Destination from_title(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  return title_destination_kind(*title);
}

}  // namespace

// The two ways of knowing an application are not mixed: once a bundle identifier is there, the
// name is not consulted, even if the identifier is unknown.
Destination detect_destination(const std::optional<frontmost_app::FrontmostApp>& app) {
  if (!app) return std::nullopt;
  if (app->bundle_id) {
    const auto kind = lookup(kBundles, *app->bundle_id);
    if (!kind) return std::nullopt;
    // No script can ask a browser for its page here: the window title decides.
    if (*kind == kBrowser) return from_title(app->window_title);
    return std::string(*kind);
  }

  std::string name = ascii_lower(trim_ascii(app->name));
  // Runs after lower-casing, so "OUTLOOK.EXE" also loses its ending and becomes "outlook", the
  // form kNames holds. A name that was just ".exe" ends up empty and gives none.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name.empty()) return std::nullopt;

  // Recognises a browser's web-application window, such as "chrome-mail.google.com__-default",
  // before the name table is searched.
  for (std::string_view prefix : kWebAppPrefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view site = std::string_view(name).substr(prefix.size());
    // Cuts the site at the first double underscore: "mail.google.com__-default" becomes
    // "mail.google.com". Without one, find gives npos and substr keeps the whole rest.
    site = site.substr(0, site.find("__"));
    // A site needs a dot to count as a host. This lets "chromium-browser", whose rest is
    // "browser", go on to kNames, where it is listed as a browser.
    if (site.find('.') != std::string_view::npos) {
      if (auto kind = url_destination_kind("https://" + std::string(site))) return kind;
    }
    // No second prefix is tried. A site that kHosts does not know falls through to the name table
    // with its full name.
    break;
  }

  const auto kind = lookup(kNames, name);
  if (!kind) return std::nullopt;
  if (*kind == kBrowser) return from_title(app->window_title);
  return std::string(*kind);
}

Destination url_destination_kind(std::string_view url) {
  // `rest` and `host` are views into this copy, so it has to live until the table has been
  // searched.
  const std::string lower = ascii_lower(url);
  std::string_view rest = lower;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest = rest.substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find('/'));
  for (const auto& row : kHosts) {
    const bool hit = row.match == HostMatch::Contains ? host.find(row.host) != std::string_view::npos
                     : row.match == HostMatch::Exact  ? host == row.host
                                                      : host.ends_with(row.host);
    if (hit) return std::string(row.kind);
  }
  return std::nullopt;
}

// Splits the title into trimmed, lower-cased pieces and looks for known product names among them.
// "Inbox (3) - Gmail" becomes "inbox (3)" and "gmail", which gives "email".
Destination title_destination_kind(std::string_view title) {
  std::vector<std::string> pieces;
  std::string current;
  // Ends the current piece. Blank pieces are dropped, so doubled separators or one at either end
  // of the title add nothing.
  auto flush = [&] {
    std::string piece = ascii_lower(trim_ascii(current));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    current.clear();
  };
  for (std::size_t i = 0; i < title.size();) {
    // A hyphen separates even inside a word: "e-mail" becomes the pieces "e" and "mail".
    if (title[i] == '-' || title[i] == '|') {
      flush();
      ++i;
    } else if (title.substr(i).starts_with("\u2013"sv) || title.substr(i).starts_with("\u2014"sv)) {
      flush();
      // Both dashes take three bytes in UTF-8; a smaller step would leave stray bytes at the start
      // of the next piece.
      i += 3;
    } else {
      // Copies one byte at a time; the bytes of a longer character arrive in order, so it is whole
      // again in the piece.
      current.push_back(title[i++]);
    }
  }
  // The last piece has no separator behind it, so it must be flushed here or the name at the end
  // of the title would be lost.
  flush();

  // Compares whole pieces, not parts of them: "slack tips" does not count as "slack".
  auto has = [&](std::string_view word) { return std::find(pieces.begin(), pieces.end(), word) != pieces.end(); };
  auto any_of = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), has);
  };
  // The single word "mail" is too general to decide by itself, so it counts only when some piece
  // also contains an "@".
  const bool at_sign = std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.find('@') != std::string::npos; });
  // The order of these tests settles titles that name several products: "Slack - Gmail" gives
  // "email", because e-mail is tested before chat.
  if (any_of({"gmail", "outlook", "yahoo mail", "proton mail", "fastmail"}) || (has("mail") && at_sign)) return "email";
  if (any_of({"slack", "discord", "whatsapp", "telegram", "microsoft teams", "messenger", "google chat"})) return "chat";
  if (any_of({"google docs", "notion"})) return "notes";
  if (any_of({"replit", "codesandbox", "stackblitz"})) return "code";
  return std::nullopt;
}

}  // namespace orvalo::actions
