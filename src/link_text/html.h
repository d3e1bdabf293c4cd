// Readable text from a web page's HTML, without an HTML parser: a fixed set of regular
// expressions applied in a fixed order (compiled once per process, shared by all threads, with
// bounds on each search; a search that runs into a bound counts as finding nothing), then two
// fallbacks, the embedded JSON-LD article body and the page address. Pure functions.
//
//   auto page = html_to_text(html, *network::parse_url(final_address));
//   if (!page) show(page.error());   // "link_empty"
//   speak(page->title, page->text);  // text starts with the title
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "link_text/types.h"
#include "network/url.h"

namespace orvalo::link_text {

// The title and readable text of a page whose final address is `address`, or "link_empty"
// when fewer than 80 characters that are not white space remain. The text is at most 100000
// characters, with the title and an empty line in front unless it already starts with it.
std::expected<LinkText, std::string> html_to_text(std::string_view html, const network::Url& address);

// `text` with the character references and the named entities of the table decoded; a
// reference to 0, a surrogate, a value past U+10FFFF or an unknown name stays as written.
std::string decode_html_entities(std::string_view text);

// The first `articleBody` text of a JSON-LD value: an object's own, else inside its `@graph`;
// an array's elements in order. Nothing for anything else.
std::optional<std::string> find_article_body(const nlohmann::json& value);

// A title from an address: its last path segment, percent-decoded, without a page extension,
// with '-' and '_' as spaces ("/blog/my-first_post.html" -> "my first post"); else the host
// without leading "www."; "Web page" for an address without a host.
std::string title_from_url(const network::Url& address);

}  // namespace orvalo::link_text
