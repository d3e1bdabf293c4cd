// Permission refusals as an ordinary user sees them, also when the tests run as root (root passes
// every permission check, so a refusal by a file's mode bits only shows for another user): work
// run in a forked child under the user and group 65534 ("nobody"), with no supplementary groups.
//
//   if (testing::running_as_root()) testing::give_to_nobody(folder);
//   auto answer = testing::run_unprivileged([&] { return save(folder / "doc.txt") ? "saved" : "refused"; });
//   ASSERT_TRUE(answer) << "the child did not answer";
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalo::testing {

inline constexpr uid_t kNobodyId = 65534;

bool running_as_root();

// Runs `body` in a child process; when this process is root the child first becomes 65534 (ids
// and groups), else it keeps this process's user. Answers the text `body` returned, or nullopt
// when the child could not be made, could not drop its privileges, crashed or did not answer
// within `limit` (it is then killed). The child touches nothing of the test but what `body` does.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// Gives `path` and everything below it to 65534 (user and group); folders on the way to it are
// made passable (o+x). A no-op unless this process is root.
void give_to_nobody(const std::filesystem::path& path);

}  // namespace orvalo::testing
