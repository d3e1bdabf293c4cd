// The save dialog: the desktop's save panel with an optional title, starting folder, proposed
// file name, file-type filters and parent window. The blocking call shows the panel on the main
// thread and waits (on the calling thread, which must not be the main thread) until the user
// chooses a location or cancels.
//
//   auto chosen = shell::SaveDialogBuilder(app.save_dialogs())
//                     .file_name("Notes.txt")
//                     .filter("Text", {"txt"})
//                     .blocking_save_file();            // nullopt: cancelled
//   if (chosen && *chosen) auto path = (*chosen)->into_path();   // an address that is no local file fails
//
// Backends: GTK shows a file chooser; the headless backend answers from a script (headless_backend.h).
// Commands reach the dialog through the SaveDialogs value every App keeps in its state map, and
// the folder picker through FolderDialogs; pages open a file or folder with plugin:dialog|open and
// choose where to save one with plugin:dialog|save.
// The types are plain values; SaveDialogs is safe from any thread but the main one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "txt"
  bool operator==(const FileFilter&) const = default;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> directory;
  std::optional<std::string> file_name;
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;  // window label
};

// The open panel: one existing file (offered through `filters` when given) or one folder.
struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;  // window label
};

// Where the user chose to save: a local path, or an address (a location the desktop reaches by a
// URI that need not be a local file).
class FileLocation {
 public:
  static FileLocation from_path(std::filesystem::path path);
  static FileLocation from_url(std::string url);

  bool is_path() const { return is_path_; }
  const std::string& text() const { return text_; }
  // The local path: a path as it is, a "file:" address decoded (host empty or "localhost");
  // any other address fails with a display text.
  std::expected<std::filesystem::path, std::string> into_path() const;

  bool operator==(const FileLocation&) const = default;

 private:
  bool is_path_ = true;
  std::string text_;
};

// What the panel answered: a location, nullopt when the user cancelled, or an error.
using SaveDialogAnswer = std::expected<std::optional<FileLocation>, std::string>;

// The blocking save call as a value kept in the App's state map (and faked in command tests).
struct SaveDialogs {
  std::function<SaveDialogAnswer(const SaveDialogOptions&)> blocking_save_file;
};

// The folder picker (no title, no starting folder: the desktop's defaults) as a value kept in the
// App's state map beside SaveDialogs: the chosen folder, nullopt when the user cancelled, or an error.
struct FolderDialogs {
  std::function<SaveDialogAnswer()> blocking_pick_folder;
};

class SaveDialogBuilder {
 public:
  explicit SaveDialogBuilder(const SaveDialogs& dialogs) : dialogs_(dialogs) {}
  SaveDialogBuilder& title(std::string title);
  SaveDialogBuilder& directory(std::filesystem::path directory);
  SaveDialogBuilder& file_name(std::string name);
  SaveDialogBuilder& filter(std::string name, std::vector<std::string> extensions);
  SaveDialogBuilder& parent(std::string window_label);
  const SaveDialogOptions& options() const { return options_; }
  // Shows the panel and waits for the answer; fails on the main thread.
  SaveDialogAnswer blocking_save_file() const;

 private:
  const SaveDialogs& dialogs_;
  SaveDialogOptions options_;
};

}  // namespace orvalo::shell
