/*
 * Checks how a request path turns into a served asset: the lookup in a generated table, the MIME
 * type, the bytes, and the Content-Security-Policy sent with a page. The serving tests pass the
 * fixture table to serve_asset with kPolicy and compare the result with the fixture folder on
 * disk, so table and folder have to match. Two helpers, extend_csp_directive and mime_type_for,
 * are also tested alone. The last tests turn to the table embedded in the application and hold it
 * against the built interface under ORVALO_UI_DIST.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ui_assets.h"
#include "fixture_assets.h"
#include "logging/log.h"
#include "support/build_paths.h"
#include "support/temp_env.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
// script-src stands between two other directives, so a test can see that hashes land inside it and
// that style-src after it stays whole. It holds no hash and no nonce, so one found in a response
// was added while serving.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// `relative` must not start with a slash: joining an absolute path with operator/ drops the folder
// on the left, and "/fonts/fonts.css" would be read from the root of the file system.
std::string source_file(const std::string& relative) { return orvalo::testing::read_file(fs::path(ORVALO_SHELL_FIXTURE_DIST) / relative); }

TEST(AssetLookup, RequestsFindTheirEntryOrFallBackToIndex) {
  struct Case {
    std::string request, key;
    // True only when index.html stands in for a path that matched nothing. "/" also yields
    // index.html, but as a match of its own, so it is false there.
    bool fallback;
  };
  // A path also matches with ".html" or "/index.html" added, as "/src/overlay/correction-card" and
  // "/src/overlay" show. Letter case counts: "/Index.txt" is found, "/index.txt" falls back. The
  // query and the fragment are cut off before the lookup.
  const Case cases[] = {
      {"/", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/settings", "/index.html", true},
      {"/src/overlay/correction-card", "/src/overlay/correction-card.html", false},
      {"/src/overlay", "/src/overlay/index.html", false},
      {"/src/overlay/", "/src/overlay/index.html", false},
      {"/fonts/fonts.css", "/fonts/fonts.css", false},
      {"/FONTS/fonts.css", "/index.html", true},
      {"/index.HTML", "/index.html", true},
      {"/Index.txt", "/Index.txt", false},
      {"/index.txt", "/index.html", true},
      {"/fonts/fonts.css?v=3#top", "/fonts/fonts.css", false},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(shell_fixtures::fixture_assets(), c.request, kPolicy);
    // Even an unknown path must give a result, because the index page answers for it.
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->fallback, c.fallback) << c.request;
  }
}

TEST(AssetLookup, ServesTheFileBytesUnchangedWithTheirMimeType) {
  auto css = serve_asset(shell_fixtures::fixture_assets(), "/fonts/fonts.css", kPolicy);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mime_type, "text/css");
  EXPECT_EQ(css->body, source_file("fonts/fonts.css"));
  EXPECT_FALSE(css->csp) << "only pages carry the policy";

  auto png = serve_asset(shell_fixtures::fixture_assets(), "/voice-portraits/af_heart-0123456789abcdef.png", kPolicy);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime_type, "image/png");
  EXPECT_EQ(png->body, source_file("voice-portraits/af_heart-0123456789abcdef.png"));
  // The first byte of a PNG signature is not a letter, so the name is read from offset 1. The
  // comparison above would also hold for two empty strings; this one would not.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
}

TEST(AssetLookup, MissingPathLogsItsMissesAndTheFallback) {
  // Declared before the capture and so destroyed after it: the temporary environment outlasts the
  // capture.
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  auto served = serve_asset(shell_fixtures::fixture_assets(), "/settings", kPolicy);
  ASSERT_TRUE(served);
  EXPECT_TRUE(capture.contains("Asset `/settings` not found; fallback to index.html"));
  EXPECT_TRUE(capture.contains("Asset `/settings.html` not found"));
  EXPECT_TRUE(capture.contains("Asset `/settings/index.html` not found"));
}

TEST(AssetLookup, EveryKeyIsFoundByThePerfectHashAndNothingElse) {
  for (const AssetTable* table : {&shell_fixtures::fixture_assets(), &app::embedded_ui_assets()}) {
    // Keeps an empty table from passing the loop below without a single check.
    ASSERT_GT(table->entries.size(), 3u);
    for (const auto& entry : table->entries) {
      // Compares addresses, not contents: find has to return the very element of `entries`. Two
      // entries with the same key would fail here, since one result cannot equal both addresses.
      EXPECT_EQ(table->find(entry.key), &entry) << entry.key;
      auto bytes = table->read(entry);
      ASSERT_TRUE(bytes) << entry.key;
      EXPECT_EQ(bytes->size(), entry.size);
    }
    // A perfect hash sends a string outside its key set to some slot too, so find can only reject
    // these by comparing the stored key.
    EXPECT_EQ(table->find("/nope.html"), nullptr);
    EXPECT_EQ(table->find(""), nullptr);
  }
}

TEST(AssetPolicy, PagesCarryTheGlobalScriptHashesAndTheirOwnInlineHashes) {
  const auto& table = shell_fixtures::fixture_assets();
  ASSERT_EQ(table.script_hashes.size(), 2u) << "one per .js and .mjs file";
  auto page = serve_asset(table, "/", kPolicy);
  ASSERT_TRUE(page && page->csp);
  auto inline_hashes = table.hashes_of_page("/index.html");
  ASSERT_EQ(inline_hashes.size(), 1u);
  std::string csp = *page->csp;
  // Narrows the policy to the script-src directive, up to the next semicolon, so that a hash put
  // into another directive does not count.
  auto script_src = csp.substr(csp.find("script-src"));
  script_src = script_src.substr(0, script_src.find(';'));
  for (auto h : table.script_hashes) {
    // The opening quote and "sha256-" take 8 characters, the base64 form of 32 bytes takes 44 and
    // the closing quote 1, which makes 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_NE(script_src.find(h), std::string::npos) << h;
  }
  EXPECT_NE(script_src.find(inline_hashes[0]), std::string::npos);
  // A position of 0 means the policy starts with this text: 'self' keeps its place and the hashes
  // follow it.
  EXPECT_EQ(csp.find("default-src 'self'; script-src 'self' 'sha256-"), 0u) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // The hash of `window.fixture = 1;` (the inline script of the fixture page).
  EXPECT_EQ(std::string(inline_hashes[0]), "'sha256-R0CIsPbQaZ0jVinnjwks5TF0G6s85OlpQ40zG8kN788='");
}

TEST(AssetPolicy, NoncePlaceholdersAreReplacedByFreshNoncesInThePolicy) {
  auto first = serve_asset(shell_fixtures::fixture_assets(), "/src/overlay/correction-card", kPolicy);
  auto second = serve_asset(shell_fixtures::fixture_assets(), "/src/overlay/correction-card", kPolicy);
  ASSERT_TRUE(first && second && first->csp);
  EXPECT_EQ(first->body.find("__ORVALO_SCRIPT_NONCE__"), std::string::npos);
  auto at = first->csp->find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // "'nonce-" has 7 characters, so the value starts at at + 7; 32 characters are taken as the
  // nonce.
  std::string nonce = first->csp->substr(at + 7, 32);
  // A browser runs the script only if its nonce attribute equals the one in the policy. The
  // closing quote in the search also proves that the nonce is exactly 32 characters long.
  EXPECT_NE(first->body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_NE(*first->csp, *second->csp) << "each response gets its own nonce";
}

TEST(AssetPolicy, ExtendingADirectiveKeepsTheOthersInOrder) {
  std::vector<std::string> add = {"'sha256-x'"};
  EXPECT_EQ(extend_csp_directive("default-src 'self'; script-src 'self'", "script-src", add),
            "default-src 'self'; script-src 'self' 'sha256-x'");
  // A missing directive is added at the end with the new sources alone; nothing is copied from
  // default-src.
  EXPECT_EQ(extend_csp_directive("default-src 'self'", "script-src", add), "default-src 'self'; script-src 'sha256-x'");
  // The directive name has to match as a whole: script-src-elem begins with the same letters but
  // is left as it is.
  EXPECT_EQ(extend_csp_directive("script-src-elem 'self'; script-src a", "script-src", add),
            "script-src-elem 'self'; script-src a 'sha256-x'");
  // With nothing to add the text comes back unchanged, and no empty script-src is appended.
  EXPECT_EQ(extend_csp_directive("a b", "script-src", {}), "a b");
}

TEST(AssetMime, TypesFollowTheExtension) {
  // Only the last extension decides, so "/assets/a-1.js.map" is JSON and not JavaScript. Unlike
  // the lookup, this ignores letter case ("/x.PNG"). A key without an extension, even below a
  // folder with a dot in its name, gets application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},       {"/assets/a-1.js", "text/javascript"},
      {"/assets/w.mjs", "text/javascript"}, {"/fonts/fonts.css", "text/css"},
      {"/fonts/geist-latin.woff2", "font/woff2"}, {"/x.PNG", "image/png"},
      {"/dictation-start.wav", "audio/wav"}, {"/voice_preview_a.mp3", "audio/mpeg"},
      {"/logo.svg", "image/svg+xml"},     {"/assets/a-1.js.map", "application/json"},
      {"/_redirects", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
  };
  for (auto [key, mime] : cases) EXPECT_EQ(mime_type_for(key), mime) << key;
}

TEST(EmbeddedInterface, HoldsTheMainPageThePanelsAndHashesOfEveryScript) {
  const auto& table = app::embedded_ui_assets();
  for (const char* page : {"/index.html", "/src/overlay/index.html", "/src/overlay/correction-card.html",
                           "/src/overlay/meeting-notch.html", "/src/overlay/meeting-prompt.html", "/fonts/fonts.css"})
    EXPECT_NE(table.find(page), nullptr) << page;
  std::size_t scripts = 0;
  // Counting the scripts on disk ties the number of hashes to the actual build, whose chunk count
  // may change.
  for (const auto& item : fs::recursive_directory_iterator(ORVALO_UI_DIST)) {
    auto name = item.path().filename().string();
    if (name.ends_with(".js") || name.ends_with(".mjs")) ++scripts;
  }
  EXPECT_EQ(table.script_hashes.size(), scripts);
  auto main = serve_asset(table, "/", "script-src 'self'");
  ASSERT_TRUE(main);
  EXPECT_NE(main->body.find("<div id=\"app\">"), std::string::npos);
  // The main page's policy must list each script's hash, also for scripts that its HTML does not
  // name.
  for (auto h : table.script_hashes) EXPECT_NE(main->csp->find(h), std::string::npos);
}


// What ships: no source maps, and each panel's page loads one script of its own that imports
// nothing else, with neither the main window's code nor its sentences in it.
TEST(EmbeddedInterface, ShipsNoSourceMapsAndEachPanelLoadsOnlyItsOwnScript) {
  const auto& table = app::embedded_ui_assets();
  for (const auto& entry : table.entries) {
    EXPECT_FALSE(entry.key.ends_with(".map")) << entry.key;
    if (entry.key.ends_with(".js")) {
      const auto body = table.read(entry);
      ASSERT_TRUE(body) << entry.key;
      EXPECT_EQ(body->find("sourceMappingURL"), std::string::npos) << entry.key;
    }
  }
  // The scripts a page names (its module script and any preloaded chunk).
  auto scripts_of = [&](std::string_view page) {
    std::vector<std::string> out;
    const auto* entry = table.find(page);
    // A missing page gives an empty list, which the size checks of the callers then report.
    if (!entry) return out;
    const std::string html = table.read(*entry).value_or("");
    // Takes each "/assets/" address up to the next double quote, so src="/assets/a-1.js" gives
    // /assets/a-1.js. The ++at steps past the match just handled; without it the search would find
    // the same one forever.
    for (std::size_t at = 0; (at = html.find("/assets/", at)) != std::string::npos; ++at) {
      const std::size_t end = html.find('"', at);
      std::string path = html.substr(at, end - at);
      if (path.ends_with(".js")) out.push_back(path);
    }
    return out;
  };
  const auto main_scripts = scripts_of("/index.html");
  // With an empty list the comparison with the panels' scripts below would check nothing.
  ASSERT_FALSE(main_scripts.empty());
  for (const char* page : {"/src/overlay/index.html", "/src/overlay/correction-card.html",
                           "/src/overlay/meeting-notch.html", "/src/overlay/meeting-prompt.html"}) {
    const auto scripts = scripts_of(page);
    // scripts_of keeps duplicates, so a page naming the same script twice, say in a preload and in
    // a script tag, fails here as well.
    ASSERT_EQ(scripts.size(), 1u) << page;
    for (const auto& main_script : main_scripts) EXPECT_NE(scripts[0], main_script) << page;
    const auto* entry = table.find(scripts[0]);
    ASSERT_NE(entry, nullptr) << scripts[0];
    const std::string body = table.read(*entry).value_or("");
    // The searches below expect to find nothing, so an empty body would pass them all.
    ASSERT_FALSE(body.empty()) << scripts[0];
    // No chunk of its own to import: nothing shared with the other pages.
    for (const char* import : {"from\"./", "import\"./", "import(\"./", "\"/assets/"})
      EXPECT_EQ(body.find(import), std::string::npos) << page << " imports another chunk (" << import << ")";
    // The main window's sentences and command bindings stay out of it.
    for (const char* main_only : {"firstRun.", "meetingDetail.", "get_history_entries"})
      EXPECT_EQ(body.find(main_only), std::string::npos) << page << " carries " << main_only;
  }
}

}  // namespace
}  // namespace orvalo::shell
