// The GTK file chooser as the save dialog, under a private Xvfb: the recovery code command opens
// it with its proposed name and filter; accepting writes the file and answers true, cancelling
// answers false.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/dispatch/dispatcher.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/xvfb.h"

namespace orvalo::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orvalo::testing::eventually;

// The open file chooser dialog, or nullptr (main thread).
GtkFileChooser* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_FILE_CHOOSER(l->data);
  }
  g_list_free(windows);
  return found;
}

// True once the open chooser shows `folder`: it changes folder only after it has loaded it, and
// an accept before then saves into the folder shown before (any thread).
bool chooser_shows(App& app, const fs::path& folder) {
  auto shown = app.run_on_main([&] {
    auto* c = open_chooser();
    gchar* current = c ? gtk_file_chooser_get_current_folder(c) : nullptr;
    const bool there = current && folder == current;
    g_free(current);
    return there;
  });
  return shown && *shown;
}

// What the chooser shows: "<proposed name> <filter name> <txt matches> <pdf matches>".
std::string describe(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  std::string out = name ? name : "<no name>";
  g_free(name);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) {
    auto* filter = GTK_FILE_FILTER(f->data);
    const gchar* filter_name = gtk_file_filter_get_name(filter);
    out += std::string(" ") + (filter_name ? filter_name : "<unnamed>");
    for (const char* file : {"notes.txt", "notes.pdf"}) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = file;
      out += gtk_file_filter_filter(filter, &info) ? " yes" : " no";
    }
  }
  g_slist_free(filters);
  return out;
}

TEST(GtkSaveDialog, RecoveryCodeFileAcceptAndCancel) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  env.set("DISPLAY", x.display());
  // No session bus of its own: a bus started by X11 autolaunch would end with the X server and
  // take this process with it (GIO ends a process whose session bus closes).
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  env.set("GSETTINGS_BACKEND", "memory");
  env.set("NO_AT_BRIDGE", "1");
  AppOptions options;
  options.backend = BackendKind::Gtk;
  auto built = AppBuilder().options(options).build(Context{});
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  runtime::Runtime runtime;
  commands::Dispatcher dispatcher(commands::default_command_bodies(), app.state(), runtime.blocking_executor(), nullptr,
                                  &runtime);
  const fs::path folder = env.root() / "chosen";
  fs::create_directories(folder);

  std::string failure;
  std::thread driver([&] {
    auto save = [&](const std::string& contents) {
      auto answer = std::make_shared<std::promise<InvokeResult>>();
      auto future = answer->get_future();
      dispatcher.handle(commands::Call{"save_recovery_code_file", nlohmann::json({{"contents", contents}}).dump(), "main",
                                       [answer](InvokeResult r) { answer->set_value(std::move(r)); }});
      return future;
    };
    auto chooser_shown = [&](std::string& seen) {
      return eventually([&] {
        auto d = app.run_on_main([&] {
          auto* c = open_chooser();
          return c ? describe(c) : std::string();
        });
        if (d) seen = *d;
        return d && !d->empty();
      });
    };
    // An accept saves into `folder`, once the chooser shows it.
    auto respond = [&](int response) {
      if (response == GTK_RESPONSE_ACCEPT) {
        (void)app.run_on_main([&] {
          if (auto* c = open_chooser()) gtk_file_chooser_set_current_folder(c, folder.c_str());
        });
        if (!eventually([&] { return chooser_shows(app, folder); }) && failure.empty())
          failure = "the chooser never showed the folder";
      }
      (void)app.run_on_main([&] {
        if (auto* c = open_chooser()) gtk_dialog_response(GTK_DIALOG(c), response);
      });
    };

    std::string seen;
    auto first = save("the recovery code");
    if (!chooser_shown(seen)) failure = "the chooser never opened";
    else if (seen != "Orvalo recovery code.txt Text yes no") failure = "chooser: " + seen;
    respond(GTK_RESPONSE_ACCEPT);
    if (failure.empty() && first.wait_for(60s) != std::future_status::ready) failure = "no answer after accept";
    if (failure.empty()) {
      auto r = first.get();
      if (!r.ok || r.json != "true") failure = "accept answered " + r.json;
    }
    if (failure.empty()) {
      auto second = save("never written");
      if (!chooser_shown(seen)) failure = "the chooser never opened again";
      respond(GTK_RESPONSE_CANCEL);
      if (failure.empty() && second.wait_for(60s) != std::future_status::ready) failure = "no answer after cancel";
      if (failure.empty() && second.get().json != "false") failure = "cancel did not answer false";
    }
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(orvalo::testing::read_file(folder / "Orvalo recovery code.txt"), "the recovery code");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(GtkFolderDialog, AnAcceptedFolderReceivesTheBundle) {
  orvalo::testing::TempEnv env;
  orvalo::testing::Xvfb x;
  ASSERT_TRUE(x.start()) << x.error();
  env.set("DISPLAY", x.display());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  env.set("GSETTINGS_BACKEND", "memory");
  env.set("NO_AT_BRIDGE", "1");
  AppOptions options;
  options.backend = BackendKind::Gtk;
  auto built = AppBuilder().options(options).build(Context{});
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  runtime::Runtime runtime;
  commands::Dispatcher dispatcher(commands::default_command_bodies(), app.state(), runtime.blocking_executor(), nullptr,
                                  &runtime);
  const fs::path folder = env.root() / "exports";
  fs::create_directories(folder);

  std::string failure;
  std::string answer_json;
  std::thread driver([&] {
    auto answer = std::make_shared<std::promise<InvokeResult>>();
    auto future = answer->get_future();
    const nlohmann::json files = nlohmann::json::array({{{"name", "notes.md"}, {"contents", "the notes"}}});
    dispatcher.handle(commands::Call{"save_export_bundle", nlohmann::json({{"bundleName", "Q3"}, {"files", files}}).dump(),
                                     "main", [answer](InvokeResult r) { answer->set_value(std::move(r)); }});
    // Without a desktop portal the native chooser is GTK's own dialog, in folder mode.
    bool folder_mode = false;
    if (!eventually([&] {
          auto shown = app.run_on_main([&] {
            auto* c = open_chooser();
            if (c) folder_mode = gtk_file_chooser_get_action(c) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            return c != nullptr;
          });
          return shown && *shown;
        }))
      failure = "the folder chooser never opened";
    else if (!folder_mode)
      failure = "the chooser is not a folder picker";
    (void)app.run_on_main([&] {
      if (auto* c = open_chooser()) gtk_file_chooser_set_current_folder(c, folder.c_str());
    });
    // The chooser changes folder once it has loaded it; accept then.
    if (failure.empty() && !eventually([&] { return chooser_shows(app, folder); }))
      failure = "the chooser never showed the folder";
    (void)app.run_on_main([&] {
      if (auto* c = open_chooser()) gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
    });
    if (future.wait_for(60s) != std::future_status::ready) {
      if (failure.empty()) failure = "no answer after accept";
    } else {
      auto r = future.get();
      answer_json = r.json;
      if (!r.ok) failure = "accept answered " + r.json;
    }
    app.exit(0);
  });
  const int code = app.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(answer_json, nlohmann::json((folder / "Q3").string()).dump());
  EXPECT_EQ(orvalo::testing::read_file(folder / "Q3" / "notes.md"), "the notes");
}

}  // namespace
}  // namespace orvalo::shell
