#include "agent_bridge/wire.h"

#include <gtest/gtest.h>

#include "agent_bridge/bridge_info.h"
#include "support/temp_env.h"

namespace orvalo::agent_bridge {
namespace {

namespace fs = std::filesystem;

TEST(BridgeReply, IsWrittenCompactInItsDeclaredOrder) {
  EXPECT_EQ(Reply::success({{"z", 1}, {"a", 2}}).to_line(), "{\"status\":\"ok\",\"result\":{\"a\":2,\"z\":1}}\n");
  EXPECT_EQ(Reply::error("bad_request", "Orvalo could not read the request.").to_json(),
            "{\"status\":\"error\",\"code\":\"bad_request\",\"message\":\"Orvalo could not read the request.\"}");
  // A result that cannot be written as JSON (bytes that are not UTF-8) becomes "{}".
  EXPECT_EQ(Reply::success(std::string("\xff")).to_line(), "{}\n");
}

TEST(BridgeRequestLine, ReadsTokenActionAndParams) {
  auto r = parse_bridge_request(" \t{\"params\":[1],\"action\":\"narrate\",\"token\":\"t\",\"x\":{\"token\":1}}\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "t");
  EXPECT_EQ(r->action, "narrate");
  EXPECT_EQ(r->params, nlohmann::json::array({1}));
  EXPECT_TRUE(parse_bridge_request("{\"action\":\"a\",\"token\":\"t\"}")->params.is_null());
  for (const char* bad : {"", "[]", "{\"action\":\"a\"}", "{\"token\":\"t\"}", "{\"token\":1,\"action\":\"a\"}",
                          "{\"token\":\"t\",\"action\":null}", "{\"token\":\"t\",\"action\":\"a\",\"action\":\"a\"}",
                          "{\"token\":\"t\",\"action\":\"a\"} x"}) {
    EXPECT_FALSE(parse_bridge_request(bad)) << bad;
  }
}

TEST(FrontendReplyPayload, CarriesTheIdBesideTheReply) {
  auto ok = parse_frontend_reply("{\"id\":\"agent-1-0\",\"status\":\"ok\",\"result\":{\"meeting_id\":\"m\"}}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "agent-1-0");
  EXPECT_EQ(ok->reply, Reply::success({{"meeting_id", "m"}}));
  auto err = parse_frontend_reply("{\"status\":\"error\",\"code\":\"c\",\"message\":\"m\",\"id\":\"i\",\"more\":1}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->reply, Reply::error("c", "m"));
  for (const char* bad : {"{\"status\":\"ok\",\"result\":1}", "{\"id\":1,\"status\":\"ok\",\"result\":1}",
                          "{\"id\":\"i\",\"status\":\"error\",\"code\":\"c\"}", "{\"id\":\"i\",\"status\":\"done\"}",
                          "{\"id\":\"i\",\"status\":\"error\",\"code\":1,\"message\":\"m\"}", "nope"}) {
    EXPECT_FALSE(parse_frontend_reply(bad)) << bad;
  }
}

TEST(BridgeInfoFile, ReadsOnlyACompleteRecord) {
  testing::TempEnv env;
  const fs::path file = env.root() / "agent_bridge.json";
  struct Case {
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"{\"port\":4242,\"token\":\"t\",\"account_dir\":\"/a\"}", true},
      {" {\"account_dir\":\"/a\",\"extra\":[1],\"token\":\"t\",\"port\":4242}\n ", true},
      {"{\"port\":65535,\"token\":\"t\",\"account_dir\":\"/a\"}", true},
      {"{\"port\":70000,\"token\":\"t\",\"account_dir\":\"/a\"}", false},
      {"{\"port\":-1,\"token\":\"t\",\"account_dir\":\"/a\"}", false},
      {"{\"port\":1.5,\"token\":\"t\",\"account_dir\":\"/a\"}", false},
      {"{\"port\":\"1\",\"token\":\"t\",\"account_dir\":\"/a\"}", false},
      {"{\"port\":4242,\"account_dir\":\"/a\"}", false},
      {"{\"port\":4242,\"token\":\"t\"}", false},
      {"{\"port\":4242,\"token\":7,\"account_dir\":\"/a\"}", false},
      {"{\"port\":4242,\"token\":\"t\",\"token\":\"t\",\"account_dir\":\"/a\"}", false},
      {"{\"port\":4242,\"token\":\"t\",\"account_dir\":\"/a\"} {}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    testing::write_file(file, c.text);
    auto info = BridgeInfo::from_json(file);
    EXPECT_EQ(info.has_value(), c.readable) << c.text;
    if (info && c.readable) {
      EXPECT_EQ(info->token, "t");
      EXPECT_EQ(info->account_dir, "/a");
    }
  }
  EXPECT_FALSE(BridgeInfo::from_json(env.root() / "missing.json"));
  EXPECT_EQ((BridgeInfo{9, "tok", "/x\"y"}).to_json(), "{\"port\":9,\"token\":\"tok\",\"account_dir\":\"/x\\\"y\"}");
  // An account folder whose name is not UTF-8 is written with U+FFFD in its place.
  EXPECT_EQ((BridgeInfo{9, "tok", std::string("/a\xff")}).to_json(),
            "{\"port\":9,\"token\":\"tok\",\"account_dir\":\"/a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace orvalo::agent_bridge
