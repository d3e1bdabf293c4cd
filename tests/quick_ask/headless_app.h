// A headless application with the given windows, for the Quick Ask tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless_backend.h"

namespace orvalo::quick_ask::testing {

// Each label becomes one window config, in the given order, with its other fields left at their
// defaults. A failed build records a non-fatal test failure and returns a null pointer, so a
// caller must check the result before using it.
inline std::unique_ptr<shell::App> headless_app(std::vector<std::string> labels) {
  shell::Context context;
  context.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
  for (auto& label : labels) {
    shell::WindowConfig window;
    window.label = label;
    context.windows.push_back(window);
  }
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto built = shell::AppBuilder().options(options).build(std::move(context));
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : nullptr;
}

}  // namespace orvalo::quick_ask::testing
