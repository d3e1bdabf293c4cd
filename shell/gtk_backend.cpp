#include "shell/gtk_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "logging/log.h"
#include "platform/pasteboard.h"
#include "shell/answer_parts.h"
#include "shell/asset_protocol.h"
#include "shell/asset_stream.h"
#include "shell/json_text.h"
#include "shell/assets.h"
#include "shell/window_ops.h"
#include "shell/panels.h"
#include "shell/page_rendering.h"
#include "shell/webkit_library.h"

namespace orvalo::shell {

namespace {
// WebKitGTK's functions, loaded by make_gtk_backend before any backend exists.
const WebKitLibrary& wk() { return **webkit_library(); }
}  // namespace

// The cast macros' type functions through the loaded table as well.
#undef WEBKIT_TYPE_WEB_VIEW
#define WEBKIT_TYPE_WEB_VIEW (wk().webkit_web_view_get_type())
#undef WEBKIT_TYPE_NAVIGATION_POLICY_DECISION
#define WEBKIT_TYPE_NAVIGATION_POLICY_DECISION (wk().webkit_navigation_policy_decision_get_type())
namespace {

constexpr std::string_view kTarget = "orvalo_shell::gtk";
constexpr const char* kHandlerName = "orvalo";

// Injected at document start into every page: invoke() posts {cmd, args} to the message handler
// and settles with {ok, value}; events are dispatched by the shell as DOM CustomEvents. Answers and
// event payloads come as JSON text, parsed here in the page: the shell's main loop never builds a
// script value of an answer's size, whatever its size.
constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__ORVALO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orvalo;
  function invoke(cmd, args) {
    if (!handler) return Promise.reject("IPC is unavailable on this page");
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return handler.postMessage({ cmd: String(cmd), args: text }).then(wholeText).then((reply) => {
      if (typeof reply !== "string") throw "no answer";
      let answer;
      try { answer = JSON.parse(reply); } catch (e) { throw "the answer is not JSON"; }
      if (answer && answer.ok) return answer.value;
      throw answer ? answer.value : "no answer";
    });
  }
  // A large answer comes as "#parts:<id>": its text is fetched part after part, each reply "1"
  // (the last part) or "0" followed by the part's text.
  async function wholeText(reply) {
    if (typeof reply !== "string" || !reply.startsWith("#parts:")) return reply;
    const id = Number(reply.slice(7));
    const pieces = [];
    for (let at = 0; ;) {
      const part = await handler.postMessage({ cmd: "__orvalo_answer_part", args: JSON.stringify({ id, at }) });
      if (typeof part !== "string" || part.length < 2) throw "the answer was lost on its way";
      pieces.push(part.slice(1));
      at += part.length - 1;
      if (part[0] === "1") return pieces.join("");
    }
  }
  function listen(event, callback) {
    const f = (e) => callback({ event, payload: e.detail });
    window.addEventListener(event, f);
    return () => window.removeEventListener(event, f);
  }
  // A per-call channel: passed as a call argument it reads "__CHANNEL__:<id>", and the core's
  // messages on it arrive as that event, in order. Ids start at a random place so that a reloaded
  // page does not pick up the channels of the page before it.
  let nextChannel = Math.floor(Math.random() * 2 ** 40) + 1;
  function channel(onmessage) {
    const name = "__CHANNEL__:" + nextChannel++;
    const f = (e) => { if (onmessage) onmessage(e.detail); };
    window.addEventListener(name, f);
    return Object.freeze({ toJSON() { return name; }, close() { window.removeEventListener(name, f); } });
  }
  Object.defineProperty(window, "__ORVALO__", { value: Object.freeze({ invoke, listen, channel }), writable: false, configurable: false });
  Object.defineProperty(window, "__ORVALO_INTERNALS__", {
    value: Object.freeze({ dispatch(event, payload) { window.dispatchEvent(new CustomEvent(event, { detail: payload })); } }),
    writable: false, configurable: false });
  // The load event comes once the page's own scripts have run (and listen): from then on the
  // shell may hand it events. The address tells this document from a blank one before it.
  if (handler) window.addEventListener("load", () => {
    handler.postMessage({ cmd: "__orvalo_page_loaded", args: JSON.stringify({ href: String(location.href) }) })
      .catch(() => {});
  }, { once: true });
})();
)JS";

// The bridge's call that says the page has loaded; never handed to the application.
constexpr std::string_view kPageLoadedCall = "__orvalo_page_loaded";
// The bridge's call for a part of a large answer (answer_parts.h), and what names such an answer.
constexpr std::string_view kAnswerPartCall = "__orvalo_answer_part";
constexpr std::string_view kAnswerPartsMarker = "#parts:";

std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }

bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kAssetScheme) + "://");
}

