// The marker of the end-to-end test route: registered in the shell's shared state only when the
// application started with ORVALO_TEST_HOOKS=1 (see app/test_hook.h), never in normal use.
// Modules that take test-only settings check for it; nothing else does.
#pragma once

namespace orvalo::core {

inline constexpr const char* kTestHooksEnv = "ORVALO_TEST_HOOKS";

// Present in the state map only when the route is on.
struct TestHooks {};

}  // namespace orvalo::core
