#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_tools/builtin_tools.h"
#include "builtin_tools/lookups.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::builtin_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeHttpServer;

std::string rss(const std::vector<std::string>& titles, bool cdata = false) {
  std::string body = "<?xml version=\"1.0\"?><rss><channel><title>Feed</title>";
  for (const auto& t : titles) {
    body += "<item><title>" + (cdata ? "<![CDATA[" + t + "]]>" : t) + "</title><link>x</link></item>\n";
  }
  return body + "</channel></rss>";
}

std::vector<std::string> titles(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + " " + std::to_string(i));
  return out;
}

// One fake that plays every service: each host is "<fake>/<service>", and a response per
// (service path) is set by the test before the call.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const auto it = bodies.find(req.path);
      if (it == bodies.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server.start();
    ToolHosts& h = *env.hosts;
    h.geocoding = server.url("/geo");
    h.forecast = server.url("/wx");
    h.answers = server.url("/ddg");
    for (auto* host : {&h.techcrunch, &h.ars_technica, &h.the_verge, &h.bbc_news, &h.wired, &h.espn, &h.nytimes,
                       &h.npr, &h.marketwatch, &h.sciencedaily, &h.nasa, &h.politico, &h.the_hill, &h.fox_news,
                       &h.variety, &h.al_jazeera}) {
      *host = server.url("/feeds");
    }
    h.techcrunch = server.url("/techcrunch");
    h.ars_technica = server.url("/ars");
    h.the_verge = server.url("/verge");
    env.audit.folder = [this]() -> std::expected<fs::path, std::string> { return temp.root(); };
  }

  void serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex);
    bodies[path] = body;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
  std::string run(std::string_view tool, const json& args) { return execute_builtin_tool(tool, args, env); }

  testing::TempEnv temp;
  std::mutex mutex;
  std::map<std::string, std::string> bodies;
  FakeHttpServer server;
  ToolEnvironment env{.hosts = ToolHosts{}};
};

TEST(PercentEncoding, KeepsUnreservedDropsCarriageReturnAndEncodesEveryOtherByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"café & co", "caf%C3%A9%20%26%20co"},
      {"a\r\nb", "a%0Ab"},
      {"AZaz09!'()*,-._~", "AZaz09!'()*,-._~"},
      {"x@y.z?a=b/c#d+e", "x%40y.z%3Fa%3Db%2Fc%23d%2Be"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

TEST_F(Lookups, WeatherAnswersFollowTheServicesAnswers) {
  struct Case {
    std::string name;
    json args;
    std::string geo;       // geocoding body ("" = not served: 404 with a text body)
    std::string forecast;  // forecast body
    std::string expected;
  };
  const std::string oslo = R"({"results":[{"name":"Oslo","country":"Norway","latitude":59.91,"longitude":10}]})";
  const std::vector<Case> cases = {
      {"number as location", {{"location", 42}}, oslo, "{}", "Error: missing 'location' argument"},
      {"no results member", {{"location", "Atlantis"}}, R"({"generationtime_ms":0.2})", "{}",
       "Location not found: Atlantis"},
      {"empty results", {{"location", "Atlantis"}}, R"({"results":[]})", "{}", "Location not found: Atlantis"},
      {"whole numbers toward zero", {{"location", "oslo"}}, oslo,
       R"({"current":{"temperature_2m":21.7,"apparent_temperature":-3.6,"relative_humidity_2m":80.9,"wind_speed_10m":12.2,"weather_code":61}})",
       "Weather in Oslo, Norway: rain. Temperature: 21°C (feels like -3°C). Humidity: 80%. Wind: 12 km/h."},
      {"no country, no code", {{"location", "x"}}, R"({"results":[{"name":"Nowhere","latitude":1.5,"longitude":-2}]})",
       R"({"current":{"temperature_2m":5}})",
       "Weather in Nowhere, : clear sky. Temperature: 5°C (feels like 0°C). Humidity: 0%. Wind: 0 km/h."},
      {"code 100", {{"location", "oslo"}}, oslo, R"({"current":{"weather_code":100}})",
       "Weather in Oslo, Norway: unknown conditions. Temperature: 0°C (feels like 0°C). Humidity: 0%. Wind: 0 km/h."},
      {"code 300 reads as 44", {{"location", "oslo"}}, oslo, R"({"current":{"weather_code":300}})",
       "Weather in Oslo, Norway: unknown conditions. Temperature: 0°C (feels like 0°C). Humidity: 0%. Wind: 0 km/h."},
      {"code 351 reads as 95", {{"location", "oslo"}}, oslo, R"({"current":{"weather_code":351}})",
       "Weather in Oslo, Norway: thunderstorm. Temperature: 0°C (feels like 0°C). Humidity: 0%. Wind: 0 km/h."},
      {"no name: the location as given", {{"location", "Bergen"}}, R"({"results":[{"country":"Norway"}]})",
       R"({"current":{"weather_code":3}})",
       "Weather in Bergen, Norway: overcast. Temperature: 0°C (feels like 0°C). Humidity: 0%. Wind: 0 km/h."},
  };
  for (const auto& c : cases) {
    serve("/geo/v1/search", c.geo);
    serve("/wx/v1/forecast", c.forecast);
    EXPECT_EQ(run("get_weather", c.args), c.expected) << c.name;
  }
}

TEST_F(Lookups, WeatherSendsTheEncodedPlaceAndTheShortestCoordinates) {
  serve("/geo/v1/search", R"({"results":[{"name":"Oslo","country":"Norway","latitude":59.91,"longitude":10}]})");
  serve("/wx/v1/forecast", R"({"current":{}})");
  run("get_weather", {{"location", "café & co"}});
  const auto sent = targets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "/geo/v1/search?name=caf%C3%A9%20%26%20co&count=1&language=en&format=json");
  EXPECT_EQ(sent[1],
            "/wx/v1/forecast?latitude=59.91&longitude=10&current=temperature_2m,apparent_temperature,"
            "relative_humidity_2m,precipitation,weather_code,wind_speed_10m&temperature_unit=celsius&wind_speed_unit=kmh");
}