// Variables set in this process's environment for the life of the object and put back as they
// were after it: for a library that reads the environment at one known moment (GDK as it opens
// the display, the engine as it starts its processes). Main thread only, and made while no other
// thread runs: adding a variable can move the environment's table under a getenv of another
// thread, where taking one out (as the end of its life does, for a variable that was not there)
// moves only the table's entries.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, before] : saved_) {
      if (before) ::setenv(name.c_str(), before->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class GtkBackend;

struct GtkWin {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PointerWatch pointer_watch;
  // Events for the page wait here from the start of a load until the page says it has loaded
  // (its scripts have run and listen): an event delivered earlier would land in the blank
  // document before the page, or before the page's listeners exist, and be lost. WebKit's own
  // load signals cannot tell: a blank load cut short by ours also ends with "finished", while
  // the view already shows our address.
  bool page_loaded = false;
  std::deque<std::string> early_events;
  // The page's address, and the same while a hidden panel's load waits for its first show (see
  // create_window); empty once that load has started.
  std::string uri;
  std::string deferred_uri;
  // Scripts asked for while the page that their call started loading was not there yet: they run
  // once it has loaded (a script run in the blank document before it would never be answered).
  std::vector<std::pair<std::string, std::function<void(WindowResult<std::string>)>>> waiting_scripts;
  guint waiting_scripts_timer = 0;
  // When the web process last ended under this page and how often it has in a row (see
  // on_web_process_terminated).
  gint64 last_crash_us = 0;
  int crashes_in_a_row = 0;
};

// Events kept for a page still loading; the oldest go first beyond this.
constexpr std::size_t kMaxEarlyEvents = 256;

// The longest a script waits for the page whose load it started.
constexpr guint kWaitingScriptLimitMs = 30000;

// A page whose web process ends is loaded again, unless it ended this many times, each within
// kCrashWindowUs of the one before: then it stays blank rather than crash in a loop.
constexpr int kMaxCrashesInARow = 3;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// The window type hint a panel of `level` gets: the status level and above are notifications,
// the pop-up-menu level a pop-up menu, anything lower a utility window.
GdkWindowTypeHint panel_type_hint(int level) {
  if (level >= kPanelLevelPopUpMenu) return GDK_WINDOW_TYPE_HINT_POPUP_MENU;
  if (level >= kPanelLevelStatus) return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
  return GDK_WINDOW_TYPE_HINT_UTILITY;
}

// One pending page call: the WebKit reply, answered once. The script context the call came in is
// the engine's shared one of that moment, which the engine lets go of once it has been idle for a
// while (and makes anew for the next call): it is used only while the call is still being
// received (`arrival_context`, not held), never kept for a later answer.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* arrival_context = nullptr;
  bool answered = false;
};

// A later answer on its way: the envelope, to be made into a value in the context that a trivial
// evaluation in the page comes back in (the engine's shared context as it is then).
struct LateAnswer {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

// Answers `reply` with `envelope` (ASCII JSON text, ascii_json, or the marker of an answer kept
// in parts) as a string value of `context`, which the page's bridge parses. An object built here
// would cost the main loop time in the answer's size; a string costs a copy, which the parts bound.
void return_envelope(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope) {
  JSCValue* value = wk().jsc_value_new_string(context, envelope.c_str());
  if (value) {
    wk().webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    wk().webkit_script_message_reply_return_error_message(reply, "the answer could not be handed over");
  }
}

class GtkBackend final : public Backend, public PanelBackend, public WindowOps {
 public:
  GtkBackend(const Context& context, BackendHost& host, std::optional<CallScope> asset_scope,
             std::optional<AutomationOptions> automation)
      : context_(context), asset_scope_(std::move(asset_scope)), automation_(std::move(automation)), host_(host) {
    main_thread_ = std::this_thread::get_id();
  }

  ~GtkBackend() override {
    ended_ = true;
    for (auto& [_, w] : windows_) {
      fail_waiting_scripts(w.get(), "the application ended");
      if (w->window) gtk_widget_destroy(w->window);
    }
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
  }

