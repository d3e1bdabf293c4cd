// The installed applications as the desktop lists them: the desktop entries ("*.desktop") in the
// "applications" folder of every XDG data folder. A desktop-file id (the path below
// "applications" with '/' turned into '-') found in an earlier folder hides the same id in later
// ones, as the XDG rules say; entries that are not of type Application, or that say NoDisplay or
// Hidden, are left out. Reads files only; safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::platform {

struct DesktopEntry {
  std::string id;                           // "org.gnome.gedit.desktop"
  std::string name;                         // the name a window of it reports (see app_name_of)
  std::string display_name;                 // Name=, untranslated ("Notes"); empty when it has none
  std::optional<std::string> icon;          // Icon=
  std::optional<std::string> startup_wm_class;
  std::optional<std::string> exec_program;  // the base name of Exec's program
};

// $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> xdg_data_dirs();

// The visible application entries of `data_dirs`, in folder order; unreadable folders and files
// contribute nothing.
std::vector<DesktopEntry> installed_desktop_entries(const std::vector<std::filesystem::path>& data_dirs);

// The keys of a desktop entry's [Desktop Entry] group, values as written (escapes kept; of a key
// written twice, the last); empty when the file cannot be read.
std::map<std::string, std::string> desktop_entry_keys(const std::filesystem::path& file);

// The program an Exec= line starts, unquoted ("\"/opt/my apps/x\" %u" -> "/opt/my apps/x");
// nullopt for an empty line.
std::optional<std::string> exec_program(const std::string& exec);

// Where `program` is: an absolute path when it names an executable file, else the first folder of
// $PATH holding an executable file of that name; nullopt when there is none.
std::optional<std::filesystem::path> installed_program(const std::string& program);

// The base name of the program an Exec= line starts ("env A=1 /usr/bin/gedit %U" -> "gedit");
// nullopt for an empty line.
std::optional<std::string> exec_program_name(const std::string& exec);

}  // namespace orvalo::platform
