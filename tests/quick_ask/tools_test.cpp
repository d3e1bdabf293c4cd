// Quick Ask's tool list and the running of one tool call: the built-in definitions against their
// golden file, the advertised MCP names, and the routing of every kind of call name (built-ins on
// a recording runner, MCP names on a manager without connections).
#include "quick_ask/tools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/scoped_replacement.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/mcp/manager.h"
#include "shell/app.h"
#include "support/test_data.h"
#include "headless_app.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;

TEST(QuickAskToolDefinitions, TheSevenBuiltInsEqualTheGoldenFile) {
  std::ifstream in(orvalo::testing::fixtures_dir() / "quick_ask" / "builtin_tool_definitions.json");
  ASSERT_TRUE(in);
  const auto golden = nlohmann::ordered_json::parse(in);
  const auto built = quick_ask_tool_definitions();
  ASSERT_EQ(built.size(), 7u);
  for (std::size_t i = 0; i < golden.size(); ++i)
    EXPECT_EQ(built[i].dump(), golden[i].dump()) << "tool " << golden[i]["function"]["name"];
}

TEST(QuickAskToolDefinitions, WithoutAManagerOnlyTheBuiltIns) {
  const auto list = quick_ask_tool_list(static_cast<managers::mcp::McpManager*>(nullptr));
  EXPECT_EQ(list.definitions.size(), 7u);
  EXPECT_TRUE(list.advertised.empty());
  managers::mcp::McpManager empty;
  EXPECT_EQ(quick_ask_tool_list(&empty).definitions.size(), 7u);
}

TEST(QuickAskToolNames, AdvertisedNamesAreSafeShortAndUnique) {
  AdvertisedTools taken;
  EXPECT_EQ(advertised_tool_name("server-everything", "get-sum", taken), "server_everything__get_sum");
  EXPECT_EQ(advertised_tool_name("memory", "create_entities", taken), "memory__create_entities");
  EXPECT_EQ(advertised_tool_name("my server", "do.thing/now", taken), "myserver__dothingnow");
  EXPECT_EQ(advertised_tool_name("wetter", "température", taken), "wetter__temprature");
  const std::string long_name = advertised_tool_name(std::string(50, 's'), std::string(50, 't'), taken);
  EXPECT_EQ(long_name, std::string(50, 's') + "__" + std::string(12, 't'));

  taken.emplace("a__b", AdvertisedTool{"a", "b"});
  EXPECT_EQ(advertised_tool_name("a", "b", taken), "a__b_2");
  taken.emplace("a__b_2", AdvertisedTool{"a-", "b"});
  EXPECT_EQ(advertised_tool_name("a", "b", taken), "a__b_3");
  taken.emplace(long_name, AdvertisedTool{"x", "y"});
  const std::string suffixed = advertised_tool_name(std::string(50, 's'), std::string(50, 't'), taken);
  EXPECT_EQ(suffixed, std::string(50, 's') + "__" + std::string(10, 't') + "_2");
  EXPECT_EQ(suffixed.size(), kMaxToolNameBytes);
}

class QuickAskToolCall : public ::testing::Test {
 protected:
  orvalo::testing::TempEnv env;
  std::unique_ptr<shell::App> app = testing::headless_app({"recording_overlay"});
  std::vector<std::pair<std::string, std::string>> builtins;  // name, arguments
  std::vector<std::string> prompts;
  std::shared_ptr<orvalo::testing::MemorySettings> settings = std::make_shared<orvalo::testing::MemorySettings>();
  std::optional<core::ScopedReplacement<ToolCallSeams>> seams;
  logging::LogCapture log;

  void SetUp() override {
    ASSERT_TRUE(app);
    ToolCallSeams s;
    s.builtin = [this](shell::App&, const std::string& name, const json& arguments) {
      builtins.emplace_back(name, arguments.dump());
      return "built-in " + name;
    };
    s.ask = [this](shell::App&, std::string primary, std::string, bool) {
      prompts.push_back(primary);
      return true;
    };
    s.settings = settings;
    seams.emplace(tool_call_seams(), std::move(s));
  }
  ToolCallResult call(const std::string& name, std::optional<std::string> arguments = "{}",
                      std::optional<std::string> id = "call-1") {
    json call = json::object();
    if (id) call["id"] = *id;
    call["function"] = {{"name", name}};
    if (arguments) call["function"]["arguments"] = *arguments;
    return run_quick_ask_tool_call(*app, call);
  }
};

TEST_F(QuickAskToolCall, BuiltInNamesWithOrWithoutThePrefix) {
  EXPECT_EQ(call("orvalo__get_weather", R"({"location":"Oslo"})"), (ToolCallResult{"call-1", "built-in get_weather"}));
  EXPECT_TRUE(log.contains("Quick Ask builtin tool: orvalo__get_weather"));
  EXPECT_EQ(call("open_url", R"({"url":"https://example.com"})").content, "built-in open_url");
  EXPECT_EQ(builtins, (std::vector<std::pair<std::string, std::string>>{{"get_weather", R"({"location":"Oslo"})"},
                                                                        {"open_url", R"({"url":"https://example.com"})"}}));
  EXPECT_EQ(call("orvalo__get_weather", "{}", std::nullopt).tool_call_id, "") << "a call without an id";
}

TEST_F(QuickAskToolCall, ArgumentsThatAreNoObjectBecomeAnEmptyObject) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"[1,2]", "{}"},  {"null", "{}"},         {"", "{}"},       {std::nullopt, "{}"},
      {R"({"a":1} x)", "{}"}, {"not json", "{}"}, {"\t\r\n {\"a\":1} \n", R"({"a":1})"}, {"\"text\"", "{}"}};
  for (const auto& [arguments, want] : cases) {
    builtins.clear();
    call("search", arguments);
    ASSERT_EQ(builtins.size(), 1u);
    EXPECT_EQ(builtins[0].second, want) << arguments.value_or("(missing)");
  }
}

TEST_F(QuickAskToolCall, OtherNamesSplitAtTheirFirstDoubleUnderscore) {
  EXPECT_EQ(call("no_separator").content, "Unknown tool format: no_separator");
  EXPECT_EQ(call("").content, "Unknown tool format: ");
  EXPECT_EQ(call("x__y").content, "MCP manager not available");
  EXPECT_TRUE(prompts.empty()) << "nothing to ask about without a manager";

  app->manage(std::make_shared<managers::mcp::McpManager>());
  const std::pair<const char*, const char*> cases[] = {
      {"orvalo__unknown", "Tool error: MCP server 'orvalo' not connected"},
      {"my_server__do_thing", "Tool error: MCP server 'my-server' not connected"},
      {"a__b__c", "Tool error: MCP server 'a' not connected"},
  };
  for (auto [name, content] : cases) EXPECT_EQ(call(name).content, content) << name;
  EXPECT_EQ(prompts, (std::vector<std::string>{"unknown (orvalo)", "do-thing (my-server)", "b--c (a)"}));
  EXPECT_TRUE(builtins.empty());
  EXPECT_TRUE(log.contains("Quick Ask MCP tool my_server__do_thing failed: MCP server 'my-server' not connected"));
}

}  // namespace
}  // namespace orvalo::quick_ask
