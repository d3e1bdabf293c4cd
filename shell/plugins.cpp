/*
 * Builds the plugins that answer a page's calls: dialogs, file reads, stores, clipboard, link
 * opening and smaller services. Most are a TablePlugin, a map from command name to a body
 * returning an InvokeResult; handle() looks up the body, parses the arguments, turns a thrown
 * exception into an error and replies before it returns. The dialog's open and save reply later
 * instead, from the panel's callback. File commands pass scoped_path before they touch the disk,
 * and the store's commands share one Store behind a mutex. Errors travel as std::expected text
 * until fail() wraps them as JSON for the page.
 */
#include "shell/plugins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "shell/plugin_args.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kTarget = "orvalo_shell::plugins";

// The text becomes a JSON string literal, so quotes and newlines in a message arrive escaped and
// the page can parse the answer.
std::string error_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Parsing runs without exceptions: malformed text gives a discarded value, which is not an object.
// Malformed text and a list such as [1] therefore both become {}, and command bodies can rely on
// an object in which absent keys take their defaults.
nlohmann::json args_of(const PluginCall& call) {
  auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  return args.is_object() ? args : nlohmann::json::object();
}

// A plugin made of a name, whether it is a stand-in, and a table of command bodies.
class TablePlugin : public Plugin {
 public:
  using Body = std::function<InvokeResult(App&, const PluginCall&, const nlohmann::json& args)>;

  TablePlugin(std::string name, bool stand_in) : name_(std::move(name)), stand_in_(stand_in) {}
  // Registering a name twice keeps the later body. The returned reference allows chaining.
  TablePlugin& on(std::string command, Body body) {
    bodies_[std::move(command)] = std::move(body);
    return *this;
  }

  std::string_view name() const override { return name_; }
  bool stand_in() const override { return stand_in_; }
  // False leaves `reply` untouched, because the shell answers unknown commands itself; true means
  // the one reply has been given.
  bool handle(App& app, const PluginCall& call, const Responder& reply) override {
    auto it = bodies_.find(call.command);
    if (it == bodies_.end()) return false;
    InvokeResult result;
    // The arguments are parsed inside the try as well, so whatever a body or args_of throws still
    // ends in an answer to the page instead of leaving its call pending.
    try {
      result = it->second(app, call, args_of(call));
    } catch (...) {
      logging::detail::report_current_exception(std::source_location::current());
      result = {false, error_json("command " + call.command + " panicked")};
    }
    // Outside the try on purpose of order: were reply() to throw in there, the catch would lead to
    // a second reply for the same call.
    reply(std::move(result));
    return true;
  }

 private:
  std::string name_;
  bool stand_in_;
  std::map<std::string, Body, std::less<>> bodies_;
};

// Without a value the page receives JSON null, the answer of commands that have nothing to return.
InvokeResult ok(const nlohmann::json& value = nullptr) { return {true, value.dump()}; }
InvokeResult fail(std::string_view text) { return {false, error_json(text)}; }

template <typename T>
InvokeResult from(const WindowResult<T>& r) {
  if (!r) return fail(r.error());
  // The branch must be chosen at compile time, since a WindowResult<void> has no value that could
  // be converted to JSON.
  if constexpr (std::is_void_v<T>) return ok();
  else return ok(nlohmann::json(*r));
}

std::unique_ptr<TablePlugin> table(std::string name, bool stand_in) {
  return std::make_unique<TablePlugin>(std::move(name), stand_in);
}

}  // namespace

bool opener_allows_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() < scheme.size()) continue;
    bool same = true;
    // The cast matters for bytes above 127: std::tolower is undefined for negative values, which a
    // plain char may hold.
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) same = false;
    if (same) return true;
  }
  return false;
}

