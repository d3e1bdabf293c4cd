// The Claude Desktop extension bundle: "Orvalo.mcpb", a zip of "manifest.json" (the stdio MCP
// server's description, pointing at the running executable with --mcp-serve) and "icon.png",
// handed to the desktop's opener so Claude Desktop shows its installation dialog.
//
//   auto opener = platform::make_program_opener();
//   auto bundle = mcp_clients::install_claude_desktop_extension(*opener, mcp_clients::extension_identity());
//
// The bundle is written in a private folder of the runtime folder ("mcpb", 0700), as a new file
// (0600, never through a link); an earlier bundle there is removed first, so two installs give one
// path. Safe to call from any thread; two concurrent installs may fail one another.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::platform {
class Opener;
}

namespace orvalo::mcp_clients {

// Who the manifest names as author, and the product's web address (its host name also marks our
// extension among the installed ones).
struct ExtensionIdentity {
  std::string author_name;
  std::string author_url;
  std::string homepage;
};

// From the process configuration: the project's web address for both addresses.
ExtensionIdentity extension_identity();
// The host name of a web address ("https://orvalo.app/x" gives "orvalo.app"); empty when none.
std::string host_of(std::string_view address);

inline constexpr std::string_view kBundleName = "Orvalo.mcpb";
inline constexpr std::string_view kIconResource = "resources/orvalo_mcpb_icon.png";

// The manifest object for an executable at `executable`.
nlohmann::json extension_manifest(const std::string& executable, const ExtensionIdentity& identity);
// Writes the zip at `bundle`: "manifest.json" then "icon.png", Deflate, stamped 1980-01-01 00:00,
// no attributes (no permission bits). The file is created new (an existing one is removed first, a link is never
// followed) with mode 0600. Errors are "Could not create the bundle: {}" or "zip: {}".
std::expected<void, std::string> write_extension_bundle(const std::filesystem::path& bundle, std::string_view manifest,
                                                        std::string_view icon);
// The whole command: builds the bundle under the runtime folder, opens it with `opener` (its own
// failure to start is "Could not open the bundle: {}"), answers the bundle's path.
std::expected<std::string, std::string> install_claude_desktop_extension(platform::Opener& opener,
                                                                         const ExtensionIdentity& identity);

}  // namespace orvalo::mcp_clients