  std::expected<void, std::string> init() {
    // The windows' WM_CLASS is ("orvalo", "Orvalo") whatever name the program was started under:
    // the desktop entry's StartupWMClass names that class, so launchers and task bars match the
    // windows to the entry (its name and icon). GTK takes the class from the name as it starts,
    // so the class is set after that.
    g_set_prgname("orvalo");
    const RenderEnvironment environment = read_render_environment();
    rendering_ = choose_page_rendering(environment);
    if (automation_ && !rendering_.accelerated) {
      // The engine's WebDriver screenshot waits for a composited frame: painted on the CPU, a
      // still page has none to give and the screenshot stalls for a minute or more.
      rendering_ = {.accelerated = true, .reason = rendering_.reason + "; composited all the same under automation"};
    }
    logging::info(kTarget, "Pages are drawn {}: {}", rendering_.accelerated ? "through the GPU" : "on the CPU",
                  rendering_.reason);
    gl_off_ = gdk_gl_off_variables(rendering_, environment);
    bool opened = false;
    {
      // Pages painted on the CPU need no GL in GDK either: without it GDK does not load the
      // software rasterizer as it opens the display, and the web views hand their frames over in
      // shared memory rather than through GL. GDK reads the switch once, as it starts. The
      // engine's web and network processes, started with the first view, get it the same way,
      // so it stays until then: it is set here, before the core starts any thread.
      gl_off_scope_.emplace(gl_off_);
      opened = gtk_init_check(nullptr, nullptr);
      if (!opened) gl_off_scope_.reset();
    }
    if (!opened) return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
    gdk_set_program_class("Orvalo");
    web_context_ = wk().webkit_web_context_new();
    wk().webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, &GtkBackend::on_scheme_request, this, nullptr);
    auto* security = wk().webkit_web_context_get_security_manager(web_context_);
    wk().webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    if (asset_scope_) {
      wk().webkit_web_context_register_uri_scheme(web_context_, kAssetFileScheme, &GtkBackend::on_asset_file_request,
                                                  this, nullptr);
      // Secure, so that the application's (secure) pages may show its images and media.
      wk().webkit_security_manager_register_uri_scheme_as_secure(security, kAssetFileScheme);
      // Readable by the application's own pages (see the response's allowed origin), so that a
      // page can play a sound file from its bytes.
      wk().webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetFileScheme);
    }
    if (automation_) {
      wk().webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
      logging::info(kTarget, "Automation allowed: a WebDriver session may drive the windows");
    }
    auto* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(&GtkBackend::on_theme), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&GtkBackend::on_theme), this);
    return {};
  }

  // ------------------------------------------------------------ loop

  bool post(std::function<void()> job) override {
    if (ended_) return false;
    auto* heap = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void run(std::function<void()> started) override {
    main_thread_ = std::this_thread::get_id();
    if (started) post(std::move(started));
    gtk_main();
    ended_ = true;
  }

  void quit() override {
    ended_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // ------------------------------------------------------------ windows

  WindowResult<void> create_window(const WindowConfig& config) override {
    if (windows_.contains(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");
    auto w = std::make_unique<GtkWin>();
    w->backend = this;
    w->label = config.label;
    w->config = config;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);
    if (config.kind == WindowKind::Panel) {
      // Never focused: not when mapped, not when clicked; above ordinary windows, on every
      // workspace when sticky, in no task bar or pager.
      gtk_window_set_type_hint(GTK_WINDOW(window), panel_type_hint(kPanelLevelFloating));
      gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
      gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    }
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
      if (visual && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
      }
    }
    if (config.min_size) apply_min_size(GTK_WINDOW(window), config.min_size);
    if (config.position) gtk_window_move(GTK_WINDOW(window), static_cast<int>(config.position->x), static_cast<int>(config.position->y));

    WebKitUserContentManager* content = wk().webkit_user_content_manager_new();
    WebKitUserScript* script = wk().webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    wk().webkit_user_content_manager_add_script(content, script);
    wk().webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::orvalo", G_CALLBACK(&GtkBackend::on_message), w.get());
    wk().webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

    // Every window after the first is related to the first one's view, so that all the
    // application's pages share one web process (a process of its own per window costs tens of
    // megabytes each). Each keeps its own content manager, and with it its own message handler.
    // Under automation every view may be driven (the session lists them as its windows).
    WebKitWebView* related = nullptr;
    for (const auto& label : order_) {
      if (GtkWin* other = find(label); other && other->view) {
        related = other->view;
        break;
      }
    }
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automation_ ? TRUE : FALSE, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    w->view = view;
    WebKitSettings* settings = wk().webkit_web_view_get_settings(view);
    wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!rendering_.accelerated)
      wk().webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (const char* console = std::getenv("ORVALO_WEBVIEW_CONSOLE"); console && std::string_view(console) == "1")
      wk().webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (config.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      wk().webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());
    g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), w.get());
    if (automation_) g_signal_connect(view, "close", G_CALLBACK(&GtkBackend::on_automation_view_closed), w.get());
    gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&GtkBackend::on_motion), w.get());
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(&GtkBackend::on_leave), w.get());
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(&GtkBackend::on_grab_motion), w.get());
    g_signal_connect(window, "button-release-event", G_CALLBACK(&GtkBackend::on_grab_release), w.get());
    g_signal_connect(window, "grab-broken-event", G_CALLBACK(&GtkBackend::on_grab_broken), w.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w.get());
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkBackend::on_scale), w.get());

    std::string page = config.page;
    if (!page.starts_with('/')) page.insert(page.begin(), '/');
    w->uri = std::string(kAssetOrigin) + page;
    // A hidden panel (the overlay panels made at start) loads its page when it is first shown or
    // a script is first run in it: until then its page takes no memory in the web process and no
    // time at start, in front of the page the user waits for. Events for it wait as they do for
    // any page that is still loading, and reach it once it has loaded.
    if (config.kind == WindowKind::Panel && !config.visible && !order_.empty()) {
      w->deferred_uri = w->uri;
      g_signal_connect(window, "show", G_CALLBACK(&GtkBackend::on_deferred_show), w.get());
    } else {
      wk().webkit_web_view_load_uri(view, w->uri.c_str());
    }
    // The first view has started the engine's web and network processes, with GDK's GL off as
    // this process has it (see init()); no later child of ours sees the switch.
    if (!related) gl_off_scope_.reset();
    if (!icons_set_) {
      icons_set_ = true;
      set_window_icons();
    }
    if (config.visible) gtk_widget_show(window);

    order_.push_back(config.label);
    windows_.emplace(config.label, std::move(w));
    return {};
  }

  // Every window's icon, the main window's and the panels', at the sizes task bars, switchers
  // and title bars show: "orvalo" of the icon theme (the package puts it in hicolor), else the
  // same picture from the resource folder, as in a build tree or an installation outside the
  // theme's folders. Without either a window has no icon. Set once, as the first window's page
  // starts loading (the main loop would only wait for the web process meanwhile) and before
  // that window is first shown.
  static void set_window_icons() {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const bool themed = gtk_icon_theme_has_icon(theme, "orvalo");
    const auto file = core::resolve_resource("resources/orvalo_mcpb_icon.png");
    GList* icons = nullptr;
    int from_theme = 0;
    std::string problem;
    for (int size : {16, 24, 32, 48, 64, 128}) {
      GError* error = nullptr;
      GdkPixbuf* icon =
          themed ? gtk_icon_theme_load_icon(theme, "orvalo", size, GTK_ICON_LOOKUP_FORCE_SIZE, &error) : nullptr;
      if (icon) ++from_theme;
      if (!icon && file) {
        if (error) g_clear_error(&error);
        icon = gdk_pixbuf_new_from_file_at_size(file->c_str(), size, size, &error);
      }
      if (icon) {
        icons = g_list_append(icons, icon);
      } else if (problem.empty()) {
        problem = error ? error->message : !file ? file.error() : "unreadable";
      }
      if (error) g_error_free(error);
    }
    if (icons) {
      const int count = static_cast<int>(g_list_length(icons));
      logging::info(kTarget, "Window icons: {} of the icon theme, {} of {}", from_theme, count - from_theme,
                    file ? file->string() : file.error());
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
    } else {
      logging::warn(kTarget, "No window icon: {}", problem);
    }
  }

  // Starts the load of a hidden panel's page that waited for its first show (no-op otherwise).
  static void start_deferred_load(GtkWin* w) {
    if (w->deferred_uri.empty()) return;
    const std::string uri = std::move(w->deferred_uri);
    w->deferred_uri.clear();
    wk().webkit_web_view_load_uri(w->view, uri.c_str());
  }

  static void on_deferred_show(GtkWidget*, gpointer data) { start_deferred_load(static_cast<GtkWin*>(data)); }

  bool has_window(std::string_view label) const override { return windows_.find(label) != windows_.end(); }
  std::vector<std::string> window_labels() const override { return order_; }

  WindowResult<void> destroy_window(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(not_found(label));
    std::unique_ptr<GtkWin> w = std::move(it->second);
    windows_.erase(it);
    std::erase(order_, std::string(label));
    if (grab_label_ == label) ungrab_pointer();
    fail_waiting_scripts(w.get(), not_found(label));
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    gtk_widget_destroy(w->window);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    host_.window_event(label, event);
    return {};
  }

  GtkWin* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