namespace {

// The `filters` of a dialog call ([{name, extensions}]); none when absent or null.
std::expected<std::vector<FileFilter>, std::string> dialog_filters(const nlohmann::json& o, std::string_view command) {
  // `o` has to be an object here; args_of and the callers' test of `options` see to that. The
  // first entry with a wrongly typed field fails the whole call, so a panel is not shown with part
  // of its filters.
  std::vector<FileFilter> out;
  const nlohmann::json* filters = core::json::find_member(o, "filters");
  if (!filters || filters->is_null()) return out;
  if (!filters->is_array()) return std::unexpected(invalid_args_error(command, "filters", "expected a list"));
  for (const auto& f : *filters) {
    auto name = plugin_arg<std::string>(f, command, "name", "");
    auto extensions = plugin_arg<std::vector<std::string>>(f, command, "extensions", {});
    if (!name) return std::unexpected(name.error());
    if (!extensions) return std::unexpected(extensions.error());
    out.push_back({std::move(*name), std::move(*extensions)});
  }
  return out;
}

// The options of plugin:dialog|open, given as {"options": {...}} or at the top level: `title`,
// `directory`, `filters` ([{name, extensions}]) and `multiple` (only false is offered).
std::expected<OpenDialogOptions, std::string> open_dialog_options(const PluginCall& call, const nlohmann::json& args) {
  const nlohmann::json* given = core::json::find_member(args, "options");
  // An `options` of another type, such as 3, is ignored and the top level is read instead. `o`
  // refers into `args` without a copy, so it is valid only as long as `args` is.
  const nlohmann::json& o = given && given->is_object() ? *given : args;
  OpenDialogOptions options;
  options.parent = call.window_label;
  // The optional keeps an absent title apart from an empty one.
  auto title = plugin_arg<std::optional<std::string>>(o, "open", "title", std::nullopt);
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto directory = plugin_arg<bool>(o, "open", "directory", false);
  if (!directory) return std::unexpected(directory.error());
  options.directory = *directory;
  auto multiple = plugin_arg<bool>(o, "open", "multiple", false);
  if (!multiple) return std::unexpected(multiple.error());
  // Refused rather than ignored, since reply_with_path can hand back only a single path or null.
  if (*multiple) return std::unexpected(std::string("choosing several files at once is not offered"));
  auto filters = dialog_filters(o, "open");
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

// The options of plugin:dialog|save, given as {"options": {...}} or at the top level: `title`,
// `defaultPath` (a proposed file name, or a path whose folder the panel starts in) and `filters`.
std::expected<SaveDialogOptions, std::string> save_dialog_options(const PluginCall& call, const nlohmann::json& args) {
  const nlohmann::json* given = core::json::find_member(args, "options");
  const nlohmann::json& o = given && given->is_object() ? *given : args;
  SaveDialogOptions options;
  options.parent = call.window_label;
  auto title = plugin_arg<std::optional<std::string>>(o, "save", "title", std::nullopt);
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto proposed = plugin_arg<std::optional<std::string>>(o, "save", "defaultPath", std::nullopt);
  if (!proposed) return std::unexpected(proposed.error());
  // "/home/me/a.txt" gives the folder "/home/me" and the name "a.txt". "docs/a.txt" is relative,
  // so only the name "a.txt" is kept. "/tmp/" ends in a separator, so it gives the folder "/tmp"
  // and no name.
  if (*proposed && !(*proposed)->empty()) {
    const std::filesystem::path p(**proposed);
    if (p.is_absolute() && p.has_parent_path()) options.directory = p.parent_path();
    if (p.has_filename()) options.file_name = p.filename().string();
  }
  auto filters = dialog_filters(o, "save");
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

// What a panel answered, as the page receives it: the chosen local path, null when cancelled.
void reply_with_path(const Responder& reply, SaveDialogAnswer answer) {
  // Three outcomes are told apart in this order: the panel failed, the user cancelled (success
  // with null), or something was chosen. A choice that into_path() cannot turn into a local path
  // is answered as an error, not as a cancel.
  if (!answer) return reply(fail(answer.error()));
  if (!*answer) return reply(ok());
  auto path = (*answer)->into_path();
  if (!path) return reply(fail(path.error()));
  reply(ok(nlohmann::json(path->string())));
}

// The dialog plugin: open and save show the desktop's panels and answer once the user has chosen
// (the chosen path, or null when cancelled; the save panel asks before replacing a file); the
// other commands stand in for panels not offered here.
class DialogPlugin final : public Plugin {
 public:
  // The inner table holds the commands that answer at once without a panel; handle() passes it
  // whatever is neither open nor save.
  DialogPlugin() : rest_(table("dialog", true)) {
    rest_->on("message", [](App&, const PluginCall&, const nlohmann::json& args) {
      auto message = plugin_arg<std::string>(args, "message", "message", "");
      if (!message) return fail(message.error());
      logging::info(kTarget, "dialog: {}", *message);
      return ok();
    });
    // A question is answered with false straight away, as if the user had declined.
    rest_->on("ask", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
    rest_->on("confirm", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
  }
  std::string_view name() const override { return "dialog"; }
  bool stand_in() const override { return true; }
  bool handle(App& app, const PluginCall& call, const Responder& reply) override {
    if (call.command == "save") {
      auto options = save_dialog_options(call, args_of(call));
      if (!options) {
        reply(fail(options.error()));
        // True although the options were bad: the command is this plugin's own and has been
        // answered. False would make the shell answer the same call again.
        return true;
      }
      // The callback holds its own copy of `reply`, because the parameter is a reference that may
      // be gone by the time the user chooses.
      app.backend().show_save_dialog(*options, [reply](SaveDialogAnswer answer) { reply_with_path(reply, std::move(answer)); });
      return true;
    }
    // An unknown command gets its false from the inner table, so the shell's "not found" answer
    // works for this plugin too.
    if (call.command != "open") return rest_->handle(app, call, reply);
    auto options = open_dialog_options(call, args_of(call));
    if (!options) {
      reply(fail(options.error()));
      return true;
    }
    app.backend().show_open_dialog(*options, [reply](SaveDialogAnswer answer) { reply_with_path(reply, std::move(answer)); });
    return true;
  }

 private:
  std::unique_ptr<TablePlugin> rest_;
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

// The tables of these two plugins are empty: the names are registered, but handle() returns false
// for every command.
std::unique_ptr<Plugin> log_plugin() { return table("log", true); }
std::unique_ptr<Plugin> panel_plugin() { return table("nspanel", true); }

std::unique_ptr<Plugin> single_instance_plugin(
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_launch) {
  // Second launches reach the application through its hand-off socket; the callback is kept for
  // that listener to call.
  class SingleInstance final : public Plugin {
   public:
    explicit SingleInstance(std::function<void(App&, std::vector<std::string>, std::string)> cb) : cb_(std::move(cb)) {}
    std::string_view name() const override { return "single-instance"; }
    bool stand_in() const override { return true; }

   private:
    std::function<void(App&, std::vector<std::string>, std::string)> cb_;
  };
  return std::make_unique<SingleInstance>(std::move(on_second_launch));
}

namespace {

// The path a file command names, allowed by the call's scope; otherwise the plugin's refusal.
std::expected<std::filesystem::path, std::string> scoped_path(const PluginCall& call, const nlohmann::json& args) {
  // A missing path decodes to "" and is refused below like an empty one, with the text "forbidden
  // path: ".
  auto path = plugin_arg<std::string>(args, call.command, "path", "");
  if (!path) return std::unexpected(path.error());
  std::filesystem::path p(*path);
  // Without a scope nothing is allowed, unlike open_url, which then falls back to a fixed list of
  // schemes. Every fs command that reaches the disk has to come through here first.
  if (!call.scope || p.empty() || !call.scope->allows_path(p))
    return std::unexpected(fmt::format("forbidden path: {}", *path));
  return p;
}

// The error number is a parameter so that a caller can save errno before another call changes it.
// ENOENT, for instance, ends in "(os error 2)".
std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

nlohmann::json file_info(const struct stat& st) {
  // Whole milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250.
  auto millis = [](const timespec& t) { return t.tv_sec * 1000 + t.tv_nsec / 1000000; };
  // isSymlink can be true only for a result of lstat, since stat follows links. `readonly` looks
  // at the owner's write bit alone, whoever is asking: 0444 is read-only, 0644 is not. `mode`
  // keeps the file type bits, so a regular 0644 file reports 33188 (octal 100644). birthtime is
  // null because struct stat has no such field.
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", st.st_size},
          {"mtime", millis(st.st_mtim)},
          {"atime", millis(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (st.st_mode & S_IWUSR) == 0},
          {"mode", st.st_mode},
          {"uid", st.st_uid},
          {"gid", st.st_gid},
          {"nlink", st.st_nlink},
          {"ino", st.st_ino},
          {"dev", st.st_dev}};
}

// The most a page reads of one file through the fs plugin.
constexpr std::uint64_t kMaxPageFileBytes = 64ull << 20;

// Reads a regular file into memory up to kMaxPageFileBytes. The descriptor is a plain int, so each
// return after the open has to close it first.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  int fd;
  // Opened without waiting (a FIFO would wait for a writer for ever), then judged by its size
  // before a byte is read.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(fmt::format("failed to open file at path: {} with error: {}", path.string(), errno_text(errno)));
  struct stat info {};
  // Asks the descriptor and not the path, so the file that is judged is the one that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("failed to open file at path: {} with error: not a regular file", path.string()));
  }
  // A file of exactly 64 MiB (67108864 bytes) still passes; one byte more is refused.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPageFileBytes) {
    ::close(fd);
    return std::unexpected(fmt::format("file at path: {} is larger than 64 MiB", path.string()));
  }
  // Non-blocking mode was needed only for the open; the reads below are meant to wait for data as
  // usual.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may set errno itself.
      const int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", path.string(), errno_text(error)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // This running total is what bounds memory, with at most one 64 KiB buffer beyond the limit.
    // It also covers files that report size 0 yet have content, as many under /proc do.
    if (bytes.size() > kMaxPageFileBytes) {  // grown since its size was read
      ::close(fd);
      return std::unexpected(fmt::format("file at path: {} is larger than 64 MiB", path.string()));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::unique_ptr<Plugin> fs_plugin() {
  // Reads only, within the call's scope. Handles and watches are not kept by this shell.
  auto p = table("fs", false);
  p->on("exists", [](App&, const PluginCall& call, const nlohmann::json& args) {
    auto path = scoped_path(call, args);
    if (!path) return fail(path.error());
    struct stat st{};
    // stat follows links, so a dangling link counts as absent. Any other failure, such as a folder
    // that may not be searched, gives false too and not an error.
    return ok(::stat(path->c_str(), &st) == 0);
  });
  for (const char* name : {"stat", "lstat"}) {
    const bool follow = std::string_view(name) == "stat";
    // `follow` is captured by value because the body runs long after this loop has ended.
    p->on(name, [follow](App&, const PluginCall& call, const nlohmann::json& args) {
      auto path = scoped_path(call, args);
      if (!path) return fail(path.error());
      struct stat st{};
      const int rc = follow ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
      if (rc != 0) return fail(fmt::format("failed to get metadata of path: {} with error: {}", path->string(), errno_text(errno)));
      return ok(file_info(st));
    });
  }
  p->on("read_file", [](App&, const PluginCall& call, const nlohmann::json& args) {
    auto path = scoped_path(call, args);
    if (!path) return fail(path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return fail(bytes.error());
    nlohmann::json array = nlohmann::json::array();
    // The bytes travel as a list of numbers. Going through unsigned char makes the byte 0xFF
    // arrive as 255 and not as -1.
    for (unsigned char c : *bytes) array.push_back(c);
    return ok(array);
  });
  p->on("read_text_file", [](App&, const PluginCall& call, const nlohmann::json& args) {
    auto path = scoped_path(call, args);
    if (!path) return fail(path.error());
    auto bytes = read_whole(*path);
    if (!bytes) return fail(bytes.error());
    // Dumped here instead of through ok(), whose strict dump() throws on invalid UTF-8. With
    // `replace`, such bytes become U+FFFD, so a file in another encoding is still answered;
    // read_file gives the exact bytes.
    return InvokeResult{true, nlohmann::json(*bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  });
  p->on("read_dir", [](App&, const PluginCall& call, const nlohmann::json& args) {
    auto path = scoped_path(call, args);
    if (!path) return fail(path.error());
    std::error_code ec;
    nlohmann::json entries = nlohmann::json::array();
    // The error_code forms report a failed open or step in `ec` instead of throwing. Either one
    // ends the loop, and the test after it then answers with the error and drops the entries
    // gathered so far.
    for (std::filesystem::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      // The link itself is described, not its target: a link to a folder has isSymlink true and
      // isDirectory false.
      const auto status = it->symlink_status();
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", std::filesystem::is_directory(status)},
                         {"isFile", std::filesystem::is_regular_file(status)},
                         {"isSymlink", std::filesystem::is_symlink(status)}});
    }
    if (ec) return fail(fmt::format("failed to read directory at path: {} with error: {}", path->string(), ec.message()));
    // File names on Linux are plain bytes and need not be UTF-8, hence the replacing dump here as
    // well.
    return InvokeResult{true, entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  });
  // These names are registered only so that the page gets a reason that points to read_file,
  // instead of the shell's "not found".
  for (const char* name : {"open", "read", "seek", "fstat", "read_text_file_lines", "read_text_file_lines_next",
                           "watch", "unwatch"}) {
    p->on(name, [](App&, const PluginCall& call, const nlohmann::json&) {
      return fail(fmt::format("fs {} is not available: pages read whole files with read_file", call.command));
    });
  }
  return p;
}

std::unique_ptr<Plugin> process_plugin() {
  auto p = table("process", false);
  p->on("exit", [](App& app, const PluginCall&, const nlohmann::json& args) {
    // A missing code means 0. A code of another type is refused before the application is told to
    // exit.
    auto code = plugin_arg<std::int32_t>(args, "exit", "code", 0);
    if (!code) return fail(code.error());
    app.exit(*code);
    return ok();
  });
  p->on("restart", [](App&, const PluginCall&, const nlohmann::json&) { return fail("restart is not available yet"); });
  return p;
}

std::unique_ptr<Plugin> updater_plugin() {
  auto p = table("updater", true);
  p->on("check", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });  // no update
  return p;
}

std::unique_ptr<Plugin> os_plugin() {
  auto p = table("os", false);
  p->on("platform", [](App&, const PluginCall&, const nlohmann::json&) { return ok("linux"); });
  p->on("family", [](App&, const PluginCall&, const nlohmann::json&) { return ok("unix"); });
  p->on("os_type", [](App&, const PluginCall&, const nlohmann::json&) { return ok("linux"); });
  p->on("arch", [](App&, const PluginCall&, const nlohmann::json&) {
    // Zeroed first, so the field reads as an empty string should uname fail, since its result is
    // not checked.
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.machine));
  });
  // This is the kernel's release, not the version of the distribution.
  p->on("version", [](App&, const PluginCall&, const nlohmann::json&) {
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.release));
  });
  p->on("hostname", [](App&, const PluginCall&, const nlohmann::json&) {
    utsname u{};
    ::uname(&u);
    return ok(std::string(u.nodename));
  });
  return p;
}

std::unique_ptr<Plugin> clipboard_plugin() {
  auto p = table("clipboard-manager", false);
  p->on("read_text", [](App& app, const PluginCall&, const nlohmann::json&) {
    // Two layers: the outer result says whether the clipboard could be read, the inner optional
    // whether it held text. Both misses are errors for the page, but with different messages.
    auto text = app.read_clipboard_text();
    if (!text) return fail(text.error());
    if (!*text) return fail("the clipboard holds no text");
    return ok(**text);
  });
  p->on("write_text", [](App& app, const PluginCall&, const nlohmann::json& args) {
    auto text = plugin_arg<std::string>(args, "write_text", "text", "");
    if (!text) return fail(text.error());
    return from(app.write_clipboard_text(*text));
  });
  return p;
}

std::unique_ptr<Plugin> permissions_plugin() {
  auto p = table("macos-permissions", true);
  // Each check answers true without asking the system.
  for (const char* c : {"check_accessibility_permission", "check_full_disk_access_permission",
                        "check_screen_recording_permission", "check_microphone_permission",
                        "check_camera_permission", "check_input_monitoring_permission"})
    p->on(c, [](App&, const PluginCall&, const nlohmann::json&) { return ok(true); });
  return p;
}

std::unique_ptr<Plugin> opener_plugin() {
  auto p = table("opener", false);
  p->on("open_url", [](App& app, const PluginCall& call, const nlohmann::json& args) {
    auto url = plugin_arg<std::string>(args, "open_url", "url", "");
    if (!url) return fail(url.error());
    // A scope, when present, decides alone; the built-in schemes are neither added to it nor
    // required besides it.
    const bool allowed = call.scope ? call.scope->allows_url(*url) : opener_allows_url(*url);
    if (!allowed) return fail("Not allowed to open url " + *url);
    return from(app.open_url(*url));
  });
  p->on("open_path", [](App& app, const PluginCall& call, const nlohmann::json& args) {
    auto path = plugin_arg<std::string>(args, "open_path", "path", "");
    if (!path) return fail(path.error());
    // No fallback here: without a scope no path is opened, and the default "" of a missing path is
    // refused as well.
    if (!call.scope || path->empty() || !call.scope->allows_path(*path)) return fail("Not allowed to open path " + *path);
    return from(app.open_url("file://" + *path));
  });
  return p;
}

std::unique_ptr<Plugin> notification_plugin() {
  auto p = table("notification", true);
  // Only the title is read and logged; nothing appears on the desktop.
  p->on("notify", [](App&, const PluginCall&, const nlohmann::json& args) {
    auto title = plugin_arg<std::string>(args, "notify", "title", "");
    if (!title) return fail(title.error());
    logging::info(kTarget, "notification: {}", *title);
    return ok();
  });
  p->on("is_permission_granted", [](App&, const PluginCall&, const nlohmann::json&) { return ok(true); });
  return p;
}

std::unique_ptr<Plugin> deep_link_plugin() {
  auto p = table("deep-link", true);
  p->on("get_current", [](App&, const PluginCall&, const nlohmann::json&) { return ok(); });
  return p;
}

std::unique_ptr<Plugin> store_plugin() { return store_plugin(StoreFiles{}); }

namespace {

constexpr std::size_t kMaxStoreFileBytes = 1024 * 1024;

// The object a named store file holds now: {} when it does not exist yet.
std::expected<nlohmann::json, std::string> read_store_file(const std::filesystem::path& file, std::string_view name) {
  int os_error = 0;
  auto fd = core::open_regular_file(file, &os_error);
  if (!fd) {
    // Only a missing file counts as an empty store. Were another failure, such as a denied read,
    // taken as {}, the next set would write an object with a single key over the existing content.
    if (os_error == ENOENT) return nlohmann::json::object();
    return std::unexpected(fmt::format("store {} could not be read: {}", name, fd.error()));
  }
  // One byte more than the limit is asked for, which tells a file of exactly 1 MiB (1048576 bytes)
  // from a longer one without reading all of the latter.
  auto text = core::read_descriptor(*fd, kMaxStoreFileBytes + 1);
  ::close(*fd);
  if (!text) return std::unexpected(fmt::format("store {} could not be read: {}", name, text.error()));
  if (text->size() > kMaxStoreFileBytes) return std::unexpected(fmt::format("store {} is larger than 1 MiB", name));
  auto value = nlohmann::json::parse(*text, nullptr, false);
  // Damaged content, an empty file included, is an error and not {}, so that a later set cannot
  // replace it.
  if (value.is_discarded() || !value.is_object()) return std::unexpected(fmt::format("store {} is not a JSON object", name));
  return value;
}

}  // namespace

std::unique_ptr<Plugin> store_plugin(StoreFiles files) {
  // State shared by the command closures, which keep it alive through a shared_ptr. `values`
  // serves calls that name no path, even when files are configured; named stores are read from
  // disk on each call and not cached here.
  struct Store {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> values;
    StoreFiles files;
  };
  auto store = std::make_shared<Store>();
  store->files = std::move(files);
  // The named file of a call, none for the in-memory store, or why the name is refused.
  auto file_of = [store](const nlohmann::json& args, std::string_view command)
      -> std::expected<std::optional<std::pair<std::string, std::filesystem::path>>, std::string> {
    auto name = plugin_arg<std::optional<std::string>>(args, command, "path", std::nullopt);
    if (!name) return std::unexpected(name.error());
    if (!*name) return std::nullopt;
    auto file = store->files.file_of ? store->files.file_of(**name) : std::nullopt;
    // A name that file_of does not know is refused, and without a `write` function every name is,
    // for reading too.
    if (!file || !store->files.write) return std::unexpected(fmt::format("unknown store {}", **name));
    return std::make_pair(**name, *file);
  };
  auto p = table("store", !store->files.file_of);
  p->on("get", [store, file_of](App&, const PluginCall&, const nlohmann::json& args) {
    auto key = plugin_arg<std::string>(args, "get", "key", "");
    if (!key) return fail(key.error());
    auto named = file_of(args, "get");
    if (!named) return fail(named.error());
    std::lock_guard lock(store->mutex);
    if (*named) {
      auto object = read_store_file((*named)->second, (*named)->first);
      if (!object) return fail(object.error());
      auto it = object->find(*key);
      // The answer is the pair [value, found], which keeps a stored null, [null, true], apart from
      // a missing key, [null, false].
      return it == object->end() ? ok(nlohmann::json::array({nullptr, false})) : ok(nlohmann::json::array({*it, true}));
    }
    auto it = store->values.find(*key);
    return it == store->values.end() ? ok(nlohmann::json::array({nullptr, false}))
                                     : ok(nlohmann::json::array({it->second, true}));
  });
  // set and delete: one read-modify-write of the named file under the store's lock.
  auto change = [store, file_of](const nlohmann::json& args, std::string_view command, const std::string& key,
                                 const std::optional<nlohmann::json>& value) -> InvokeResult {
    // `value` picks the operation: present for set, nullopt for delete. Set answers null; delete
    // answers whether the key existed.
    auto named = file_of(args, command);
    if (!named) return fail(named.error());
    // Held from the read to the end of the write. If it were released in between, two changes
    // could start from the same object and the later write would lose the earlier one.
    std::lock_guard lock(store->mutex);
    if (!*named) {
      bool had = store->values.contains(key);
      if (value) store->values[key] = *value;
      else store->values.erase(key);
      return ok(value ? nlohmann::json() : nlohmann::json(had));
    }
    auto object = read_store_file((*named)->second, (*named)->first);
    if (!object) return fail(object.error());
    bool had = object->contains(key);
    if (value) (*object)[key] = *value;
    else object->erase(key);
    // Deleting an absent key changes nothing, so the file is neither rewritten nor created. A set
    // always writes, even when the value is the same.
    if (value || had) {
      auto written = store->files.write((*named)->second, object->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
      if (!written) return fail(fmt::format("store {} could not be saved: {}", (*named)->first, written.error()));
    }
    return ok(value ? nlohmann::json() : nlohmann::json(had));
  };
  p->on("set", [change](App&, const PluginCall&, const nlohmann::json& args) {
    auto key = plugin_arg<std::string>(args, "set", "key", "");
    if (!key) return fail(key.error());
    // A missing `value` is stored as null, and a later get then answers [null, true]. It does not
    // act as a delete, which needs nullopt.
    return change(args, "set", *key, args.value("value", nlohmann::json()));
  });
  p->on("delete", [change](App&, const PluginCall&, const nlohmann::json& args) {
    auto key = plugin_arg<std::string>(args, "delete", "key", "");
    if (!key) return fail(key.error());
    return change(args, "delete", *key, std::nullopt);
  });
  return p;
}

std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions) { return table("window-state", true); }
std::unique_ptr<Plugin> global_shortcut_plugin() {
  // Derives from TablePlugin instead of using table(), because it also needs a setup() of its own.
  class GlobalShortcutPlugin final : public TablePlugin {
   public:
    GlobalShortcutPlugin() : TablePlugin("global-shortcut", false) {
      on("is_registered", [](App& app, const PluginCall&, const nlohmann::json& args) {
        auto text = plugin_arg<std::string>(args, "is_registered", "shortcut", "");
        if (!text) return fail(text.error());
        // Text that does not parse as a shortcut is an error for the page, not "not registered".
        auto shortcut = parse_shortcut(*text);
        if (!shortcut) return fail(shortcut.error());
        return ok(global_shortcuts(app).is_registered(*shortcut));
      });
    }
    std::expected<void, std::string> setup(App& app) override {
      // The result is dropped; the call is made so that the service is reached during the build,
      // on the main thread.
      global_shortcuts(app);
      return {};
    }
  };
  return std::make_unique<GlobalShortcutPlugin>();
}
std::unique_ptr<Plugin> autostart_plugin() {
  auto p = table("autostart", true);
  // Stays false after an `enable`, because that command changes no state here.
  p->on("is_enabled", [](App&, const PluginCall&, const nlohmann::json&) { return ok(false); });
  // Start at login is set by the application's own setting; the page's requests are only logged.
  for (const char* name : {"enable", "disable"})
    p->on(name, [](App&, const PluginCall& call, const nlohmann::json&) {
      logging::info(kTarget, "autostart {} asked by {}", call.command, call.window_label);
      return ok();
    });
  return p;
}

}  // namespace orvalo::shell
