// The page's key-value store with named store files: a page keeps its sign-in store in a file the
// core reads too, so each call reads the file again, a change rewrites it whole (pretty, keys in
// order, the other members kept), and a file that is not a JSON object is refused, never replaced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "support/temp_env.h"

namespace orvalo::shell {
namespace {
namespace fs = std::filesystem;

struct StoreWorld {
  testing::TempEnv env;
  fs::path folder = env.root() / "account";
  std::unique_ptr<App> app;
  int writes = 0;

  StoreWorld() {
    StoreFiles files;
    files.file_of = [this](std::string_view name) -> std::optional<fs::path> {
      if (name != "auth_store.json") return std::nullopt;
      return folder / name;
    };
    files.write = [this](const fs::path& file, std::string_view bytes) -> std::expected<void, std::string> {
      ++writes;
      fs::create_directories(file.parent_path());
      auto written = core::write_file_atomically(file, bytes, {.mode = 0600});
      if (!written) return std::unexpected(std::string("write failed"));
      return {};
    };
    AppBuilder builder;
    builder.plugin(store_plugin(std::move(files)));
    Context c;
    c.identity = {"Orvalo", "1.2.3", "com.tesk.orvalo"};
    WindowConfig main;
    main.label = "main";
    c.windows = {main};
    AppOptions o;
    o.backend = BackendKind::Headless;
    auto built = builder.options(o).build(std::move(c));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    if (built) app = std::move(*built);
  }

  // {ok, answer} of one page call.
  std::pair<bool, nlohmann::json> call(std::string_view command, const nlohmann::json& args) {
    auto answer = app->headless()->page_call("main", std::string("plugin:store|") + std::string(command), args.dump()).get();
    return {answer.ok, nlohmann::json::parse(answer.json)};
  }
  fs::path file() const { return folder / "auth_store.json"; }
};

TEST(StorePlugin, ANamedStoreLivesInItsFile) {
  StoreWorld w;
  const nlohmann::json none = nlohmann::json::array({nullptr, false});
  EXPECT_EQ(w.call("get", {{"path", "auth_store.json"}, {"key", "sb-x-auth-token"}}), std::make_pair(true, none));
  EXPECT_FALSE(fs::exists(w.file()));  // reading makes nothing

  EXPECT_TRUE(w.call("set", {{"path", "auth_store.json"}, {"key", "sb-x-auth-token"}, {"value", "{\"a\":1}"}}).first);
  EXPECT_TRUE(w.call("set", {{"path", "auth_store.json"}, {"key", "device"}, {"value", "d-1"}}).first);
  // Pretty, two spaces, keys in ascending order, the session kept as its JSON text.
  EXPECT_EQ(testing::read_file(w.file()), "{\n  \"device\": \"d-1\",\n  \"sb-x-auth-token\": \"{\\\"a\\\":1}\"\n}");
  EXPECT_EQ(w.call("get", {{"path", "auth_store.json"}, {"key", "device"}}).second, nlohmann::json::array({"d-1", true}));

  // Someone else (the core) changes the file: the next read sees it, the next write keeps it.
  testing::write_file(w.file(), R"({"device":"d-1","sb-other-auth-token":"s","sb-x-auth-token":"t"})");
  EXPECT_EQ(w.call("get", {{"path", "auth_store.json"}, {"key", "sb-other-auth-token"}}).second, nlohmann::json::array({"s", true}));
  EXPECT_EQ(w.call("delete", {{"path", "auth_store.json"}, {"key", "sb-x-auth-token"}}), std::make_pair(true, nlohmann::json(true)));
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(w.file())), (nlohmann::json{{"device", "d-1"}, {"sb-other-auth-token", "s"}}));
  // Deleting what is not there answers false and writes nothing.
  const int writes = w.writes;
  EXPECT_EQ(w.call("delete", {{"path", "auth_store.json"}, {"key", "sb-x-auth-token"}}), std::make_pair(true, nlohmann::json(false)));
  EXPECT_EQ(w.writes, writes);
}

TEST(StorePlugin, AStoreThatIsNotOursOrNotAnObjectIsRefused) {
  StoreWorld w;
  auto [ok, answer] = w.call("set", {{"path", "../settings_store.json"}, {"key", "k"}, {"value", "v"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "unknown store ../settings_store.json");

  for (const std::string damaged : {"", "[1,2]", "{\"a\":", "\"text\""}) {
    SCOPED_TRACE(damaged);
    testing::write_file(w.file(), damaged);
    auto [set_ok, set_answer] = w.call("set", {{"path", "auth_store.json"}, {"key", "k"}, {"value", "v"}});
    EXPECT_FALSE(set_ok);
    EXPECT_EQ(set_answer, "store auth_store.json is not a JSON object");
    EXPECT_FALSE(w.call("get", {{"path", "auth_store.json"}, {"key", "k"}}).first);
    EXPECT_EQ(testing::read_file(w.file()), damaged);  // never replaced
  }
  testing::write_file(w.file(), "{\"k\":\"" + std::string(1024 * 1024, 'x') + "\"}");
  EXPECT_EQ(w.call("get", {{"path", "auth_store.json"}, {"key", "k"}}).second, "store auth_store.json is larger than 1 MiB");
}

TEST(StorePlugin, WithoutAPathTheStoreIsInMemory) {
  StoreWorld w;
  EXPECT_TRUE(w.call("set", {{"key", "k"}, {"value", 3}}).first);
  EXPECT_EQ(w.call("get", {{"key", "k"}}).second, nlohmann::json::array({3, true}));
  EXPECT_EQ(w.call("delete", {{"key", "k"}}).second, true);
  EXPECT_EQ(w.call("get", {{"key", "k"}}).second, nlohmann::json::array({nullptr, false}));
  EXPECT_FALSE(fs::exists(w.file()));
}

}  // namespace
}  // namespace orvalo::shell
