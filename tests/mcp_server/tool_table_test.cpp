/*
 * Exercises the meeting server's tool table and request dispatcher. The ToolTable cases build
 * tables directly and compare the listings and generated input schemas with literal values and
 * golden JSON files. The ToolCalls cases share a fixture that gives each test its own history
 * database holding one meeting; most send raw text through the JSON-RPC line parser and then
 * dispatch_request. With ORVALO_WRITE_GOLDEN set, the listing tests write their golden files and
 * skip the comparison with them, while their literal checks still run.
 */
#include "mcp_server/tool_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mcp_server/archive_fixture.h"
#include "mcp_server/jsonrpc.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/params.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::mcp_server {

namespace {

namespace fs = std::filesystem;

// Returns null while ORVALO_WRITE_GOLDEN is set, so a caller has to test is_null() before
// comparing. Only the variable's presence counts: ORVALO_WRITE_GOLDEN=0 also selects writing.
nlohmann::json golden(const std::string& name) {
  const fs::path path = orvalo::testing::fixtures_dir() / "mcp_server" / name;
  if (std::getenv("ORVALO_WRITE_GOLDEN")) return nullptr;
  return nlohmann::json::parse(orvalo::testing::read_file(path));
}

// The indentation and final newline do not affect later comparisons, because golden() parses the
// file instead of comparing its text.
void maybe_write_golden(const std::string& name, const nlohmann::json& value) {
  if (!std::getenv("ORVALO_WRITE_GOLDEN")) return;
  orvalo::testing::write_file(orvalo::testing::fixtures_dir() / "mcp_server" / name, value.dump(2) + "\n");
}

class ToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the time zone, so that anything formatted in local time does not vary with the machine
    // running the tests.
    env_.set("TZ", "UTC");
    server_.db_path = testing::make_history_db(env_.root() / "acct");
    // Only the read tools are present by default; a test that needs the action tools adds them to
    // server_.tools itself.
    server_.tools = read_tools_table();
    testing::MeetingRow m{.id = "mtg-1"};
    m.segments = {{"you", 0, 1'000, "hello"}};
    testing::add_meeting(server_.db_path, m);
  }
  // A tools/call request line as a client sends it, through the strict line parser.
  std::expected<nlohmann::json, RpcError> call(const std::string& params_json) {
    // The params are spliced in as raw text because a case may hold a repeated key. Building them
    // as a nlohmann::json object first would collapse two "query" keys into one before the parser
    // saw them.
    auto msg = jsonrpc::parse_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params_json + "}");
    EXPECT_TRUE(msg) << params_json;
    return dispatch_request(server_, msg->method, msg->params);
  }
  // Declared before server_ and therefore destroyed after it, so the directory that
  // server_.db_path points into outlives the server.
  orvalo::testing::TempEnv env_;
  MeetingServer server_;
};

