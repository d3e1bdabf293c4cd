#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entries.h"

#include "settings/app_settings.h"
#include "settings/deployment.h"

namespace orvalo::settings {

// 848 bytes: fifteen lines joined by single line feeds, none after the last.
const std::string_view kDefaultPolishPrompt =
    "Clean this transcript with minimal changes:\n"
    "1. Fix spelling and capitalization (sentence starts, proper nouns)\n"
    "2. Add periods and question marks at end of sentences\n"
    "3. Do NOT add optional commas — only add commas where meaning would be ambiguous without them\n"
    "4. Convert number words to digits (twenty-five → 25, ten percent → 10%, five dollars → $5) — but leave a standalone \"one\" spelled out (\"I need one\" stays \"one\"); only use \"1\" with a unit or compound (one dollar → $1, one hundred → 100)\n"
    "5. Replace spoken punctuation with symbols (period → ., comma → ,, question mark → ?)\n"
    "6. Remove filler words (um, uh, like as filler)\n"
    "7. Keep the language in the original version\n"
    "\n"
    "Preserve exact meaning, word order, and phrasing. Do not paraphrase, reorder, or restructure.\n"
    "\n"
    "Return only the cleaned transcript.\n"
    "\n"
    "Transcript:\n"
    "${output}";

// Held like fn, but made of keys every PC keyboard sends to X (most never send fn): Alt and Super
// held together. No common desktop takes the pair alone (GNOME and KDE open their overview or
// launcher on a lone Super tap, which the Alt press cancels), and no other default shortcut starts
// with it (Quick Ask is Ctrl+Alt, Read Aloud Ctrl+Super+R, the transforms Alt+digit).
constexpr std::string_view kDefaultDictationBinding = "alt+super";

namespace {

ShortcutBinding binding(std::string id, std::string name, std::string description, std::string keys) {
  return ShortcutBinding{std::move(id), std::move(name), std::move(description), keys, keys};
}

}  // namespace

std::optional<ShortcutBinding> bindings_insert(std::map<std::string, ShortcutBinding>& bindings, std::string id,
                                               ShortcutBinding value) {
  std::optional<ShortcutBinding> previous;
  auto [it, inserted] = bindings.try_emplace(std::move(id), value);
  if (!inserted) {
    previous = std::move(it->second);
    it->second = std::move(value);
  }
  return previous;
}

std::map<std::string, ShortcutBinding> default_bindings() {
  std::map<std::string, ShortcutBinding> out;
  auto put = [&](ShortcutBinding b) {
    std::string id = b.id;
    bindings_insert(out, std::move(id), std::move(b));
  };
  put(binding("transcribe", "Transcribe", "Converts your speech into text.", std::string(kDefaultDictationBinding)));
  put(binding("quick_ask", "Quick Ask", "Ask Orvalo a question and hear the answer spoken back.", "ctrl+option"));
  put(binding("read_aloud", "Read Aloud", "Reads the currently highlighted text out loud.", "ctrl+command+r"));
  put(binding("cancel", "Cancel", "Cancels the current recording.", "escape"));
  for (int n = 1; n <= 5; ++n) {
    const std::string k = std::to_string(n);
    put(binding("transform_" + k, "Transform " + k, "Rewrites the selected text with transform " + k + ".", "option+" + k));
  }
  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    put(binding("language_" + k, "Dictation language " + k, "Switches dictation to language slot " + k + ".", ""));
  }
  return out;
}

std::vector<PostProcessProvider> default_post_process_providers() {
  return {PostProcessProvider{
      .id = std::string(kBuiltInProviderId),
      .label = "Orvalo (Free)",
      .base_url = std::string(deployment::kHostedPolishBaseUrl),
      .allow_base_url_edit = false,
      .models_endpoint = std::nullopt,
      .supports_structured_output = false,
  }};
}

namespace {
std::map<std::string, std::string> one_empty_member_per_provider() {
  std::map<std::string, std::string> out;
  for (const auto& p : default_post_process_providers()) out.emplace(p.id, "");
  return out;
}
}  // namespace

std::map<std::string, std::string> default_post_process_api_keys() { return one_empty_member_per_provider(); }
std::map<std::string, std::string> default_post_process_models() { return one_empty_member_per_provider(); }