#define GTK_WIN(w, label)   \
  GtkWin* w = find(label);  \
  if (!w) return std::unexpected(not_found(label))

  WindowResult<void> show(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_widget_show(w->window);
    return {};
  }
  WindowResult<void> hide(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_widget_hide(w->window);
    return {};
  }
  WindowResult<void> set_focus(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }
  WindowResult<void> unminimize(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  WindowResult<void> minimize(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_iconify(GTK_WINDOW(w->window));
    return {};
  }
  WindowResult<void> bring_to_front(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
      gdk_window_raise(gdk);
      gdk_window_focus(gdk, GDK_CURRENT_TIME);
    }
    return {};
  }
  WindowResult<bool> is_visible(std::string_view label) override {
    GTK_WIN(w, label);
    return static_cast<bool>(gtk_widget_get_visible(w->window));
  }
  WindowResult<bool> is_minimized(std::string_view label) override {
    GTK_WIN(w, label);
    return has_state(w, GDK_WINDOW_STATE_ICONIFIED);
  }
  WindowResult<bool> is_maximized(std::string_view label) override {
    GTK_WIN(w, label);
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w->window)));
  }
  WindowResult<bool> is_fullscreen(std::string_view label) override {
    GTK_WIN(w, label);
    return has_state(w, GDK_WINDOW_STATE_FULLSCREEN);
  }
  WindowResult<bool> is_focused(std::string_view label) override {
    GTK_WIN(w, label);
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)));
  }
  WindowResult<PhysicalSize> inner_size(std::string_view label) override {
    GTK_WIN(w, label);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    double s = gtk_widget_get_scale_factor(w->window);
    return PhysicalSize{width * s, height * s};
  }
  WindowResult<PhysicalSize> outer_size(std::string_view label) override {
    GTK_WIN(w, label);
    double s = gtk_widget_get_scale_factor(w->window);
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{frame.width * s, frame.height * s};
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return PhysicalSize{width * s, height * s};
  }
  WindowResult<PhysicalPosition> outer_position(std::string_view label) override {
    GTK_WIN(w, label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    double s = gtk_widget_get_scale_factor(w->window);
    return PhysicalPosition{x * s, y * s};
  }
  WindowResult<double> scale_factor(std::string_view label) override {
    GTK_WIN(w, label);
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
  }
  WindowResult<std::optional<Monitor>> current_monitor(std::string_view label) override {
    GTK_WIN(w, label);
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{to_monitor(monitor)};
  }
  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return to_monitor(monitor);
  }
  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    return out;
  }
  WindowResult<void> set_size(std::string_view label, LogicalSize size) override {
    GTK_WIN(w, label);
    gtk_window_resize(GTK_WINDOW(w->window), std::max(1, static_cast<int>(size.width)), std::max(1, static_cast<int>(size.height)));
    return {};
  }
  WindowResult<void> set_min_size(std::string_view label, std::optional<LogicalSize> size) override {
    GTK_WIN(w, label);
    apply_min_size(GTK_WINDOW(w->window), size);
    return {};
  }
  WindowResult<void> set_fullscreen(std::string_view label, bool fullscreen) override {
    GTK_WIN(w, label);
    if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
    else gtk_window_unfullscreen(GTK_WINDOW(w->window));
    return {};
  }
  WindowResult<void> maximize(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_maximize(GTK_WINDOW(w->window));
    return {};
  }
  WindowResult<void> unmaximize(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_window_unmaximize(GTK_WINDOW(w->window));
    return {};
  }
  WindowResult<void> set_position(std::string_view label, LogicalPosition position) override {
    GTK_WIN(w, label);
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(position.x), static_cast<int>(position.y));
    return {};
  }

  WindowResult<void> set_panel_level(std::string_view label, int level) override {
    GTK_WIN(w, label);
    // A type hint can change only while the window is not mapped.
    if (!gtk_widget_get_mapped(w->window)) gtk_window_set_type_hint(GTK_WINDOW(w->window), panel_type_hint(level));
    gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
    return {};
  }
  WindowResult<void> set_sticky(std::string_view label, bool sticky) override {
    GTK_WIN(w, label);
    if (sticky) gtk_window_stick(GTK_WINDOW(w->window));
    else gtk_window_unstick(GTK_WINDOW(w->window));
    return {};
  }
  std::vector<MonitorArea> monitor_areas() override {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    auto area_of = [](GdkMonitor* monitor) {
      GdkRectangle work{};
      gdk_monitor_get_workarea(monitor, &work);
      double s = gdk_monitor_get_scale_factor(monitor);
      return MonitorArea{to_monitor(monitor), PhysicalRect{{work.x * s, work.y * s}, {work.width * s, work.height * s}}};
    };
    if (primary) out.push_back(area_of(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != primary) out.push_back(area_of(m));
    }
    return out;
  }
  WindowResult<void> order_front_regardless(std::string_view label) override {
    GTK_WIN(w, label);
    gtk_widget_show(w->window);
    if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
    return {};
  }
  WindowResult<void> watch_pointer(std::string_view label, PointerWatch watch) override {
    GTK_WIN(w, label);
    w->pointer_watch = std::move(watch);
    return {};
  }
  WindowResult<void> begin_move_drag(std::string_view label, LogicalPosition at) override {
    GTK_WIN(w, label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x + static_cast<int>(at.x), y + static_cast<int>(at.y),
                               GDK_CURRENT_TIME);
    return {};
  }
  WindowResult<void> set_cursor(std::string_view label, std::string_view name) override {
    GTK_WIN(w, label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (!gdk) gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::unexpected(std::string("the window is not realized"));
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), std::string(name).c_str());
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
    return {};
  }
  WindowResult<void> grab_pointer(std::string_view label, GrabHandler events) override {
    GTK_WIN(w, label);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::unexpected(std::string("the window is not realized"));
    ungrab_pointer();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) return std::unexpected("the pointer could not be grabbed (status " + std::to_string(status) + ")");
    grab_label_ = w->label;
    grab_events_ = std::move(events);
    return {};
  }
  void ungrab_pointer() override {
    if (grab_label_.empty()) return;
    grab_label_.clear();
    grab_events_ = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
  }

  WindowResult<void> deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) override {
    GTK_WIN(w, label);
    // The payload goes as a string the page parses: parsing JSON text is cheaper for the page than
    // compiling the same value as script, and the text can only ever be data.
    std::string script = "window.__ORVALO_INTERNALS__ && window.__ORVALO_INTERNALS__.dispatch(" +
                         js_string_literal(event) + ", JSON.parse(" + js_string_literal(payload_json) + "));";
    if (!w->page_loaded) {
      if (w->early_events.size() >= kMaxEarlyEvents) w->early_events.pop_front();
      w->early_events.push_back(std::move(script));
      return {};
    }
    run_event_script(w->view, script);
    return {};
  }

  static void run_event_script(WebKitWebView* view, const std::string& script) {
    wk().webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    (void)view;
    if (event == WEBKIT_LOAD_STARTED) {
      w->page_loaded = false;
      w->backend->answer_parts_.drop_window(w->label);  // the page that would read them is going
    }
  }

  // The page at `href` in `w` has loaded: the events held for it go out, in order.
  static void page_has_loaded(GtkWin* w, const std::string& href) {
    if (!is_own_uri(href.c_str())) return;  // only our own pages listen
    w->page_loaded = true;
    auto waiting = std::move(w->early_events);
    w->early_events.clear();
    for (const auto& script : waiting) run_event_script(w->view, script);
    if (w->waiting_scripts_timer != 0) {
      g_source_remove(w->waiting_scripts_timer);
      w->waiting_scripts_timer = 0;
    }
    auto scripts = std::move(w->waiting_scripts);
    w->waiting_scripts.clear();
    for (auto& [text, done] : scripts) run_script(w->view, std::move(text), std::move(done));
  }

  // The web process under a page ended. The application's pages share one process, so every
  // window hears this at once. A page whose process crashed or was stopped for its memory is
  // loaded again (its events wait meanwhile), so a crash costs a reload, not a blank window for
  // the rest of the run; one that keeps crashing is left blank after kMaxCrashesInARow.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    w->page_loaded = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !w->deferred_uri.empty()) return;
    const gint64 now = g_get_monotonic_time();
    w->crashes_in_a_row = (w->last_crash_us != 0 && now - w->last_crash_us < kCrashWindowUs) ? w->crashes_in_a_row + 1 : 1;
    w->last_crash_us = now;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
    if (w->crashes_in_a_row > kMaxCrashesInARow) {
      logging::error(kTarget, "The web process of window {} ended ({}) {} times within a minute each; not loading it again",
                     w->label, why, w->crashes_in_a_row);
      fail_waiting_scripts(w, "the page's web process keeps ending");
      return;
    }
    logging::error(kTarget, "The web process of window {} ended ({}); loading its page again", w->label, why);
    wk().webkit_web_view_load_uri(view, w->uri.c_str());
  }

