/*
 * Adds or removes this program's entry in the JSON configuration files of other MCP clients, and
 * reports which clients have it. Connect and disconnect run the same path: locate_and_read parses
 * the file into a document, the entry under mcpServers is edited in memory, and replace_config
 * writes the whole document to a temporary file and renames it over the old one. Numbers whose
 * text would change on the way travel beside the document in RawNumbers, so the two must stay
 * together from parse to write. The state report only reads.
 */
#include "mcp_clients/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/strings.h"

namespace orvalo::mcp_clients {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kClients = {kClaudeDesktop, kGeminiCli};
constexpr const char* kEntryName = "orvalo";
constexpr const char* kServeFlag = "--mcp-serve";
constexpr const char* kExtensionsFile = "extensions-installations.json";

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !core::is_valid_utf8(home)) return std::nullopt;
  return fs::path(home);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The whole file, or the system's reason (a folder at the path fails here, not later).
std::expected<std::string, std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string path_text(const fs::path& path) { return core::lossy_utf8(path.native()); }

bool known_client(std::string_view client) {
  for (auto id : kClients)
    if (id == client) return true;
  return false;
}

// Numbers whose text a double cannot hold exactly (an integer past 64 bits, a long fraction) are
// kept as written: the document holds a marker string in their place, and the writer puts the
// text back where the marker is.
struct RawNumbers {
  std::string marker;              // unique to the document: "\x01orvalo-number:" plus a count
  std::vector<std::string> texts;  // the n-th marker stands for texts[n]
};

// Builds the document from the parser's events, refusing an object that names a key twice
// (which a plain parse would collapse to the last value without a word).
class ConfigBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ConfigBuilder(RawNumbers* raw) : raw_(raw) {}
  nlohmann::json root;
  std::optional<std::string> duplicate;  // the key named twice
  bool failed = false;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t& text) override {
    // The text is kept unless dumping the double gives it back exactly. 1.5 dumps as 1.5 and is
    // stored as a number; 1.50 also dumps as 1.5, and a 23-digit integer dumps in exponent form,
    // so the document gets the marker and an index for these, 0 for the first.
    if (raw_ == nullptr || nlohmann::json(v).dump() == text) return put(v);
    raw_->texts.push_back(text);
    return put(raw_->marker + std::to_string(raw_->texts.size() - 1));
  }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(nlohmann::json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    nlohmann::json* made = place(nlohmann::json::object());
    if (made == nullptr) return false;
    stack_.push_back(made);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // The innermost set holds the keys of the object being read, so {"a":1,"a":2} stops at the
    // second a, while the same key in a nested object is accepted. Returning false ends the parse.
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    nlohmann::json* made = place(nlohmann::json::array());
    if (made == nullptr) return false;
    stack_.push_back(made);
    // An array gets a set as well, though it stays empty, so that stack_ and keys_ have the same
    // depth and are popped together.
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  bool put(nlohmann::json v) { return place(std::move(v)) != nullptr; }
  // Puts a value where the parser stands: as the root, at the end of the open array, or under the
  // last key of the open object. The pointers on stack_ stay valid because only the innermost open
  // container grows, so the elements of its parents do not move.
  nlohmann::json* place(nlohmann::json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }

  RawNumbers* raw_;
  std::vector<nlohmann::json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

std::expected<nlohmann::json, std::string> parse_config(const fs::path& path, const std::string& text, RawNumbers* raw) {
  ConfigBuilder builder(raw);
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  // A duplicate also makes sax_parse return false, so it is tested first; otherwise the user would
  // be told of a syntax error that is not there.
  if (builder.duplicate)
    return std::unexpected(fmt::format(
        "{} names the key \"{}\" twice, so Orvalo will not touch it. Open it and remove one, or add Orvalo by hand.",
        path_text(path), core::lossy_utf8(*builder.duplicate)));
  if (!ok || builder.failed)
    return std::unexpected(fmt::format(
        "{} is not valid JSON, so Orvalo will not touch it. Open it and fix the syntax, or add Orvalo by hand.",
        path_text(path)));
  return std::move(builder.root);
}

// The document of the file at `path` (an empty object for a missing or blank file).
std::expected<nlohmann::json, std::string> read_config(const fs::path& path, RawNumbers* raw) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nlohmann::json::object();
  auto text_read = read_text(path);
  if (!text_read)
    return std::unexpected(fmt::format("Could not read {}: {}", path_text(path), text_read.error()));
  if (only_white_space(*text_read)) return nlohmann::json::object();
  return parse_config(path, *text_read, raw);
}

