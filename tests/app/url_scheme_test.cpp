#include "app/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <glib.h>

#include "app/context.h"
#include "main_window/main_window.h"
#include "app/core_init.h"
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

// What the desktop runs for an entry, read the way desktops read an Exec line: the
// value's escapes first (only \\s \\n \\t \\r and \\\\ exist; any other makes the line unreadable, an
// empty vector here), then the quoting (GLib's argument parser), then the field codes ("%%" is a
// percent sign, a code stays as it is for the desktop to fill, anything else after "%" is dropped).
std::vector<std::string> exec_arguments(const fs::path& entry) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  gchar* raw = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
    raw = g_key_file_get_value(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  if (raw == nullptr) return argv;
  std::string value;
  for (const char* p = raw; *p; ++p) {
    if (*p != '\\') {
      value += *p;
      continue;
    }
    switch (*++p) {
      case 's': value += ' '; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '\\': value += '\\'; break;
      default: g_free(raw); return argv;
    }
  }
  g_free(raw);
  gint argc = 0;
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(value.c_str(), &argc, &parsed, nullptr)) return argv;
  for (gint i = 0; i < argc; ++i) {
    std::string a, in = parsed[i];
    for (std::size_t k = 0; k < in.size(); ++k) {
      if (in[k] != '%' || k + 1 >= in.size()) {
        a += in[k];
      } else if (in[k + 1] == '%') {
        a += '%';
        ++k;
      } else if (std::string_view("fFuUick").find(in[k + 1]) != std::string_view::npos) {
        a += in.substr(k, 2);
        ++k;
      } else {
        ++k;  // an unknown code: dropped with its letter
      }
    }
    argv.push_back(a);
  }
  g_strfreev(parsed);
  return argv;
}

TEST(UrlScheme, InstallPathsWithShellAndEntryCharactersReadBackWhole) {
  orvalo::testing::TempEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  const char* paths[] = {"/opt/orvalo/orvalo", "/opt/My Apps/orvalo", "/opt/\"quoted\"/orvalo", "/opt/$HOME/orvalo",
                         "/opt/`id`/orvalo", "/opt/back\\slash/orvalo", "/opt/100%/orvalo", "/opt/%u/orvalo",
                         "/opt/it's/orvalo"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto handler = register_url_scheme_handler(path);
    ASSERT_TRUE(handler) << handler.error();
    EXPECT_EQ(exec_arguments(*handler), (std::vector<std::string>{path, "%u"}))
        << orvalo::testing::read_file(*handler);
    ASSERT_TRUE(sync_autostart_entry(true, path));
    const fs::path autostart = env.root() / "config" / "autostart" / "orvalo.desktop";
    EXPECT_EQ(exec_arguments(autostart), (std::vector<std::string>{path, "--start-hidden"}))
        << orvalo::testing::read_file(autostart);
  }
  // A control character cannot be carried: refused, nothing written.
  fs::remove(env.root() / "config" / "autostart" / "orvalo.desktop");
  EXPECT_FALSE(sync_autostart_entry(true, "/opt/new\nline/orvalo"));
  EXPECT_FALSE(fs::exists(env.root() / "config" / "autostart" / "orvalo.desktop"));
  EXPECT_FALSE(register_url_scheme_handler("/opt/new\nline/orvalo"));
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