#undef GTK_WIN

  void evaluate_script(std::string_view label, std::string_view script,
                       std::function<void(WindowResult<std::string>)> done) override {
    GtkWin* w = find(label);
    if (!w) return done(std::unexpected(not_found(label)));
    if (!w->deferred_uri.empty() || !w->waiting_scripts.empty()) {
      start_deferred_load(w);
      w->waiting_scripts.emplace_back(std::string(script), std::move(done));
      if (w->waiting_scripts_timer == 0)
        w->waiting_scripts_timer = g_timeout_add(
            kWaitingScriptLimitMs,
            [](gpointer data) -> gboolean {
              auto* win = static_cast<GtkWin*>(data);
              win->waiting_scripts_timer = 0;
              fail_waiting_scripts(win, "the page did not load in time");
              return G_SOURCE_REMOVE;
            },
            w);
      return;
    }
    run_script(w->view, std::string(script), std::move(done));
  }

  // Answers every script that waits for `w`'s page with `why`.
  static void fail_waiting_scripts(GtkWin* w, const std::string& why) {
    if (w->waiting_scripts_timer != 0) {
      g_source_remove(w->waiting_scripts_timer);
      w->waiting_scripts_timer = 0;
    }
    auto waiting = std::move(w->waiting_scripts);
    w->waiting_scripts.clear();
    for (auto& [_, done] : waiting) done(std::unexpected(why));
  }

  static void run_script(WebKitWebView* view, std::string text, std::function<void(WindowResult<std::string>)> done) {
    auto* heap = new std::function<void(WindowResult<std::string>)>(std::move(done));
    wk().webkit_web_view_evaluate_javascript(
        view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(WindowResult<std::string>)>> callback(
              static_cast<std::function<void(WindowResult<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = wk().webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string message = error ? error->message : "script failed";
            if (error) g_error_free(error);
            return (*callback)(std::unexpected(message));
          }
          char* json = wk().jsc_value_to_json(value, 0);
          std::string out = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*callback)(out);
        },
        heap);
  }

  // Writes go through the process's one clipboard owner (the same one pasting uses), so GTK never
  // holds CLIPBOARD for us. A copy made inside a web view is still GTK's own selection; that one is
  // read through GTK, since converting it over another connection would wait on this very thread.
  WindowResult<std::optional<std::string>> read_clipboard_text() override {
    if (gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr) {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      if (!text) return std::optional<std::string>{};
      std::string out = text;
      g_free(text);
      return std::optional<std::string>{out};
    }
    auto board = platform::shared_pasteboard();
    if (!board) return std::unexpected(board.error());
    return (*board)->read_text();
  }
  WindowResult<void> write_clipboard_text(std::string_view text) override {
    auto board = platform::shared_pasteboard();
    if (!board) return std::unexpected(board.error());
    return (*board)->write_text(text);
  }
  WindowResult<void> open_url(std::string_view url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "cannot open the link";
      if (error) g_error_free(error);
      return std::unexpected(message);
    }
    return {};
  }

  void show_save_dialog(const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> done) override {
    GtkWindow* parent = nullptr;
    if (options.parent) {
      if (GtkWin* w = find(*options.parent)) parent = GTK_WINDOW(w->window);
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : nullptr, parent,
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, FALSE);  // a remote place answers as an address
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (options.directory) gtk_file_chooser_set_current_folder(chooser, options.directory->c_str());
    if (options.file_name) gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
    add_filters(chooser, options.filters);
    auto* heap = new std::function<void(SaveDialogAnswer)>(std::move(done));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* callback = static_cast<std::function<void(SaveDialogAnswer)>*>(data);
          if (!*callback) return;  // answered already
          std::optional<FileLocation> chosen;
          if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_location(GTK_FILE_CHOOSER(d), false);
          auto answer = std::exchange(*callback, nullptr);
          gtk_widget_destroy(GTK_WIDGET(d));
          answer(std::move(chosen));
        }),
        heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void(SaveDialogAnswer)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void show_folder_dialog(std::function<void(SaveDialogAnswer)> done) override {
    // The desktop's own chooser where a portal offers one, else GTK's dialog; no title, no
    // starting folder, no parent.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                               nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), FALSE);  // a remote place answers as an address
    show_native_chooser(native, std::move(done));
  }

  void show_open_dialog(const OpenDialogOptions& options, std::function<void(SaveDialogAnswer)> done) override {
    GtkWindow* parent = nullptr;
    if (options.parent) {
      if (GtkWin* w = find(*options.parent)) parent = GTK_WINDOW(w->window);
    }
    const bool folder = options.directory;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);  // what is opened must be a file on this computer
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    add_filters(chooser, options.filters);
    if (!options.filters.empty()) {
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(chooser, all);
    }
    show_native_chooser(native, std::move(done));
  }

 private:
  // What an accepted chooser holds: a local path, else the address; with `folder_mode` and
  // nothing selected, the folder being shown.
  // One filter a name, each matching its extensions.
  template <class Filters>
  static void add_filters(GtkFileChooser* chooser, const Filters& filters) {
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }

  // Shows a native chooser and answers `done` once, with what was chosen (a folder when the
  // chooser picks folders) or nothing; the chooser is let go of after its answer.
  static void show_native_chooser(GtkFileChooserNative* native, std::function<void(SaveDialogAnswer)> done) {
    auto* heap = new std::function<void(SaveDialogAnswer)>(std::move(done));
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* callback = static_cast<std::function<void(SaveDialogAnswer)>*>(data);
          if (!*callback) return;  // answered already
          std::optional<FileLocation> chosen;
          const bool folder_mode = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
          if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_location(GTK_FILE_CHOOSER(d), folder_mode);
          auto answer = std::exchange(*callback, nullptr);
          gtk_native_dialog_destroy(d);
          g_object_unref(d);  // the reference gtk_file_chooser_native_new gave
          answer(std::move(chosen));
        }),
        heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void(SaveDialogAnswer)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  static std::optional<FileLocation> chosen_location(GtkFileChooser* chooser, bool folder_mode) {
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    if (!uri && folder_mode) uri = gtk_file_chooser_get_current_folder_uri(chooser);
    gchar* file = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    std::optional<FileLocation> chosen;
    if (file) chosen = FileLocation::from_path(file);
    else if (uri) chosen = FileLocation::from_url(uri);
    g_free(file);
    g_free(uri);
    return chosen;
  }

  static bool has_state(GtkWin* w, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
  }

  static void apply_min_size(GtkWindow* window, std::optional<LogicalSize> size) {
    GdkGeometry geometry{};
    if (!size) return gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(0));
    geometry.min_width = static_cast<int>(size->width);
    geometry.min_height = static_cast<int>(size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  static Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    double s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "", {r.x * s, r.y * s}, {r.width * s, r.height * s}, s};
  }

  static Theme current_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark || (name && std::string_view(name).find("dark") != std::string_view::npos) ||
                (name && std::string_view(name).find("Dark") != std::string_view::npos);
    g_free(name);
    return dark ? Theme::Dark : Theme::Light;
  }

  // ------------------------------------------------------------ signal handlers

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* path = wk().webkit_uri_scheme_request_get_path(request);
    std::optional<ServedAsset> served;
    if (self->context_.assets)
      served = serve_asset(*self->context_.assets, path ? path : "/", self->context_.content_security_policy);
    if (!served) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path ? path : "/");
      wk().webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    wk().webkit_uri_scheme_response_set_status(response, 200, nullptr);
    wk().webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
    if (served->csp) wk().soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // An "asset:" address: the file is judged and opened off the main thread and the request
  // finished back on it with a stream over the bytes asked for, which GIO reads on its worker
  // threads as the page takes them. A player's Range header is served as a part (206).
  static void on_asset_file_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* uri = wk().webkit_uri_scheme_request_get_uri(request);
    std::string range;
    if (SoupMessageHeaders* asked = wk().webkit_uri_scheme_request_get_http_headers(request))
      if (const char* value = wk().soup_message_headers_get_one(asked, "Range")) range = value;
    struct Job {
      WebKitURISchemeRequest* request;
      AssetFileResponse response;
    };
    auto* job = new Job{static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), {}};
    std::thread([job, scope = *self->asset_scope_, address = std::string(uri ? uri : ""), range = std::move(range)] {
      job->response = serve_asset_file(scope, address, range);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* done = static_cast<Job*>(data);
            finish_asset_file_request(done->request, done->response);
            return G_SOURCE_REMOVE;
          },
          job,
          [](gpointer data) {
            auto* done = static_cast<Job*>(data);
            g_object_unref(done->request);
            delete done;
          });
    }).detach();
  }

  static void finish_asset_file_request(WebKitURISchemeRequest* request, AssetFileResponse& served) {
    const bool serving = served.status == 200 || served.status == 206;
    if (!serving) logging::warn(kTarget, "Refused an asset address ({}): {}", served.status, served.body);
    GInputStream* stream = nullptr;
    GBytes* bytes = nullptr;
    gint64 length = 0;
    if (serving) {
      stream = new_file_span_stream(served.file.release(), served.first, served.length);
      length = static_cast<gint64>(served.length);
    } else {
      bytes = g_bytes_new(served.body.data(), served.body.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
      length = static_cast<gint64>(served.body.size());
    }
    WebKitURISchemeResponse* response = wk().webkit_uri_scheme_response_new(stream, length);
    wk().webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    wk().webkit_uri_scheme_response_set_content_type(response, served.mime_type.c_str());
    SoupMessageHeaders* headers = wk().soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    wk().soup_message_headers_append(headers, "Content-Type", served.mime_type.c_str());
    wk().soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
    const std::string content_range = served.content_range();
    if (!content_range.empty()) wk().soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    if (serving) wk().soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    // The application's pages read the answer, a refusal's status included (so a page can say
    // the file is missing rather than that the fetch failed); other origins read nothing.
    const std::string own_origin = std::string(kAssetScheme) + "://localhost";
    wk().soup_message_headers_append(headers, "Access-Control-Allow-Origin", own_origin.c_str());
    wk().soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    wk().webkit_uri_scheme_response_set_http_headers(response, headers);
    wk().webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    if (bytes) g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    const char* uri = wk().webkit_web_view_get_uri(w->view);
    if (!is_own_uri(uri)) {
      logging::warn(kTarget, "Refused a call from a page not served by the application (window {})", w->label);
      wk().webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the application's own pages");
      return TRUE;
    }
    if (!wk().jsc_value_is_object(message)) {
      wk().webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    auto text_of = [&](const char* name) -> std::optional<std::string> {
      JSCValue* v = wk().jsc_value_object_get_property(message, name);
      std::optional<std::string> out;
      if (v && wk().jsc_value_is_string(v)) {
        char* s = wk().jsc_value_to_string(v);
        out = s;
        g_free(s);
      }
      if (v) g_object_unref(v);
      return out;
    };
    auto command = text_of("cmd");
    auto args = text_of("args");
    if (!command || !args) {
      wk().webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    if (*command == kPageLoadedCall) {
      const auto parsed = nlohmann::json::parse(*args, nullptr, false);
      const auto href = parsed.is_object() ? parsed.value("href", nlohmann::json()) : nlohmann::json();
      page_has_loaded(w, href.is_string() ? href.get<std::string>() : std::string());
      return_envelope(reply, wk().jsc_value_get_context(message), "{\"ok\":true,\"value\":null}");
      return TRUE;
    }

    if (*command == kAnswerPartCall) {
      const auto parsed = nlohmann::json::parse(*args, nullptr, false);
      const auto id = parsed.is_object() ? parsed.value("id", nlohmann::json()) : nlohmann::json();
      const auto at = parsed.is_object() ? parsed.value("at", nlohmann::json()) : nlohmann::json();
      std::optional<AnswerParts::Part> part;
      if (id.is_number_unsigned() && at.is_number_unsigned())
        part = w->backend->answer_parts_.take(w->label, id.get<std::uint64_t>(), at.get<std::size_t>());
      if (!part) {
        wk().webkit_script_message_reply_return_error_message(reply, "the answer is gone");
        return TRUE;
      }
      std::string text;
      text.reserve(part->text.size() + 1);
      text.push_back(part->last ? '1' : '0');
      text.append(part->text);
      return_envelope(reply, wk().jsc_value_get_context(message), text);
      return TRUE;
    }

    auto pending = std::shared_ptr<PendingReply>(new PendingReply{wk().webkit_script_message_reply_ref(reply),
                                                                  wk().jsc_value_get_context(message)},
                                                 [backend = w->backend](PendingReply* p) {
                                                   // The last copy of the responder is gone: release on the main thread.
                                                   auto release = [p] {
                                                     if (!p->answered)
                                                       wk().webkit_script_message_reply_return_error_message(p->reply, "the call was not answered");
                                                     wk().webkit_script_message_reply_unref(p->reply);
                                                     delete p;
                                                   };
                                                   if (backend->is_main_thread() || !backend->post(release)) release();
                                                 });
    GtkBackend* backend = w->backend;
    Responder responder = [backend, pending, label = w->label](InvokeResult result) {
      // The envelope is made where the answer comes from (the command's own thread, as a rule), so
      // the main loop only hands it over.
      std::string envelope = std::string("{\"ok\":") + (result.ok ? "true" : "false") + ",\"value\":" +
                             ascii_json(result.json.empty() ? std::string_view("null") : std::string_view(result.json)) + "}";
      auto answer = [backend, pending, label, envelope = std::move(envelope)]() mutable {
        if (pending->answered) return;
        pending->answered = true;
        // A large answer waits in parts for the page to fetch them; the reply only names it.
        if (envelope.size() > kAnswerPartBytes)
          envelope = std::string(kAnswerPartsMarker) + std::to_string(backend->answer_parts_.keep(label, std::move(envelope)));
        // Answered while the call is still being received: its own context is current.
        if (pending->arrival_context) return return_envelope(pending->reply, pending->arrival_context, envelope);
        backend->answer_later(label, pending, std::move(envelope));
      };
      if (backend->is_main_thread()) answer();
      else backend->post(std::move(answer));
    };
    backend->host_.page_call(w->label, *command, *args, std::move(responder));
    pending->arrival_context = nullptr;
    return TRUE;
  }

  // Answers a call after its arrival: in the context a trivial evaluation in the calling page comes
  // back in, which is the engine's current one. A page that is gone gets no value.
  void answer_later(const std::string& label, std::shared_ptr<PendingReply> pending, std::string envelope) {
    GtkWin* w = find(label);
    if (!w || !w->view) {
      wk().webkit_script_message_reply_return_error_message(pending->reply, "the page that made the call is gone");
      return;
    }
    auto* late = new LateAnswer{std::move(pending), std::move(envelope)};
    wk().webkit_web_view_evaluate_javascript(
        w->view, "0", 1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<LateAnswer> late(static_cast<LateAnswer*>(data));
          GError* error = nullptr;
          JSCValue* probe = wk().webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!probe) {
            if (error) g_error_free(error);
            wk().webkit_script_message_reply_return_error_message(late->pending->reply,
                                                                  "the page that made the call is gone");
            return;
          }
          return_envelope(late->pending->reply, wk().jsc_value_get_context(probe), late->envelope);
          g_object_unref(probe);
        },
        late);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = wk().webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = wk().webkit_navigation_action_get_request(action);
    const char* uri = wk().webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) return FALSE;
    logging::warn(kTarget, "Blocked navigation of window {} away from the application's pages", w->label);
    wk().webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ------------------------------------------------------------ automation

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const VersionTriplet version = version_triplet(self->context_.identity.version);
    WebKitApplicationInfo* info = wk().webkit_application_info_new();
    wk().webkit_application_info_set_name(info, self->automation_->application_name.c_str());
    wk().webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                             static_cast<guint64>(version.micro));
    wk().webkit_automation_session_set_application_info(session, info);
    wk().webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_create_view), self);
    logging::info(kTarget, "Automation session started");
  }

  // The session's first browsing context is the window it starts on; the application opens no
  // window of its own for a driver, so a later request is refused.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (!self->automation_view_handed_out_) {
      if (GtkWin* w = self->find(self->automation_->first_view_label)) {
        self->automation_view_handed_out_ = true;
        return w->view;
      }
    }
    logging::warn(kTarget, "Automation asked for a new window; refused");
    return nullptr;
  }

  // Closing a session closes each of its windows in turn: each goes (once its view's signal has
  // returned), and the run ends with the last.
  static void on_automation_view_closed(WebKitWebView*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    logging::info(kTarget, "Automation session closed window {}", w->label);
    GtkBackend* self = w->backend;
    self->post([self, label = w->label] {
      if (self->has_window(label)) (void)self->destroy_window(label);
      if (self->windows_.empty()) self->host_.automation_session_closed();
    });
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    GtkBackend* backend = w->backend;
    std::string label = w->label;
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    backend->host_.window_event(label, event);
    if (!event.close_prevented()) backend->destroy_window(label);
    return TRUE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = true;
    w->backend->host_.window_event(w->label, event);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = false;
    w->backend->host_.window_event(w->label, event);
    return FALSE;
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.scale_factor = gtk_widget_get_scale_factor(w->window);
    w->backend->host_.window_event(w->label, event);
  }

  // Pointer reports of panels: every movement over the view, and its leaving for somewhere other
  // than a window inside it. The view still gets the events (FALSE).
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (w->pointer_watch) w->pointer_watch(PointerMotion{PointerMotion::Kind::Move, event->x, event->y});
    return FALSE;
  }
  static gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    if (event->detail != GDK_NOTIFY_INFERIOR && w->pointer_watch)
      w->pointer_watch(PointerMotion{PointerMotion::Kind::Exit, event->x, event->y});
    return FALSE;
  }

  // Events of a pointer grab arrive at the grabbing top-level window.
  bool grabbed_by(const GtkWin* w) const { return !grab_label_.empty() && grab_label_ == w->label && grab_events_; }
  static gboolean on_grab_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    GtkBackend* self = w->backend;
    if (!self->grabbed_by(w)) return FALSE;
    auto events = self->grab_events_;
    events(GrabEvent{GrabEvent::Kind::Motion, event->x_root, event->y_root});
    return TRUE;
  }
  static gboolean on_grab_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    GtkBackend* self = w->backend;
    if (!self->grabbed_by(w) || event->button != 1) return FALSE;
    auto events = self->grab_events_;
    events(GrabEvent{GrabEvent::Kind::Released, event->x_root, event->y_root});
    return TRUE;
  }
  static gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer data) {
    auto* w = static_cast<GtkWin*>(data);
    GtkBackend* self = w->backend;
    if (!self->grabbed_by(w)) return FALSE;
    auto events = self->grab_events_;
    self->grab_label_.clear();
    self->grab_events_ = nullptr;
    events(GrabEvent{GrabEvent::Kind::Lost, 0, 0});
    return FALSE;
  }

  static void on_theme(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    Theme theme = current_theme();
    for (const auto& label : self->window_labels()) {
      WindowEvent event;
      event.kind = WindowEvent::Kind::ThemeChanged;
      event.theme = theme;
      self->host_.window_event(label, event);
    }
  }

  const Context& context_;
  std::optional<CallScope> asset_scope_;  // unset: no "asset:" scheme
  std::optional<AutomationOptions> automation_;  // unset: no automation allowed
  bool automation_view_handed_out_ = false;
  BackendHost& host_;
  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  WebKitWebContext* web_context_ = nullptr;
  PageRendering rendering_;  // chosen once, in init(): every view draws the same way
  std::vector<std::pair<std::string, std::string>> gl_off_;  // what keeps GDK's GL off, see init()
  std::optional<ScopedVariables> gl_off_scope_;               // set from init() to the first view
  bool icons_set_ = false;                                   // see set_window_icons()
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows_;
  std::vector<std::string> order_;
  AnswerParts answer_parts_;                 // large answers the pages fetch in parts
  std::string grab_label_;
  GrabHandler grab_events_;
};

}  // namespace

namespace {

// Connects the process's shared session-bus connection on a thread of its own while the shell is
// built. Without a bus address in the environment GIO starts `dbus-launch` to find the bus, and
// the first user on the main thread (the tray's indicator, during the setup step) would wait for
// that while the main window's page is loading. The connection is kept for the life of the
// process, as the indicator keeps it anyway; a failure leaves the users to connect as before.
void connect_session_bus_early() {
  std::thread([] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) g_clear_error(&error);
  }).detach();
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(const Context& context, BackendHost& host,
                                                                       std::optional<CallScope> asset_scope,
                                                                       std::optional<AutomationOptions> automation) {
  connect_session_bus_early();
  if (auto loaded = webkit_library(); !loaded) return std::unexpected(loaded.error());
  auto backend = std::make_unique<GtkBackend>(context, host, std::move(asset_scope), std::move(automation));
  if (auto ready = backend->init(); !ready) return std::unexpected(ready.error());
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace orvalo::shell