TEST(ToolTable, ListsTheReadToolsSortedWithTheirSchemas) {
  ToolTable t = read_tools_table();
  auto listing = t.list();
  maybe_write_golden("tools_list_read.json", listing);
  std::vector<std::string> names;
  for (const auto& tool : listing["tools"]) {
    names.push_back(tool["name"]);
    // The human-readable title belongs under "annotations"; one at the top level of a tool fails
    // the test.
    EXPECT_FALSE(tool.contains("title"));
    EXPECT_FALSE(tool.contains("outputSchema"));
    EXPECT_TRUE(tool["annotations"].contains("title"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_meeting", "list_meetings", "search_meetings"}));
  if (auto want = golden("tools_list_read.json"); !want.is_null()) EXPECT_EQ(listing, want);
}

// Added tools are merged into name order, not appended: add_recording comes first in the listing
// although get_meeting was in the table before it.
TEST(ToolTable, ActionToolsJoinTheList) {
  ToolTable t = read_tools_table();
  add_action_tools(t);
  auto listing = t.list();
  maybe_write_golden("tools_list_actions.json", listing);
  std::vector<std::string> names;
  for (const auto& tool : listing["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"add_recording", "get_meeting", "list_meetings", "list_narration_voices",
                                             "narrate", "search_meetings"}));
  if (auto want = golden("tools_list_actions.json"); !want.is_null()) EXPECT_EQ(listing, want);
}

TEST(ToolTable, SchemasFollowTheRecords) {
  // Kept as a reference, not a copy, because the last check of this test compares its address.
  const auto& search = input_schema<SearchParams>();
  EXPECT_EQ(search["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(search["title"], "SearchParams");
  EXPECT_EQ(search["required"], nlohmann::json::array({"query"}));
  EXPECT_EQ(search["properties"]["query"]["type"], "string");
  // The whole property is compared, so an extra or missing key fails too. An optional field shows
  // up as a type list that includes "null" and is left out of "required".
  EXPECT_EQ(search["properties"]["limit"],
            nlohmann::json::parse(R"({"type":["integer","null"],"format":"uint32","minimum":0,
                                      "description":"Max meetings to return (default 10, cap 20)."})"));
  const auto& get = input_schema<GetMeetingParams>();
  EXPECT_EQ(get["properties"]["start_minute"]["format"], "double");
  EXPECT_EQ(input_schema<NarrateParams>()["properties"]["speed"]["format"], "float");
  // When no field is mandatory the "required" key is absent altogether, not an empty array.
  EXPECT_FALSE(input_schema<AddRecordingParams>().contains("required"));
  EXPECT_FALSE(input_schema<ListParams>().contains("required"));
  EXPECT_EQ(input_schema<NoParams>(), nlohmann::json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema",
                                                                "title":"NoParams","type":"object"})"));
  // Built once: a second table reuses the cached schemas.
  const std::size_t built = schema_builds();
  ToolTable again = read_tools_table();
  add_action_tools(again);
  EXPECT_EQ(schema_builds(), built);
  // Equal addresses show that the same object is handed out again, not merely an equal one.
  EXPECT_EQ(&input_schema<SearchParams>(), &search);
}

TEST_F(ToolCalls, ArgumentsAreDecodedStrictly) {
  struct Case {
    const char* params;
    int code;            // 0: accepted
    const char* names;   // a text the message must contain
  };
  // The limit rows walk the edges of u32: a string, a negative, a fraction, and 4294967296, which
  // is 2^32 and one above the largest u32. "narrate" is a real tool, but this table holds only the
  // read tools, so it is refused just like "nope".
  const Case cases[] = {
      {R"({"name":"search_meetings"})", -32602, "missing field `query`"},
      {R"({"name":"search_meetings","arguments":{}})", -32602, "missing field `query`"},
      {R"({"name":"search_meetings","arguments":{"query":"x","limit":"10"}})", -32602, "invalid type: string \"10\", expected u32"},
      {R"({"name":"search_meetings","arguments":{"query":"x","limit":-1}})", -32602, "invalid value: integer `-1`, expected u32"},
      {R"({"name":"search_meetings","arguments":{"query":"x","limit":1.5}})", -32602, "expected u32"},
      {R"({"name":"search_meetings","arguments":{"query":"x","limit":4294967296}})", -32602, "integer `4294967296`"},
      {R"({"name":"search_meetings","arguments":{"query":"x","query":"y"}})", -32602, "duplicate field `query`"},
      {R"({"name":"get_meeting","arguments":{"id":"mtg-1","start_minute":"1"}})", -32602, "expected f64"},
      {R"({"name":"get_meeting","arguments":{"id":7}})", -32602, "invalid type: integer `7`, expected a string"},
      {R"({"name":"get_meeting","arguments":[1]})", -32602, "expected struct GetMeetingParams"},
      {R"({"name":"narrate","arguments":{}})", -32602, "tool not found"},
      {R"({"name":"nope"})", -32602, "tool not found"},
      {R"({"name":"get_meeting","arguments":{"id":"mtg-1"},"task":{"ttl":1000}})", -32602,
       "Tool does not support task-based invocation"},
      {R"({"arguments":{}})", -32602, "missing field `name`"},
      // Accepted: null optionals, unknown keys, a float minute.
      {R"({"name":"get_meeting","arguments":{"id":"mtg-1","cursor":null,"start_minute":0.5,"color":"red"}})", 0, ""},
      {R"({"name":"get_meeting","arguments":{"id":"mtg-1","end_minute":60.5}})", 0, ""},
      {R"({"name":"get_meeting","arguments":{"id":"mtg-1"},"task":null})", 0, ""},
  };
  for (const auto& c : cases) {
    auto r = call(c.params);
    if (c.code == 0) {
      ASSERT_TRUE(r) << c.params << ": " << r.error().message;
      // Two kinds of failure are kept apart: a refused request gives an RpcError, while a tool
      // that ran and failed gives a normal result with isError true.
      EXPECT_EQ((*r)["isError"], false);
      continue;
    }
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error().code, c.code) << c.params;
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << c.params << " -> " << r.error().message;
    // Just the rows whose expected text mentions a field are held to this prefix; for the type and
    // range rows only the fragment is checked.
    if (c.code == -32602 && std::string(c.names).find("field") != std::string::npos)
      EXPECT_TRUE(r.error().message.starts_with("failed to deserialize parameters: ")) << r.error().message;
  }
}

TEST_F(ToolCalls, ActionToolArgumentsDecodeBeforeTheirBodies) {
  add_action_tools(server_.tools);
  server_.data_dir = env_.root() / "no-app";  // no bridge file: the application is not open
  const std::string not_open =
      "Orvalo isn't open. Ask the user to open the Orvalo app on this computer and sign in, then try again.";
  // Getting the not-open answer proves that decoding succeeded and the tool's body ran. The
  // unknown key "color" is ignored even by a tool that needs no arguments.
  for (const char* params : {R"({"name":"list_narration_voices"})", R"({"name":"list_narration_voices","arguments":{"color":"red"}})",
                             R"({"name":"add_recording","arguments":{}})", R"({"name":"narrate","arguments":{"text":"hi"}})"}) {
    auto r = call(params);
    ASSERT_TRUE(r) << params << " " << r.error().message;
    EXPECT_EQ((*r)["isError"], true) << params;
    EXPECT_EQ((*r)["content"][0]["text"], not_open) << params;
  }
  // The application is still closed here, yet the decoding error is what comes back, so arguments
  // are checked before the body looks for the application.
  const std::pair<const char*, RpcError> refused[] = {
      {R"({"name":"narrate","arguments":{"voice":"Adrian"}})", {-32602, "failed to deserialize parameters: missing field `text`"}},
      {R"({"name":"narrate","arguments":{"text":"hi","speed":"fast"}})",
       {-32602, "failed to deserialize parameters: invalid type: string \"fast\", expected f32"}},
  };
  for (const auto& [params, want] : refused) {
    auto r = call(params);
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error(), want) << params;
  }
}

TEST_F(ToolCalls, ResultIsOneTextContentOfSortedJson) {
  auto r = call(R"({"name":"get_meeting","arguments":{"id":"mtg-1"}})");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ((*r)["content"].size(), 1u);
  EXPECT_EQ((*r)["content"][0]["type"], "text");
  EXPECT_FALSE(r->contains("structuredContent"));
  const std::string text = (*r)["content"][0]["text"];
  auto reply = nlohmann::json::parse(text);
  // nlohmann::json keeps object keys sorted and dump() without arguments adds no whitespace, so
  // the round trip reproduces the text only if it was already compact and sorted.
  EXPECT_EQ(reply.dump(), text);  // compact, keys in ascending order
  EXPECT_TRUE(text.starts_with(R"({"action_items":[],"duration":"01:00","id":"mtg-1",)")) << text.substr(0, 80);
}

TEST_F(ToolCalls, TextThatIsNotUtf8CannotBeSent) {
  testing::MeetingRow m{.id = "mtg-bad"};
  // The bytes 0xff and 0xfe never occur in UTF-8. The space after \xfe ends the hex escape; a hex
  // digit directly after it, such as the b of "bytes", would be taken into the escape.
  m.segments = {{"you", 0, 1'000, std::string("bad \xff\xfe bytes")}};
  testing::add_meeting(server_.db_path, m);
  auto r = call(R"({"name":"get_meeting","arguments":{"id":"mtg-bad"}})");
  ASSERT_FALSE(r);
  // The whole reply is refused as a request error; the bad bytes are neither replaced nor reported
  // through isError.
  EXPECT_EQ(r.error(), (RpcError{-32603, "fail to serialize response to json"}));
}

TEST_F(ToolCalls, FixedAnswers) {
  EXPECT_EQ(dispatch_request(server_, "prompts/list", nullptr).value(), nlohmann::json::parse(R"({"prompts":[]})"));
  EXPECT_EQ(dispatch_request(server_, "resources/list", nullptr).value(), nlohmann::json::parse(R"({"resources":[]})"));
  EXPECT_EQ(dispatch_request(server_, "resources/templates/list", nullptr).value(),
            nlohmann::json::parse(R"({"resourceTemplates":[]})"));
  EXPECT_EQ(dispatch_request(server_, "completion/complete", nullptr).value()["completion"]["values"],
            nlohmann::json::array());
  // Known protocol methods that are not offered and the made-up "x/y" get the same answer, whose
  // message is just the method name.
  for (const char* m : {"logging/setLevel", "prompts/get", "resources/read", "resources/subscribe",
                        "resources/unsubscribe", "tasks/get", "tasks/list", "tasks/result", "tasks/cancel", "x/y"}) {
    auto r = dispatch_request(server_, m, nullptr);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error(), (RpcError{-32601, m}));
  }
  EXPECT_EQ(dispatch_request(server_, "ping", nullptr).value(), nlohmann::json::object());
}

}  // namespace
}  // namespace orvalo::mcp_server