// The file a configuration path stands for: a symbolic link (a dotfile kept elsewhere, as many
// people keep theirs) is followed to its end, so the rewrite lands in the file it points at and the
// link stays. A chain too long to be real stops at its last readable step.
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    // A path that does not exist is not a link either, so a missing file comes back as itself and
    // a dangling link as the file it names.
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    // A relative target counts from the folder of the link: a link at .gemini/settings.json to
    // ../dots/g.json leads to .gemini/../dots/g.json.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

struct Located {
  fs::path path;
  nlohmann::json config;
  RawNumbers raw;
};

// Steps shared by connect and disconnect: the id, the location and the current document.
std::expected<Located, std::string> locate_and_read(std::string_view client) {
  if (!known_client(client)) return std::unexpected(fmt::format("Unknown client {}", client));
  auto path = client_config_path(client);
  if (!path) return std::unexpected(std::string("No config location for this platform"));
  Located located{*path, {}, {}};
  // Set before the read, because the builder writes the marker into the document as it parses. The
  // process id and an address, used only as a number, make it unlikely that a string of the file's
  // own starts the same way.
  located.raw.marker = fmt::format("\x01orvalo-number-{}-{}:", ::getpid(), reinterpret_cast<std::uintptr_t>(&located));
  auto config = read_config(*path, &located.raw);
  if (!config) return std::unexpected(config.error());
  located.config = std::move(*config);
  return located;
}

// The mode the rewritten file gets: the old file's permission bits, 0600 for a new one.
mode_t mode_to_keep(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0600;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Serialise (the numbers kept as written), write the temporary file beside the file the
// configuration path stands for and rename it into place.
std::expected<std::string, std::string> replace_config(const fs::path& config_path, const nlohmann::json& config,
                                                       const RawNumbers& raw) {
  std::string text;
  try {
    // The text is laid out afresh, with two spaces of indent and the keys of each object sorted,
    // which is how nlohmann::json stores them; dump throws on strings that are not UTF-8.
    text = config.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Could not serialise config: {}", e.what()));
  }
  if (!raw.texts.empty()) {
    // The marker is searched for in the form dump gives it, with its control character escaped and
    // its opening quote in front. If texts[0] is 1.50, the string made of the marker and 0 is
    // replaced, quotes included, by a bare 1.50.
    const std::string dumped = nlohmann::json(raw.marker).dump();
    const std::string open = dumped.substr(0, dumped.size() - 1);  // the marker as JSON text, no closing quote
    for (std::size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
      std::size_t digits = at + open.size(), end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // Without digits and a closing quote right after them this is some other string, and it
      // stays as it is.
      if (end == digits || end >= text.size() || text[end] != '"') {
        at = end;
        continue;
      }
      const std::size_t n = std::stoul(text.substr(digits, end - digits));
      if (n >= raw.texts.size()) {
        at = end;
        continue;
      }
      text.replace(at, end + 1 - at, raw.texts[n]);
      at += raw.texts[n].size();
    }
  }
  const fs::path path = link_target(config_path);
  fs::path temp = path;
  // Both forms add the suffix to the full name: settings.json gives settings.json.orvalo-tmp, and
  // a link's target named conf gives conf.orvalo-tmp. Staying in the same folder keeps the rename
  // within one file system, where it replaces the file in one step.
  temp.replace_extension("json.orvalo-tmp");
  if (path.extension() != ".json") temp = fs::path(path.string() + ".orvalo-tmp");
  // A configuration file the user may not write is left alone: the rename below needs only the
  // folder's permission.
  if (const int refused = core::replace_refusal(path))
    return std::unexpected(fmt::format("Could not update {}: {}", path_text(path), std::strerror(refused)));
  const mode_t mode = mode_to_keep(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", path_text(temp), std::strerror(errno)));
  auto written = write_all(fd, text);
  // The final mode is set only after the content is written; fchmod sets it exactly, while the
  // mode given to open is cut by the umask and has no effect on a leftover temporary file.
  if (written && ::fchmod(fd, mode) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  // The data is flushed before the rename, so that a crash does not leave the configuration's name
  // on a file whose content was never stored.
  if (written && ::fsync(fd) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  // close stands first in the condition so that it runs even after a failure; an earlier error
  // text is kept.
  if (::close(fd) != 0 && written) written = std::unexpected(std::string(std::strerror(errno)));
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Could not write {}: {}", path_text(temp), written.error()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Could not update {}: {}", path_text(path), std::strerror(code)));
  }
  // Answers the path the client uses, not the end of the link.
  return path_text(config_path);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const std::string_view> client_ids() { return kClients; }

std::optional<fs::path> claude_desktop_config_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  // Claude Desktop follows the XDG base directories on Linux.
  fs::path config = *home / ".config";
  // A relative or empty XDG_CONFIG_HOME is ignored. With /data/cfg the result is
  // /data/cfg/Claude/claude_desktop_config.json.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) config = xdg;
  return config / "Claude" / "claude_desktop_config.json";
}

// Each id in kClients needs a branch here; without one, connecting reports no location and the
// state list leaves the client out.
std::optional<fs::path> client_config_path(std::string_view client) {
  if (client == kClaudeDesktop) return claude_desktop_config_path();
  if (client == kGeminiCli) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / ".gemini" / "settings.json";
  }
  return std::nullopt;
}

