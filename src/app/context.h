// The application context compiled into the executable: identity and version, the one window
// defined up front ("main", created hidden), the pages' security policy, the plugins' settings,
// and the embedded web assets. Built once at start, on a thread of its own, before the shell.
#pragma once

#include "main_window/main_window.h"
#include "shell/assets.h"
#include "shell/context.h"

namespace orvalo::app {

using main_window::kMainWindowLabel;
using main_window::kProductName;

// The context with `assets` as its asset table (which must outlive it). Never fails.
shell::Context generate_context(const shell::AssetTable& assets);

}  // namespace orvalo::app
