#include "status/status_command.h"

#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "status/live_state.h"
#include "status/runtime_state.h"
#include "status/status_line.h"

namespace orvalo::status {

const std::string_view kStatusHelp =
    "orvalo status — machine-readable app state for status bars\n"
    "\n"
    "USAGE:\n"
    "    orvalo status [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    -w, --watch            Stream one line per state change (for bar `exec`)\n"
    "        --format <FMT>     json (default) or text\n"
    "    -h, --help             Print this help\n"
    "\n"
    "OUTPUT (json):\n"
    "    {\"text\":\"…\",\"alt\":\"recording\",\"class\":\"recording\",\"tooltip\":\"…\"}\n"
    "\n"
    "    `class` and `alt` carry the state name: idle, recording, analyzing,\n"
    "    transcribing, thinking, speaking, error, or stopped when Orvalo is not\n"
    "    running. Exit code is 0 in all of those cases — \"not running\" is a\n"
    "    successful answer, not an error.";

namespace {

bool write_line(int fd, std::string line) {
  line.push_back('\n');
  return core::write_all(fd, line);
}

int watch(bool text_format, const StatusIo& io) {
  // The folder the application will publish into, made private like every folder it makes.
  (void)core::create_private_folders(runtime_state_paths().front().parent_path());
  core::RealSleeper real;
  core::Sleeper& sleeper = io.sleeper != nullptr ? *io.sleeper : real;
  std::string last;
  while (print_status_if_changed(last, text_format, io.out_fd)) {
    if (!sleeper.sleep_for(kWatchInterval)) break;
  }
  return 0;
}

}  // namespace

std::expected<StatusRequest, std::string> parse_status_arguments(const std::vector<std::string>& args) {
  StatusRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "-w" || word == "--watch") {
      request.watch = true;
    } else if (word == "-h" || word == "--help") {
      request.help = true;
      return request;
    } else if (word == "--format") {
      const std::string value = i + 1 < args.size() ? args[++i] : std::string("nothing");
      if (value == "json" || value == "text") {
        request.text_format = value == "text";
      } else {
        return std::unexpected("orvalo status: --format expects 'json' or 'text', got " + value + "\n");
      }
    } else {
      return std::unexpected("orvalo status: unknown option '" + word + "'\n\n" + std::string(kStatusHelp) + "\n");
    }
  }
  return request;
}

bool print_status_if_changed(std::string& last, bool text_format, int out_fd) {
  std::string answer = render_status(read_live_runtime_state(), text_format);
  if (answer == last) return true;
  if (!write_line(out_fd, answer)) return false;
  last = std::move(answer);
  return true;
}

int run_status_command(const std::vector<std::string>& args, const StatusIo& io) {
  auto request = parse_status_arguments(args);
  if (!request) {
    (void)core::write_all(io.err_fd, request.error());
    return 2;
  }
  if (request->help) {
    (void)write_line(io.out_fd, std::string(kStatusHelp));
    return 0;
  }
  if (request->watch) return watch(request->text_format, io);
  return write_line(io.out_fd, render_status(read_live_runtime_state(), request->text_format)) ? 0 : 1;
}

}  // namespace orvalo::status