std::vector<LLMPrompt> default_post_process_prompts() {
  return {LLMPrompt{std::string(kDefaultPromptId), "Improve Transcriptions", std::string(kDefaultPolishPrompt)}};
}

std::string default_app_language() {
  // The locale the user's session asks for, in the order the C library consults it. "C" and
  // "POSIX" name no language. The codeset and modifier ("en_US.UTF-8@euro") are not part of a
  // language tag.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string name(value);
    if (auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX") return "en";
    for (char& c : name)
      if (c == '_') c = '-';
    return name;
  }
  return "en";
}

namespace {

// The everyday applications a new record lets the agent open without asking, one per role, each
// role with the desktop-file ids (without ".desktop") under which Debian's desktops (GNOME, KDE,
// Xfce, LXQt, MATE, Cinnamon) ship such an application, preferred first. No terminal, editor or
// other program that runs code is among them.
struct AppRole {
  std::string_view role;
  std::vector<std::string_view> ids;
};

const std::vector<AppRole>& app_roles() {
  static const std::vector<AppRole> roles = {
      {"notes", {"org.gnome.Notes", "org.gnome.Gnote", "org.kde.knotes", "xfce4-notes"}},
      {"calendar", {"org.gnome.Calendar", "org.kde.korganizer", "org.kde.merkuro.calendar"}},
      {"tasks", {"org.gnome.Todo", "org.kde.kalendar"}},
      {"browser", {"firefox-esr", "firefox", "chromium", "org.gnome.Epiphany", "org.kde.falkon"}},
      {"mail", {"thunderbird", "org.gnome.Evolution", "org.gnome.Geary", "org.kde.kmail2", "claws-mail"}},
      {"files", {"org.gnome.Nautilus", "org.kde.dolphin", "thunar", "nemo", "caja", "pcmanfm", "pcmanfm-qt"}},
      {"contacts", {"org.gnome.Contacts", "org.kde.kaddressbook"}},
      {"music", {"org.gnome.Rhythmbox3", "org.gnome.Music", "org.kde.elisa"}},
      {"photos", {"org.gnome.Shotwell", "shotwell", "org.kde.digikam"}},
      {"maps", {"org.gnome.Maps", "org.kde.marble"}},
      {"weather", {"org.gnome.Weather"}},
      {"clock", {"org.gnome.clocks", "org.kde.kclock"}},
  };
  return roles;
}

std::string_view without_desktop_suffix(std::string_view id) {
  if (id.ends_with(".desktop")) id.remove_suffix(8);
  return id;
}

}  // namespace

std::vector<AllowedApp> default_allowed_apps_among(const std::vector<platform::DesktopEntry>& entries) {
  std::vector<AllowedApp> apps;
  for (const auto& role : app_roles()) {
    for (auto id : role.ids) {
      const auto found = std::find_if(entries.begin(), entries.end(), [&](const platform::DesktopEntry& e) {
        return without_desktop_suffix(e.id) == id;
      });
      if (found == entries.end()) continue;
      apps.push_back(AllowedApp{found->display_name.empty() ? std::string(id) : found->display_name, std::string(id)});
      break;
    }
  }
  return apps;
}

std::vector<AllowedApp> default_allowed_apps() {
  // Every new record asks for this, so the folders are read once for each set of folders named
  // by the environment (a test, or a session that changes them, reads anew).
  static std::mutex mutex;
  static std::string read_for;
  static std::vector<AllowedApp> apps;
  std::string key;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(var);
    key += value ? value : "";
    key += '\n';
  }
  std::lock_guard lock(mutex);
  if (read_for != key) {
    apps = default_allowed_apps_among(platform::installed_desktop_entries(platform::xdg_data_dirs()));
    read_for = std::move(key);
  }
  return apps;
}

std::vector<VoiceCommand> default_voice_commands() {
  return {
      VoiceCommand{"open notes", CommandActionType::OpenApplication, "Notes", true},
      VoiceCommand{"open gmail", CommandActionType::OpenUrl, std::string(deployment::kGmailInboxUrl), true},
  };
}

std::vector<SmartCommandApp> default_smart_commands_apps() {
  return {SmartCommandApp{"Claude", "Claude", CommandActionType::OpenApplication, true, std::nullopt}};
}

std::string AppSettings::default_local_model_server_url() { return std::string(deployment::kLocalModelServerUrl); }

}  // namespace orvalo::settings
