/*
 * Decides whether a name or id belongs to an application the assistant must not launch. The
 * request is normalised once, put to the selection capture's terminal check and then compared with
 * both columns of a constant table. Since names and ids are tested alike, open_app can use the
 * same function for the name it was given, the id stored in a settings entry and the id the system
 * resolved.
 */
#include "builtin_tools/code_capable_apps.h"

#include <array>
#include <string>

#include "core/unicode.h"
#include "transforms/selection_capture.h"

namespace orvalo::builtin_tools {
namespace {

// One row pairs one name with one id. An application with several names or ids takes several rows,
// as kitty does for its two ids, and a row matches when either column is equal, so a name and an
// id need not come from the same row. `name` is compared as it stands and must be written in lower
// case here, or it would never match; `id` is lower-cased during the lookup.
struct CodeCapableApp {
  std::string_view name;  // lower case
  std::string_view id;    // bundle identifier or desktop-entry id, as the system writes it
};

// Exact matches only: "warp stuff" is not "warp".
constexpr std::array kCodeCapableApps{
    // macOS
    CodeCapableApp{"terminal", "com.apple.Terminal"},
    CodeCapableApp{"iterm", "com.googlecode.iterm2"},
    CodeCapableApp{"iterm2", "com.googlecode.iterm2"},
    CodeCapableApp{"warp", "dev.warp.Warp-Stable"},
    CodeCapableApp{"hyper", "co.zeit.hyper"},
    CodeCapableApp{"kitty", "net.kovidgoyal.kitty"},
    CodeCapableApp{"alacritty", "org.alacritty"},
    CodeCapableApp{"wezterm", "com.github.wez.wezterm"},
    CodeCapableApp{"tabby", "org.tabby"},
    CodeCapableApp{"script editor", "com.apple.ScriptEditor2"},
    CodeCapableApp{"automator", "com.apple.Automator"},
    CodeCapableApp{"shortcuts", "com.apple.shortcuts"},
    CodeCapableApp{"emacs", "org.gnu.Emacs"},
    CodeCapableApp{"xcode", "com.apple.dt.Xcode"},
    // Linux terminals and code runners, by display name and desktop-entry id
    CodeCapableApp{"gnome terminal", "org.gnome.Terminal"},
    CodeCapableApp{"gnome-terminal", "gnome-terminal"},
    CodeCapableApp{"console", "org.gnome.Console"},
    CodeCapableApp{"kgx", "kgx"},
    CodeCapableApp{"ptyxis", "org.gnome.Ptyxis"},
    CodeCapableApp{"konsole", "org.kde.konsole"},
    CodeCapableApp{"yakuake", "org.kde.yakuake"},
    CodeCapableApp{"xterm", "xterm"},
    CodeCapableApp{"uxterm", "uxterm"},
    CodeCapableApp{"urxvt", "rxvt-unicode"},
    CodeCapableApp{"rxvt", "rxvt"},
    CodeCapableApp{"xfce terminal", "xfce4-terminal"},
    CodeCapableApp{"xfce4-terminal", "xfce4-terminal"},
    CodeCapableApp{"mate terminal", "mate-terminal"},
    CodeCapableApp{"lxterminal", "lxterminal"},
    CodeCapableApp{"qterminal", "qterminal"},
    CodeCapableApp{"terminator", "terminator"},
    CodeCapableApp{"tilix", "com.gexperts.Tilix"},
    CodeCapableApp{"guake", "guake"},
    CodeCapableApp{"tilda", "tilda"},
    CodeCapableApp{"sakura", "sakura"},
    CodeCapableApp{"terminology", "terminology"},
    CodeCapableApp{"foot", "foot"},
    CodeCapableApp{"st", "st"},
    CodeCapableApp{"black box", "com.raggesilver.BlackBox"},
    CodeCapableApp{"cool retro term", "cool-retro-term"},
    CodeCapableApp{"kitty", "kitty"},
    CodeCapableApp{"alacritty", "Alacritty"},
    CodeCapableApp{"wezterm", "org.wezfurlong.wezterm"},
    CodeCapableApp{"warp", "dev.warp.Warp"},
    CodeCapableApp{"emacs", "emacs"},
    CodeCapableApp{"xdg-terminal-exec", "xdg-terminal-exec"},
    CodeCapableApp{"xterm", "debian-xterm"},
    CodeCapableApp{"uxterm", "debian-uxterm"},
    CodeCapableApp{"ghostty", "com.mitchellh.ghostty"},
    // Editors with a built-in terminal and task runner
    CodeCapableApp{"code", "code"},
    CodeCapableApp{"visual studio code", "com.visualstudio.code"},
    CodeCapableApp{"codium", "codium"},
    CodeCapableApp{"vscodium", "com.vscodium.codium"},
    CodeCapableApp{"gnome builder", "org.gnome.Builder"},
    CodeCapableApp{"gnome-builder", "gnome-builder"},
};

}  // namespace

bool is_code_capable_app(std::string_view name_or_id) {
  // Trimmed and lower-cased before both checks, so " Terminal " and "ORG.GNOME.TERMINAL" are both
  // found.
  const std::string wanted = core::unicode_lower(core::unicode_trim(name_or_id));
  if (wanted.empty()) return false;
  // Every terminal the selection capture knows by its window class counts too.
  if (transforms::is_terminal_emulator(wanted)) return true;
  for (const auto& app : kCodeCapableApps) {
    // Whole strings are compared, not prefixes: the short entry "st" must not catch a name like
    // "studio".
    if (wanted == app.name || wanted == core::unicode_lower(app.id)) return true;
  }
  return false;
}

}  // namespace orvalo::builtin_tools