// For looking only: with no RawNumbers, long numbers are rounded to doubles, so a document from
// here is not fit to be written back.
std::expected<nlohmann::json, std::string> read_client_config(const fs::path& path) {
  return read_config(path, nullptr);
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return exe;
}

// Falls back to the bare name, where connect_mcp_client gives up with an error instead.
std::string mcp_binary_path() {
  auto exe = running_executable();
  return exe ? path_text(*exe) : std::string("orvalo");
}

std::expected<std::string, std::string> connect_mcp_client(std::string_view client) {
  auto located = locate_and_read(client);
  if (!located) return std::unexpected(located.error());
  auto& config = located->config;
  auto exe = running_executable();
  if (!exe) return std::unexpected(fmt::format("Could not locate the Orvalo binary: {}", exe.error()));
  if (!config.is_object()) return std::unexpected(std::string("Config root is not a JSON object"));
  auto servers = config.find("mcpServers");
  if (servers == config.end()) servers = config.emplace("mcpServers", nlohmann::json::object()).first;
  // A value of another type is refused, not replaced. Below, only the entry under our name is set
  // anew, so other servers stay and connecting again just updates the path.
  if (!servers->is_object()) return std::unexpected(std::string("mcpServers is not a JSON object"));
  (*servers)[kEntryName] = {{"args", nlohmann::json::array({kServeFlag})}, {"command", path_text(*exe)}};

  // This is the folder of the link's end, where replace_config puts its temporary file, so it has
  // to exist before that call.
  const fs::path folder = link_target(located->path).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Could not create {}: {}", path_text(folder), ec.message()));
  return replace_config(located->path, config, located->raw);
}

std::expected<std::string, std::string> disconnect_mcp_client(std::string_view client) {
  auto located = locate_and_read(client);
  if (!located) return std::unexpected(located.error());
  auto& config = located->config;
  if (config.is_object()) {
    // Erasing a key that is absent does nothing, so a second disconnect yields the same document.
    if (auto servers = config.find("mcpServers"); servers != config.end() && servers->is_object())
      servers->erase(kEntryName);
  }
  return replace_config(located->path, config, located->raw);
}

// Trouble opening or parsing the file, or a value of an unexpected type, counts as no match. One
// entry is enough, and either its name or its homepage can match.
bool extension_installed_in(const fs::path& folder, std::string_view product_host) {
  std::ifstream in(folder / kExtensionsFile, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  auto root = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return false;
  auto extensions = root.find("extensions");
  if (extensions == root.end() || !extensions->is_object()) return false;
  for (const auto& [key, value] : extensions->items()) {
    if (!value.is_object()) continue;
    auto manifest = value.find("manifest");
    if (manifest == value.end() || !manifest->is_object()) continue;
    if (auto name = manifest->find("name");
        name != manifest->end() && name->is_string() && ascii_equal_ignoring_case(name->get_ref<const std::string&>(), kEntryName))
      return true;
    // An empty host is ruled out because find would report a match for it in every homepage.
    if (auto homepage = manifest->find("homepage"); !product_host.empty() && homepage != manifest->end() &&
                                                    homepage->is_string() &&
                                                    homepage->get_ref<const std::string&>().find(product_host) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<McpClientState> get_mcp_client_states(std::string_view product_host) {
  std::vector<McpClientState> states;
  for (auto id : kClients) {
    auto path = client_config_path(id);
    // A client without a path is left out, so the result can be shorter than client_ids.
    if (!path) continue;
    McpClientState state;
    state.id = std::string(id);
    struct stat st {};
    // Installed means that the configuration folder exists; the file itself may still be missing.
    state.installed = ::stat(path->parent_path().c_str(), &st) == 0;
    // A file that cannot be read or parsed is shown as not connected; its error is not passed on.
    auto config = read_client_config(*path).value_or(nlohmann::json::object());
    if (config.is_object()) {
      auto servers = config.find("mcpServers");
      // Only the presence of the entry counts; its command may name another executable.
      state.connected = servers != config.end() && servers->is_object() && servers->contains(kEntryName);
    }
    if (id == kClaudeDesktop) state.extension_installed = extension_installed_in(path->parent_path(), product_host);
    state.config_path = path_text(*path);
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace orvalo::mcp_clients
