// A small file system for tests of what a full disk does, without any privilege: `body` runs in a
// child process of its own user and mount namespace, where a tmpfs of `bytes` is mounted on
// `where` (a folder that exists); its answer comes back as text. Nothing of the mount is seen
// outside the child.
//
//   auto answer = testing::in_small_filesystem(dir, 256 * 1024, [&] { return run_the_import(dir); });
//   if (!answer) GTEST_SKIP() << answer.error();      // user namespaces are not allowed here
//
// The child inherits the test's memory as fork() leaves it: `body` should use what the test set
// up, not threads it started. The wait for the child has a deadline; a child past it is killed
// and its answer is an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace orvalo::testing {

// Why the answer is missing: "unavailable: ..." when this system does not let an unprivileged
// process make the namespaces or the mount (skip the test), anything else when the child failed.
std::expected<std::string, std::string> in_small_filesystem(const std::filesystem::path& where, std::size_t bytes,
                                                            const std::function<std::string()>& body,
                                                            std::chrono::seconds deadline = std::chrono::seconds(60));

// Fills the file system holding `folder` with a file named `name` until no byte more fits, then
// gives back `room` bytes of it (rounded up to whole pages); false when the file could not be made.
bool fill_leaving(const std::filesystem::path& folder, const std::string& name, std::size_t room);

}  // namespace orvalo::testing
