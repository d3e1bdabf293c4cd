// The `status` command-line mode: `orvalo status [-w|--watch] [--format json|text] [-h|--help]`
// prints what the running application is doing (status_line.h) once, or in watch mode once per
// change, polling every 400 ms. It never contacts the application, loads no settings, starts no
// logger and writes nothing but its output (and, in watch mode, the application data folder).
//
// Exit codes: 0 for an answer ("not running" included), for help and when watch mode ends;
// 1 when the one-shot answer cannot be written; 2 for a usage error (its message on standard
// error). A closed output pipe ends the process through SIGPIPE (the entry restores its default).
//
// Runs on the calling thread; keeps no state between calls.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace orvalo::status {

inline constexpr std::chrono::milliseconds kWatchInterval{400};

// The help text, without its final line feed.
extern const std::string_view kStatusHelp;

struct StatusRequest {
  bool watch = false;
  bool text_format = false;
  bool help = false;
};

// The words after "status", matched whole and case-sensitively, left to right. Help stops the
// scan at once; "--format" takes the next word whatever it is. A usage error is the exact text
// for standard error.
std::expected<StatusRequest, std::string> parse_status_arguments(const std::vector<std::string>& args);

// Where the mode writes and how watch mode waits (tests hand in their own).
struct StatusIo {
  int out_fd = 1;
  int err_fd = 2;
  core::Sleeper* sleeper = nullptr;  // nullptr: a real sleep; a sleep that is cut short ends watch mode
};

// One watch poll: renders the live state and, when it differs byte for byte from `last`, writes
// it and a line feed to `out_fd` and keeps it in `last`. False only when that write failed.
bool print_status_if_changed(std::string& last, bool text_format, int out_fd = 1);

// The whole mode; returns the exit code.
int run_status_command(const std::vector<std::string>& args, const StatusIo& io = {});

}  // namespace orvalo::status
