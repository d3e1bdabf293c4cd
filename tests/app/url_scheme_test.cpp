#include "app/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/context.h"
#include "main_window/main_window.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

TEST(UrlScheme, DesktopEntryClaimsTheSchemeAndBecomesTheDefaultOnce) {
  orvalo::testing::TempEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  auto entry = register_url_scheme_handler("/opt/My Apps/orvalo");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, env.data_home() / "applications" / kUrlSchemeDesktopFile);
  auto text = orvalo::testing::read_file(*entry);
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/orvalo\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/orvalo;\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(entry->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::path list = env.root() / "config" / "mimeapps.list";
  EXPECT_EQ(orvalo::testing::read_file(list),
            std::string("[Default Applications]\nx-scheme-handler/orvalo=") + kUrlSchemeDesktopFile + "\n");
  // A default the user chose is kept.
  orvalo::testing::write_file(list, "[Default Applications]\nx-scheme-handler/orvalo=other.desktop\n");
  ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));
  EXPECT_EQ(orvalo::testing::read_file(list), "[Default Applications]\nx-scheme-handler/orvalo=other.desktop\n");
  // Another section's content stays; our line goes under the existing section.
  orvalo::testing::write_file(list, "[Default Applications]\ntext/plain=ed.desktop\n");
  ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));
  EXPECT_EQ(orvalo::testing::read_file(list), std::string("[Default Applications]\nx-scheme-handler/orvalo=") +
                                                  kUrlSchemeDesktopFile + "\ntext/plain=ed.desktop\n");
}

TEST(UrlScheme, StartupLinksReachThePage) {
  struct Case {
    std::optional<std::string> link;
    std::vector<shell::DeliveredEvent> events;
  } cases[] = {
      {"orvalo://auth/callback?code=1", {{"main", "auth-callback", "\"orvalo://auth/callback?code=1\""}}},
      {"orvalo://meeting/9", {{"main", "open-meeting", "\"9\""}}},
      {"/home/u/file.txt", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    orvalo::testing::TempEnv env;
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    context.windows = {main_window::main_window_config()};
    auto app = shell::AppBuilder().options(options).build(context).value();
    cli::CliArgs args;
    args.deep_link_url = c.link;
    handle_startup_deep_links(*app, args);
    app->headless()->flush();
    EXPECT_EQ(app->headless()->events(), c.events) << c.link.value_or("none");
  }
}

}  // namespace
}  // namespace orvalo::app
