/*
 * Assembles the reply object for `initialize` from the header's constants, the embedded icon and
 * the configured web address. server_identity() passes the icon bytes through base64() into a data
 * URI, nests that in the server information, then wraps it with the protocol version, capabilities
 * and instructions. Nothing is cached, so each call encodes the icon again.
 */
#include "mcp_server/identity.h"

#include <openssl/evp.h>

#include <string>

#include "cloud_auth/endpoints.h"

#ifndef ORVALO_VERSION
#define ORVALO_VERSION "0.0.0"
#endif

namespace orvalo::mcp_server {

// The header's extern declaration gives this const external linkage, so the include must stay.
// Adjacent literals join without a separator, hence the space ending each piece.
const std::string_view kServerInstructions =
    "Orvalo's meeting memory. Search everything the user has said or heard in their recorded meetings "
    "(search_meetings), then read a specific meeting's notes, action items, participants, and transcript "
    "(get_meeting). Long meetings come back in pages: keep calling get_meeting with each page's next_cursor "
    "until transcript_page.complete is true before answering about the whole call. If the user has enabled "
    "full archive access, list_meetings enumerates every meeting as metadata so you can page through the whole "
    "corpus; without it that tool refuses and search is capped. This server reads the local database and "
    "answers over stdio — it sends nothing anywhere itself. If the user has let their assistant add recordings "
    "and narrate, three more tools appear: add_recording (a file or direct media link becomes a Orvalo meeting; "
    "then poll get_meeting until it is ready), narrate (a script becomes an audio file) and "
    "list_narration_voices. Those ask the Orvalo app, which must be open and signed in.";

namespace {

std::string base64(std::string_view bytes) {
  // Four characters for every started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

nlohmann::json server_identity() {
  // json::array() keeps a one-element list an array; plain braces may be taken as the element
  // itself, depending on the compiler.
  nlohmann::json icon = {{"src", "data:image/png;base64," + base64(icon_png())},
                         {"mimeType", "image/png"},
                         {"sizes", nlohmann::json::array({"128x128"})}};
  nlohmann::json info = {{"name", std::string(kServerName)},
                         {"title", std::string(kServerTitle)},
                         {"version", ORVALO_VERSION},
                         {"description", std::string(kServerDescription)},
                         {"icons", nlohmann::json::array({std::move(icon)})},
                         {"websiteUrl", cloud_auth::cloud_config().project_web_address}};
  return {{"protocolVersion", std::string(kProtocolVersion)},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", std::move(info)},
          {"instructions", std::string(kServerInstructions)}};
}

}  // namespace orvalo::mcp_server