TEST_F(Lookups, WeatherReportsTransportAndParseFailures) {
  serve("/geo/v1/search", "<html>busy</html>");
  EXPECT_TRUE(run("get_weather", {{"location", "oslo"}}).starts_with("Geocoding parse failed: ")) << run("get_weather", {{"location", "oslo"}});
  serve("/geo/v1/search", R"({"results":[{"name":"Oslo","latitude":1,"longitude":2}]})");
  serve("/wx/v1/forecast", "not json");
  EXPECT_TRUE(run("get_weather", {{"location", "oslo"}}).starts_with("Weather parse failed: "));
  env.hosts->geocoding = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  EXPECT_TRUE(run("get_weather", {{"location", "oslo"}}).starts_with("Geocoding request failed: "));
}

TEST_F(Lookups, SearchTakesTheFirstNonBlankAnswer) {
  struct Case {
    std::string name;
    json args;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing query", {{"q", "x"}}, "{}", "Error: missing 'query' argument"},
      {"blank Answer, AbstractText", {{"query", "c"}}, R"({"Answer":"   ","AbstractText":"  A sentence.  "})",
       "A sentence."},
      {"Definition", {{"query", "c"}}, R"({"Answer":"","AbstractText":"","Definition":"Def."})", "Def."},
      {"related topics: second has Text", {{"query", "c"}},
       R"({"Answer":"","RelatedTopics":[{"Name":"group","Topics":[]},{"Text":"Second."}]})", "Second."},
      {"nothing", {{"query", "zzz"}}, R"({"Answer":"","RelatedTopics":[]})", "No instant answer found for: zzz"},
      {"not an object", {{"query", "arr"}}, R"([1,2])", "No instant answer found for: arr"},
  };
  for (const auto& c : cases) {
    serve("/ddg/", c.body);
    EXPECT_EQ(run("search", c.args), c.expected) << c.name;
  }
  serve("/ddg/", "{oops");
  EXPECT_TRUE(run("search", {{"query", "x"}}).starts_with("Search parse failed: "));
}

TEST_F(Lookups, SearchSendsTheEncodedQueryWithTheUserAgent) {
  serve("/ddg/", R"({"Answer":"42"})");
  EXPECT_EQ(run("search", {{"query", "café & co"}}), "42");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/ddg/?q=caf%C3%A9%20%26%20co&format=json&no_redirect=1&no_html=1&skip_disambig=1");
  EXPECT_EQ(requests[0].header("User-Agent"), "Orvalo/1.0");
}

