/*
 * Hands text, paths and URLs to the link_text functions, which do the work. The one thing decided
 * here is the option set of a link fetch, built anew from the command's context at each call.
 */
#include "commands/link_text_commands.h"

#include <cstdlib>

#include "commands/dispatch/dispatcher.h"
#include "core/test_hooks.h"
#include "link_text/fetch.h"
#include "link_text/file_text.h"
#include "link_text/normalize.h"

namespace orvalo::commands {
namespace {

// An unset variable gives an empty list and empty items are skipped, so "a,,b," yields a and b.
// Blanks are kept: "a, b" yields "a" and " b".
std::vector<std::string> env_list(const char* name) {
  std::vector<std::string> out;
  const char* value = std::getenv(name);
  if (value == nullptr) return out;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    // Must stop before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

link_text::FetchOptions fetch_options(CommandContext& ctx) {
  link_text::FetchOptions options;
  options.runtime = ctx.runtime;
  if (ctx.state.try_get<core::TestHooks>()) {
    options.resolve = env_list("ORVALO_TEST_LINK_RESOLVE");
    // A variable that is set but empty leaves ca_file at its default.
    if (const char* ca = std::getenv("ORVALO_TEST_LINK_CA"); ca && *ca) options.ca_file = ca;
    options.loopback_hosts = env_list("ORVALO_TEST_LINK_LOOPBACK_HOSTS");
  }
  return options;
}

}  // namespace

void register_link_text_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::normalize_text>([](std::string text) { return link_text::normalize_extracted_text(text); });
  bodies.bind<CommandId::extract_file_text>(
      [](CommandContext& ctx, std::string path) -> std::expected<std::string, std::string> {
        return link_text::extract_file_text(path, ctx.runtime);
      });
  bodies.bind<CommandId::fetch_link_text>(
      [](CommandContext& ctx, std::string url) -> std::expected<link_text::LinkText, std::string> {
        return link_text::fetch_link_text(url, fetch_options(ctx));
      });
}

}  // namespace orvalo::commands
