// A private X server for tests of the real desktop backend: Xvfb on a free display (it picks
// the number itself and reports it through -displayfd), 1280 x 800 x 24, stopped with the object.
//
//   testing::Xvfb x;
//   ASSERT_TRUE(x.start()) << x.error();
//   setenv("DISPLAY", x.display().c_str(), 1);
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace orvalo::testing {

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts the server and waits until it accepts clients; false with error() on failure.
  bool start(int width = 1280, int height = 800);
  void stop();
  // ":N" once started.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // Saves a screenshot of the whole screen as PNG (ImageMagick's import); false on failure.
  bool screenshot(const std::filesystem::path& png) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace orvalo::testing
