// A private PulseAudio daemon for integration tests. It runs as a child of the test process with
// the environment in force when it is constructed (so construct it after a TempEnv: the daemon's
// socket lands in that XDG_RUNTIME_DIR and libpulse clients of this process find it there), and
// it is killed when the object goes away.
//
//   testing::TempEnv env;
//   testing::PulseDaemon pulse;                    // throws std::runtime_error when it cannot start
//   pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
//   auto fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);   // s16le, fed by the test
//   pulse.pactl({"set-default-source", "pmic"});
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvalo::testing {

class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // What the daemon has logged so far.
  std::string log() const;
  // Runs pactl with `args` against this daemon.
  ProcessResult pactl(const std::vector<std::string>& args) const;
  // Loads a module ("name arg=value ..."); returns its index, throws on failure.
  int load_module(const std::string& module_and_args) const;
  // Adds a pipe source reading s16le samples from a FIFO it creates; returns the FIFO's path.
  std::filesystem::path add_pipe_source(const std::string& name, const std::string& description, int rate,
                                        int channels) const;
  // A null sink "spk" ("Speakers") and a pipe source "pmic" ("PipeMic") at `rate` and `channels`,
  // both made the defaults; returns the pipe's FIFO.
  std::filesystem::path add_default_speakers_and_pipe_microphone(int rate = 16000, int channels = 1) const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path folder_;
};

}  // namespace orvalo::testing
