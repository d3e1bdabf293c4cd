// Fake agent programs for the agent turn's tests: /bin/sh scripts in a bin folder on PATH that
// record each invocation's arguments (NUL-separated, one file per invocation) and replay, run by
// run, the standard output, standard error and exit status the test scripted.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent_scripts.h"
#include "support/temp_env.h"

namespace orvalo::testing {

struct FakeRun {
  std::string out;
  std::string err;
  int code = 0;
  bool hang = false;  // after the output, wait until killed
};

class FakeAgents {
 public:
  explicit FakeAgents(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "bin");
  }
  std::filesystem::path bin() const { return root_ / "bin"; }

  // Installs `name`; its n-th run replays runs[n] (the last one again past the end). `extra` runs
  // before the replay, with $REC the invocation's record file.
  std::filesystem::path install(const std::string& name, const std::vector<FakeRun>& runs, const std::string& extra = "") {
    const auto dir = root_ / ("fake-" + name);
    std::filesystem::create_directories(dir / "rec");
    for (std::size_t i = 0; i < runs.size(); ++i) {
      write_file(dir / ("out." + std::to_string(i)), runs[i].out);
      write_file(dir / ("err." + std::to_string(i)), runs[i].err);
      write_file(dir / ("code." + std::to_string(i)), std::to_string(runs[i].code));
      write_file(dir / ("hang." + std::to_string(i)), runs[i].hang ? "1" : "");
    }
    const std::string d = dir.string();
    const std::string last = std::to_string(runs.size() - 1);
    return write_script(bin() / name,
                        "[ \"$1\" = --help ] && { echo '  --system-prompt-snapshot'; exit 0; }\n"
                        "D='" + d + "'\n"
                        "n=$(ls \"$D/rec\" | wc -l)\n"
                        "REC=\"$D/rec/$n\"\n"
                        "printf '%s\\0' \"$@\" > \"$REC\"\n"
                        "i=$n; [ -f \"$D/out.$i\" ] || i=" + last + "\n" +
                        extra +
                        "cat \"$D/out.$i\"\ncat \"$D/err.$i\" >&2\n"
                        "[ -s \"$D/hang.$i\" ] && exec sleep 600\n"
                        "exit $(cat \"$D/code.$i\")\n");
  }

  // The argument lists of `name`'s invocations, in order.
  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    const auto rec = root_ / ("fake-" + name) / "rec";
    for (int i = 0;; ++i) {
      const auto file = rec / std::to_string(i);
      if (!std::filesystem::exists(file)) break;
      const std::string bytes = read_file(file);
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(bytes.substr(start, nul - start));
      out.push_back(std::move(args));
    }
    return out;
  }
  std::filesystem::path dir(const std::string& name) const { return root_ / ("fake-" + name); }

 private:
  std::filesystem::path root_;
};

}  // namespace orvalo::testing
