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

// A temporary desktop: its own data home and config home, and system data folders holding only
// what a case puts there (so the machine's own /usr/share never counts).
struct Desktop {
  orvalo::testing::TempEnv env;
  fs::path system = env.root() / "system";
  fs::path config = env.root() / "config";
  fs::path list = config / "mimeapps.list";
  Desktop() {
    env.set("XDG_CONFIG_HOME", config.string());
    env.set("XDG_DATA_DIRS", system.string());
    fs::create_directories(system / "applications");
  }
  fs::path user_entry() const { return env.data_home() / "applications" / kUrlSchemeDesktopFile; }
  // An installed program: an executable file of our own.
  fs::path program(const std::string& name) {
    fs::path file = env.root() / "bin" / name;
    orvalo::testing::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

TEST(UrlScheme, DesktopEntryClaimsTheSchemeAndBecomesTheDefaultOnlyWhereNoWorkingDefaultIs) {
  Desktop d;
  auto entry = register_url_scheme_handler("/opt/My Apps/orvalo");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, d.user_entry());
  auto text = orvalo::testing::read_file(*entry);
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/orvalo\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TryExec=/opt/My Apps/orvalo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/orvalo;\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(entry->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(orvalo::testing::read_file(d.list),
            std::string("[Default Applications]\nx-scheme-handler/orvalo=") + kUrlSchemeDesktopFile + "\n");
  // A plain path is written as it is: xdg-open's own reading of Exec runs its first word.
  ASSERT_TRUE(register_url_scheme_handler("/usr/bin/orvalo"));
  EXPECT_NE(orvalo::testing::read_file(*entry).find("\nExec=/usr/bin/orvalo %u\n"), std::string::npos)
      << orvalo::testing::read_file(*entry);

  // A working default the user chose is kept: its entry exists and its program is installed.
  const std::string other = "[Desktop Entry]\nType=Application\nName=Other\nExec=" + d.program("other").string() +
                            " %u\nMimeType=x-scheme-handler/orvalo;\n";
  orvalo::testing::write_file(d.env.data_home() / "applications" / "other.desktop", other);
  orvalo::testing::write_file(d.list, "[Default Applications]\nx-scheme-handler/orvalo=other.desktop\n");
  ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));
  EXPECT_EQ(orvalo::testing::read_file(d.list), "[Default Applications]\nx-scheme-handler/orvalo=other.desktop\n");

  // A default that names no entry, or an entry whose program is gone, is broken: ours replaces it.
  const struct {
    const char* label;
    std::string entry_text;
  } broken[] = {
      {"no such entry", ""},
      {"its program is gone", "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/gone %u\n"},
      {"its TryExec is gone", "[Desktop Entry]\nType=Application\nName=Gone\nExec=sh %u\nTryExec=/nonexistent/gone\n"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.label);
    const fs::path gone = d.env.data_home() / "applications" / "gone.desktop";
    fs::remove(gone);
    if (!c.entry_text.empty()) orvalo::testing::write_file(gone, c.entry_text);
    orvalo::testing::write_file(d.list, "[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/orvalo=gone.desktop\n");
    ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));
    EXPECT_EQ(orvalo::testing::read_file(d.list), std::string("[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/orvalo=") +
                                                  kUrlSchemeDesktopFile + "\n");
  }

  // Another section's content stays; our line goes under the existing section.
  orvalo::testing::write_file(d.list, "[Default Applications]\ntext/plain=ed.desktop\n");
  ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));
  EXPECT_EQ(orvalo::testing::read_file(d.list), std::string("[Default Applications]\nx-scheme-handler/orvalo=") +
                                                  kUrlSchemeDesktopFile + "\ntext/plain=ed.desktop\n");
}

// With the package's entry installed, nothing is written in the user's folders, and what an
// earlier run from a build tree wrote there goes (our entry, our default), the user's other
// defaults kept.
TEST(UrlScheme, ThePackagedEntryServesAndWhatAnEarlierRunWroteGoes) {
  Desktop d;
  ASSERT_TRUE(register_url_scheme_handler("/opt/orvalo"));  // an earlier run, before the package
  ASSERT_TRUE(fs::exists(d.user_entry()));
  orvalo::testing::write_file(d.list, std::string("[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/orvalo=") +
                                          kUrlSchemeDesktopFile + ";\n");

  const fs::path packaged = d.system / "applications" / "orvalo.desktop";
  const fs::path program = d.program("orvalo");
  d.env.set("PATH", program.parent_path().string() + ":/usr/bin:/bin");
  // Not installed yet: an entry whose program is missing does not count.
  orvalo::testing::write_file(packaged, "[Desktop Entry]\nType=Application\nName=Orvalo\nExec=orvalo-missing %u\n"
                                        "MimeType=x-scheme-handler/orvalo;\n");
  EXPECT_EQ(packaged_url_scheme_handler(), std::nullopt);
  orvalo::testing::write_file(packaged, "[Desktop Entry]\nType=Application\nName=Orvalo\nExec=orvalo %u\n"
                                        "MimeType=text/x-other;x-scheme-handler/orvalo;\n");
  EXPECT_EQ(packaged_url_scheme_handler(), packaged);

  auto handler = register_url_scheme_handler(program);
  ASSERT_TRUE(handler) << handler.error();
  EXPECT_EQ(*handler, packaged);
  EXPECT_FALSE(fs::exists(d.user_entry()));
  EXPECT_EQ(orvalo::testing::read_file(d.list), "[Default Applications]\ntext/plain=ed.desktop\n");

  // On a fresh desktop with the package, the start writes nothing at all.
  Desktop fresh;
  fresh.env.set("XDG_DATA_DIRS", d.system.string());
  fresh.env.set("PATH", program.parent_path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(register_url_scheme_handler(program));
  EXPECT_FALSE(fs::exists(fresh.user_entry()));
  EXPECT_FALSE(fs::exists(fresh.list));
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
  Desktop d;
  auto& env = d.env;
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
    // TryExec reads back as the path too (a string value: only its own escapes).
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, autostart.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* tried = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
    EXPECT_STREQ(tried, path);
    g_free(tried);
    g_key_file_free(file);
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
