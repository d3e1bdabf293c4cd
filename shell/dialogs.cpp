/*
 * Gathers the options for a save panel, passes them to the function held in SaveDialogs, and
 * converts a chosen location to a local path. A location is stored as text plus a flag telling
 * path from address, and addresses are checked and decoded only when into_path is called. The
 * builder's setters return the builder itself for chaining; filter adds an entry, while the others
 * replace the earlier value.
 */
#include "shell/dialogs.h"

#include <utility>

namespace orvalo::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

FileLocation FileLocation::from_path(std::filesystem::path path) {
  FileLocation l;
  l.is_path_ = true;
  l.text_ = path.string();
  return l;
}

FileLocation FileLocation::from_url(std::string url) {
  FileLocation l;
  l.is_path_ = false;
  l.text_ = std::move(url);
  return l;
}

std::expected<std::filesystem::path, std::string> FileLocation::into_path() const {
  if (is_path_) return std::filesystem::path(text_);
  auto not_local = [&] { return std::unexpected("the address is not a local file: " + text_); };
  if (!starts_with_ascii_nocase(text_, "file://")) return not_local();
  std::string_view rest = std::string_view(text_).substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return not_local();
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !starts_with_ascii_nocase(host, "localhost")) return not_local();
  // The prefix test alone would accept "localhost.example"; requiring 9 characters makes it an
  // exact match.
  if (!host.empty() && host.size() != 9) return not_local();
  std::string_view encoded = rest.substr(slash);
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  if (const auto end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size() || hex_value(encoded[i + 1]) < 0 || hex_value(encoded[i + 2]) < 0) return not_local();
    const char byte = static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
    // A zero byte would end the path early wherever it is passed on as a C string.
    if (byte == '\0') return not_local();
    decoded += byte;
    i += 2;
  }
  return std::filesystem::path(decoded);
}

SaveDialogBuilder& SaveDialogBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}
SaveDialogBuilder& SaveDialogBuilder::directory(std::filesystem::path directory) {
  options_.directory = std::move(directory);
  return *this;
}
SaveDialogBuilder& SaveDialogBuilder::file_name(std::string name) {
  options_.file_name = std::move(name);
  return *this;
}
SaveDialogBuilder& SaveDialogBuilder::filter(std::string name, std::vector<std::string> extensions) {
  options_.filters.push_back(FileFilter{std::move(name), std::move(extensions)});
  return *this;
}
SaveDialogBuilder& SaveDialogBuilder::parent(std::string window_label) {
  options_.parent = std::move(window_label);
  return *this;
}

// Calling an empty std::function would throw, so that case becomes an error answer. The builder
// holds SaveDialogs by reference, so that object must still exist here.
SaveDialogAnswer SaveDialogBuilder::blocking_save_file() const {
  if (!dialogs_.blocking_save_file) return std::unexpected(std::string("no save dialog is available"));
  return dialogs_.blocking_save_file(options_);
}

}  // namespace orvalo::shell