TEST(NewsTopics, ChooseTheFirstGroupWhoseKeywordOccurs) {
  ToolHosts hosts;
  hosts.techcrunch = "T";
  hosts.espn = "E";
  hosts.bbc_news = "B";
  hosts.npr = "N";
  hosts.sciencedaily = "S";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tech News", "T/feed/"}, {"spain", "T/feed/"},  {"Sports cars", "E/espn/rss/news"},
      {"", "B/news/world/rss.xml"}, {"weather", "B/news/world/rss.xml"}, {"STOCK tips", "N/1006/rss.xml"},
      {"Space", "S/rss/top/science.xml"}, {"ΤV", "B/news/world/rss.xml"},  // Greek capital tau: no "tv"
  };
  for (const auto& [topic, first] : cases) EXPECT_EQ(news_feeds_for_topic(topic, hosts).front(), first) << topic;
  EXPECT_EQ(news_feeds_for_topic("tech", hosts).size(), 5u);
  EXPECT_EQ(news_feeds_for_topic("", hosts).size(), 4u);
}

TEST(FeedTitles, AreReadInOrderWithoutCdataAndAtMostFive) {
  EXPECT_EQ(extract_feed_titles(rss({"A", "B"}, true)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(extract_feed_titles(rss(titles("t", 8))).size(), 5u);
  EXPECT_EQ(extract_feed_titles("<item><title>  </title></item><item><link/></item><item><title>x &amp; y</title></item>"),
            (std::vector<std::string>{"x &amp; y"}));
  EXPECT_EQ(extract_feed_titles("<item><title>unclosed"), std::vector<std::string>{});
}

TEST(FeedTitles, LongTitlesAreCutOnACharacterBoundary) {
  // 119 ASCII bytes, then a three-byte character over bytes 120-122, then more.
  const std::string title = std::string(119, 'a') + "\u20ac" + std::string(8, 'b');
  ASSERT_EQ(title.size(), 130u);
  EXPECT_EQ(cut_to_bytes(title, 120), std::string(119, 'a'));
  EXPECT_EQ(cut_to_bytes(std::string(120, 'c'), 120), std::string(120, 'c'));
}

TEST_F(Lookups, NewsStopsAfterTenTitlesAndListsThree) {
  serve("/techcrunch/feed/", rss(titles("tc", 8)));
  serve("/ars/feed/", rss(titles("ars", 5)));
  serve("/verge/rss/index.xml", rss(titles("verge", 5)));
  EXPECT_EQ(run("get_news", {{"topic", "Tech News"}}), "Top headlines:\n1. tc 1\n2. tc 2\n3. tc 3");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/techcrunch/feed/", "/ars/feed/"}));
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), "Orvalo/1.0");
}

TEST_F(Lookups, NewsSkipsFailingFeedsAndCutsLongTitles) {
  // TechCrunch is down (404 text, no items); Ars answers one long title.
  const std::string long_title = std::string(119, 'a') + "\u20ac" + std::string(8, 'b');
  serve("/ars/feed/", rss({long_title, "second"}, true));
  EXPECT_EQ(run("get_news", {{"topic", "ai"}}), "Top headlines:\n1. " + std::string(119, 'a') + "\n2. second");
  env.hosts->techcrunch = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  EXPECT_EQ(run("get_news", {{"topic", 7}}), "Could not fetch news headlines at this time.");
}

TEST_F(Lookups, EveryFeedFailing) {
  EXPECT_EQ(run("get_news", json::object()), "Could not fetch news headlines at this time.");
  EXPECT_EQ(server.request_count(), 4u);  // the whole general list was tried
}

TEST_F(Lookups, UnknownToolIsAuditedAsAllowedBeforeTheAnswer) {
  EXPECT_EQ(run("get_stock", {{"symbol", "ACME"}}), "Unknown built-in tool: get_stock");
  run("search", {{"query", 5}});
  std::istringstream in(testing::read_file(temp.root() / "audit.log.jsonl"));
  std::vector<json> records;
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["tool"], "get_stock");
  EXPECT_EQ(records[0]["decision"], "allowed");
  EXPECT_EQ(records[0]["reason"], nullptr);
  EXPECT_EQ(records[0]["args"], (json{{"symbol", "ACME"}}));
  EXPECT_EQ(records[1]["args"], (json{{"query", 5}}));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Lookups, NoAccountFolderStillRunsTheTool) {
  env.audit.folder = []() -> std::expected<fs::path, std::string> { return std::unexpected("no account"); };
  serve("/ddg/", R"({"Answer":"yes"})");
  EXPECT_EQ(run("search", {{"query", "q"}}), "yes");
  EXPECT_FALSE(fs::exists(temp.root() / "audit.log.jsonl"));
}

}  // namespace
}  // namespace orvalo::builtin_tools
