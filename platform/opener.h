// Opening files and folders with the user's default handler (a file manager for a folder). On
// Linux the desktop's `xdg-open` is started as a program with the path as its one argument, never
// through a shell, so no character of the path is interpreted; tests use a fake Opener or point
// the program at a script of their own.
//
//   auto opener = platform::make_program_opener();          // "xdg-open"
//   if (auto opened = opener->open_path(folder); !opened) report(opened.error());
//
// open_path returns once the program has started; it does not wait for the handler (the child is
// reaped on a detached thread). Implementations are safe to call from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace orvalo::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the absolute `path` to the default handler; the reason when the handler could not be
  // started (a relative or empty path is refused without starting anything).
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Hands an address (a URI such as a settings pane's) to the default handler as one argument;
  // the reason when the handler could not be started. An empty address or one that starts with
  // '-' is refused. Not every opener can (default: refused).
  virtual std::expected<void, std::string> open_address(const std::string& address) {
    return std::unexpected("cannot open addresses: " + address);
  }
  // Shows the absolute `path` selected in a file manager: the desktop's file manager service
  // (org.freedesktop.FileManager1.ShowItems) when one answers, else its folder through
  // open_path. The default opens the folder.
  virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) {
    return open_path(path.parent_path());
  }
};

// Runs `program` (looked up on PATH when it has no slash) with the path as its only argument.
std::unique_ptr<Opener> make_program_opener(std::string program = "xdg-open");

}  // namespace orvalo::platform
