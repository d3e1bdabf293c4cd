/*
 * Turns a path or link from an agent into a meeting: add_recording reads the parameters, insists
 * on one source and hands a file path to the main window. For a link, download_recording follows
 * redirects itself, and each address passes check_download_link and resolve_public_addresses
 * before it is requested. The body streams into a PendingFile, whose destructor deletes the folder
 * unless the download finished. A finished file is registered as a temporary path, and
 * add_recording releases it again if the window answers with an error.
 */
#include "agent_actions/add_recording.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "agent_actions/download_link.h"
#include "agent_bridge/downloads.h"
#include "agent_bridge/round_trip.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/unicode.h"
#include "managers/meeting/temp_paths.h"
#include "network/address_class.h"

namespace orvalo::agent_actions {
namespace {

namespace fs = std::filesystem;
namespace http = core::http;
using agent_bridge::Reply;

constexpr std::string_view kUserAgent = "Orvalo/" ORVALO_VERSION;
constexpr std::string_view kPrivateAddressText = "the name points at a private or local address";

ActionError bad_params() { return {"bad_params", "The request's parameters could not be read."}; }
ActionError save_failed() { return {"download_failed", "Orvalo could not save the download."}; }
ActionError too_large() {
  return {"too_large", "That file is larger than 2 GB. Give Orvalo a shorter recording, or the audio on its own."};
}
ActionError failed_because(std::string_view reason) {
  return {"download_failed", "Orvalo could not download that link (" + std::string(reason) + ")."};
}
Reply to_reply(const ActionError& e) { return Reply::error(e.code, e.message); }

// The order of the tests decides the wording: an error that counts as both a timeout and a connect
// failure reads "it timed out".
std::string send_failure_reason(const http::Error& e) {
  if (e.is_timeout()) return "it timed out";
  if (e.is_connect()) return "could not connect";
  if (e.kind == http::ErrorKind::Redirect) return "too many redirects";
  return "network error";
}

// Changes only A to Z, whatever the locale; bytes of multi-byte characters pass through untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Returns IPv4 and IPv6 addresses in the system's order, without repeats. Asking for one socket
// type keeps getaddrinfo from listing an address once per type.
std::expected<std::vector<ResolvedAddress>, std::string> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  // Frees the list however the function ends. It is created after the error check because a failed
  // lookup leaves no list to free.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<ResolvedAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    ResolvedAddress r;
    r.family = a->ai_family;
    if (a->ai_family == AF_INET) std::memcpy(r.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    else if (a->ai_family == AF_INET6) std::memcpy(r.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    else continue;
    bool seen = false;
    // Comparing all 16 bytes works for IPv4 too: only the first 4 are filled and the rest stay
    // zero.
    for (const auto& o : out) seen = seen || (o.family == r.family && o.bytes == r.bytes);
    if (!seen) out.push_back(r);
  }
  return out;
}

// Only the configured names are lower-cased here, so `host` has to arrive in lower case to match.
bool is_loopback_test_host(const std::string& host, const DownloadDeps& deps) {
  for (const auto& h : deps.loopback_hosts)
    if (ascii_lower(h) == host) return true;
  return false;
}

// A listed test host gains loopback addresses and nothing more; its other non-public addresses are
// still refused. The rule is applied to lookup results and again to the connection target.
bool may_connect(int family, const std::array<std::uint8_t, 16>& bytes, bool loopback_allowed) {
  if (is_public_address(family, bytes)) return true;
  return loopback_allowed && network::classify_address(family, bytes) == network::AddressClass::Loopback;
}

// A Location value resolved against the address it came from; nullopt when it cannot be.
std::optional<std::string> resolve_location(const network::Url& base, const std::optional<std::string>& location) {
  if (!location) return base.serialize();
  std::string_view loc = core::unicode_trim(*location);
  if (auto absolute = network::parse_url(loc)) return absolute->serialize();
  if (loc.find("://") != std::string_view::npos) return std::string(loc);  // another scheme: the check refuses it
  // The base is rebuilt from its parts, with the port only when the address names one. From the
  // path "/x/y.mp3", the value "z.mp3" gives "/x/z.mp3" (everything up to the last slash is kept),
  // "?k=2" gives "/x/y.mp3?k=2" and "/z.mp3" replaces the whole path.
  std::string origin = base.scheme + "://" + base.host;
  if (base.port) origin += ":" + std::to_string(*base.port);
  std::string joined;
  if (loc.starts_with("//")) joined = base.scheme + ":" + std::string(loc);
  else if (loc.starts_with("/")) joined = origin + std::string(loc);
  else if (loc.starts_with("?")) joined = origin + base.path + std::string(loc);
  else if (loc.starts_with("#")) joined = origin + base.path + (base.query ? "?" + *base.query : "") + std::string(loc);
  else joined = origin + base.path.substr(0, base.path.rfind('/') + 1) + std::string(loc);
  auto parsed = network::parse_url(joined);
  if (!parsed) return std::nullopt;
  return parsed->serialize();
}

// write may take only part of the bytes, so the loop goes on with the remainder. An interrupted
// call is repeated; a result of zero counts as a failure, which keeps the loop from spinning
// without progress.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file being written: its folder goes with it unless the download completes.
struct PendingFile {
  fs::path folder;
  fs::path path;
  int fd = -1;
  std::uint64_t total = 0;
  // Set once the file has been closed without error; until then each early return from
  // download_recording deletes the folder.
  bool kept = false;

  // Closes the descriptor before removing the folder. An empty `folder` means nothing was created,
  // so nothing is removed.
  ~PendingFile() {
    if (fd >= 0) ::close(fd);
    if (!folder.empty() && !kept) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }
};

std::string list_media_types() {
  std::string out;
  for (auto ext : kMediaExtensions) {
    if (!out.empty()) out += ", ";
    out += ext;
  }
  return out;
}

// The first `n` characters (Unicode scalar values) of valid UTF-8 `text`.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  // The lead byte gives each character's length: for "aé" and n = 2 the position moves by 1 and
  // then 2, so 3 bytes are kept and "é" is not split.
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  }
  // The last step can pass the end if the text stops inside a character, hence the clamp.
  return text.substr(0, std::min(at, text.size()));
}

// Text of white space alone counts as absent, so a blank path beside a real url still leaves
// exactly one source.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t(core::unicode_trim(*value));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// The buffer has room for the longest IPv6 text and starts zeroed, so a failed conversion yields
// an empty string.
std::string ResolvedAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes.data(), buf, sizeof buf);
  return buf;
}

std::expected<AddRecordingParams, ActionError> read_add_recording_params(const nlohmann::json& params) {
  // False means the wrong type. Null succeeds and leaves the field unset, the same result as a
  // missing key.
  auto text_or_null = [](const nlohmann::json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  AddRecordingParams p;
  if (params.is_object()) {
    for (auto [key, field] : {std::pair{"path", &p.path}, std::pair{"url", &p.url}, std::pair{"title", &p.title}}) {
      auto it = params.find(key);
      if (it != params.end() && !text_or_null(*it, *field)) return std::unexpected(bad_params());
    }
    return p;
  }
  if (params.is_array() && params.size() == 3) {
    if (!text_or_null(params[0], p.path) || !text_or_null(params[1], p.url) || !text_or_null(params[2], p.title))
      return std::unexpected(bad_params());
    return p;
  }
  return std::unexpected(bad_params());
}

std::expected<std::vector<ResolvedAddress>, ResolveFailure> resolve_public_addresses(const std::string& host,
                                                                                       const DownloadDeps& deps) {
  auto found = deps.resolve ? deps.resolve(host) : system_resolve(host);
  if (!found) return std::unexpected(ResolveFailure{false, found.error()});
  const bool loopback_allowed = is_loopback_test_host(ascii_lower(host), deps);
  std::vector<ResolvedAddress> kept;
  // Filters instead of rejecting the whole host: with one public and one private address, the
  // public one is kept and the download can go on.
  for (const auto& a : *found)
    if (may_connect(a.family, a.bytes, loopback_allowed)) kept.push_back(a);
  if (kept.empty()) return std::unexpected(ResolveFailure{true, std::string(kPrivateAddressText)});
  return kept;
}

// Called before a new download folder is made, so leftovers are cleared without a timer. If the
// area is missing or cannot be read, the loop simply ends.
void sweep_agent_downloads(const fs::path& area, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!entry.filename().string().starts_with("dl-")) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link named "dl-x" is not taken for a folder
    // and what it points to is left alone.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // An entry dated in the future, as after a clock change, is kept, and so is one exactly 24
    // hours old.
    if (modified > now || now - modified <= std::chrono::hours(24)) continue;
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

std::expected<fs::path, ActionError> download_recording(const std::string& url, const std::optional<std::string>& title,
                                                        const DownloadDeps& deps) {
  auto checked = check_download_link(url);
  if (!checked) return std::unexpected(refusal_error(checked.error()));
  std::unique_ptr<http::Client> own_client;
  http::Client* client = deps.client;
  if (client == nullptr) {
    own_client = std::make_unique<http::Client>();
    client = own_client.get();
  }
  // One deadline covers all redirects together. The steady clock keeps it unaffected by changes to
  // the system time.
  const auto deadline = std::chrono::steady_clock::now() + deps.limit;
  const ActionError overtime{"download_failed", "The download took longer than 30 minutes and was stopped."};
  std::vector<std::string> chain;
  network::Url current = *checked;

  // One pass per address. The status, headers, refusal and file are declared inside the loop, so
  // nothing from a redirect's answer carries over to the next request.
  for (;;) {
    chain.push_back(current.serialize());
    auto addresses = resolve_public_addresses(current.host, deps);
    if (!addresses) {
      if (addresses.error().private_address) return std::unexpected(refusal_error(LinkRefusal::LocalAddress));
      return std::unexpected(failed_because("could not connect"));
    }
    // Measured after the lookup, which uses up part of the limit as well.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(overtime);

    http::Request request;
    request.url = current.serialize();
    request.headers = {{"User-Agent", std::string(kUserAgent)}};
    // With 5 seconds left, connecting gets 5 rather than the usual 15.
    request.connect_timeout = std::min(deps.connect_limit, left);
    request.timeout = left;
    request.ca_file = deps.ca_file;
    const std::string port = std::to_string(current.port.value_or(443));
    // Builds "host:port:address,address" with IPv6 addresses in brackets, since their own colons
    // would blur the separators. This gives the client the addresses that were just checked.
    std::string entry = current.host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      const auto& a = (*addresses)[i];
      if (i) entry += ",";
      entry += a.family == AF_INET6 ? "[" + a.text() + "]" : a.text();
    }
    request.resolve = {entry};
    const bool loopback_allowed = is_loopback_test_host(current.host, deps);
    // Judges the address actually being connected to, with the same rule the lookup results went
    // through.
    request.allow_connect = [loopback_allowed](const http::ConnectTarget& target) {
      return may_connect(target.family, target.address, loopback_allowed);
    };

    long status = 0;
    std::vector<http::Header> head;
    std::optional<ActionError> refused;  // a decision taken while the answer arrived
    std::optional<PendingFile> file;
    // Decides from the headers whether a body is wanted. Returning false ends the transfer; for a
    // 2xx answer `refused` is set first, so the caller gets the specific error.
    request.on_head = [&](long code, const std::vector<http::Header>& headers) {
      status = code;
      head = headers;
      if (code < 200 || code > 299) return false;  // redirects and refusals: the head is all we need
      std::optional<std::string> type;
      std::optional<std::uint64_t> length;
      for (const auto& h : headers) {
        if (!type && ascii_lower(h.name) == "content-type") type = h.value;
        if (!length && ascii_lower(h.name) == "content-length") length = http::numeric_header_value(h.value);
      }
      auto ext = media_extension_for(current, type);
      if (!ext) {
        refused = ActionError{"not_media",
                              "That link opens a web page or another kind of file, not audio or video. Give Orvalo a "
                              "direct link to the audio or video file, or the file itself."};
        return false;
      }
      // Turns down a declared oversize before anything is created on disk. The header may be
      // missing, so on_body counts the bytes too.
      if (length && *length > deps.max_bytes) {
        refused = too_large();
        return false;
      }
      sweep_agent_downloads(agent_bridge::agent_downloads_dir());
      auto folder = agent_bridge::make_agent_download_folder();
      if (!folder) {
        refused = save_failed();
        return false;
      }
      file.emplace();
      file->folder = *folder;
      // The name comes from the title and the link first given, while the extension comes from the
      // address that answered and its content type.
      file->path = *folder / (download_file_stem(title, url) + "." + *ext);
      // O_EXCL insists on creating a new file, O_NOFOLLOW refuses a symbolic link in its place,
      // and mode 0600 limits it to this user.
      file->fd = ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (file->fd < 0) {
        refused = save_failed();
        return false;
      }
      return true;
    };
    request.on_body = [&](std::string_view chunk) {
      if (!file) return false;
      // Counted before writing, so the chunk that crosses the limit never reaches the disk. A
      // total equal to max_bytes still passes.
      file->total += chunk.size();
      if (file->total > deps.max_bytes) {
        refused = too_large();
        return false;
      }
      if (!write_all(file->fd, chunk)) {
        refused = ActionError{"download_failed", "Orvalo could not save the download (is the disk full?)."};
        return false;
      }
      return true;
    };
    request.buffer_error_bodies = false;

    auto response = client->send(request);
    // Tested before `response`, because a callback that stopped the transfer can also show up as a
    // send error, which would hide the real reason.
    if (refused) return std::unexpected(*refused);
    if (!response) {
      // Separates the overall limit from a shorter one: a connect timeout with time still left is
      // reported as "it timed out".
      const bool over = response.error().is_timeout() && std::chrono::steady_clock::now() >= deadline;
      if (over) return std::unexpected(overtime);
      const std::string reason = send_failure_reason(response.error());
      if (file) return std::unexpected(ActionError{"download_failed", "The download stopped partway (" + reason + ")."});
      // A head that was turned down on purpose (a redirect or a refusal) ends the transfer too.
      if (response.error().kind != http::ErrorKind::Aborted || status == 0) return std::unexpected(failed_because(reason));
    }
    if (status >= 300 && status <= 399) {
      std::optional<std::string> location;
      for (const auto& h : head)
        if (!location && ascii_lower(h.name) == "location" && http::usable_header_value(h.value)) location = h.value;
      if (!location) return std::unexpected(refusal_error(LinkRefusal::BadUrl));
      auto next = resolve_location(current, location);
      if (!next) return std::unexpected(refusal_error(LinkRefusal::BadUrl));
      // `chain` already holds the address that just answered. With a maximum of 5, four redirects
      // are followed and a redirect from the fifth address fails.
      if (chain.size() >= kMaxRedirectChain) return std::unexpected(failed_because("too many redirects"));
      // A redirect target must meet the same rules as the original link; its host is then looked
      // up and checked at the top of the loop.
      auto accepted = check_download_link(*next);
      if (!accepted) return std::unexpected(refusal_error(accepted.error()));
      current = *accepted;
      continue;
    }
    if (status < 200 || status > 299)
      return std::unexpected(
          ActionError{"download_failed", "That link answered " + http::status_text(status) + " instead of a file."});
    if (!file) return std::unexpected(failed_because("network error"));
    if (file->total == 0) return std::unexpected(ActionError{"upload_empty", "That link returned an empty file."});
    const int fd = file->fd;
    // Hands the descriptor over before closing, so the destructor cannot close the same number a
    // second time.
    file->fd = -1;
    // Closing can report a write error that surfaced late, so the file is not kept until it
    // succeeds. On failure the destructor still removes the folder.
    if (::close(fd) != 0)
      return std::unexpected(ActionError{"download_failed", "Orvalo could not save the download (is the disk full?)."});
    // Has to come before the return, or the destructor would delete the file whose path is being
    // handed back.
    file->kept = true;
    managers::meeting::register_temp_path(file->path);
    return file->path;
  }
}

Reply add_recording(const nlohmann::json& params, const AddRecordingDeps& deps) {
  auto read = read_add_recording_params(params);
  if (!read) return to_reply(read.error());
  std::optional<std::string> title = trimmed_or_none(read->title);
  // Cut once here, so the download's file name and the title sent to the window both start from
  // the same text.
  if (title) title = first_chars(*title, 200);
  const auto path = trimmed_or_none(read->path);
  const auto url = trimmed_or_none(read->url);
  // Equal means both or neither: true == true and false == false are each refused, leaving exactly
  // one source below.
  if (path.has_value() == url.has_value())
    return Reply::error("bad_params",
                        "Give exactly one of path (a file on this computer) or url (a direct link to an audio or video "
                        "file).");
  fs::path file;
  bool downloaded = false;
  if (path) {
    // A relative path would be resolved against this process's working directory, which the agent
    // does not choose.
    if (!path->starts_with("/"))
      return Reply::error("bad_params",
                          "path must be the file's full path on this computer (for example "
                          "/Users/name/Movies/talk.mp4).");
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path->c_str(), &st) != 0) return Reply::error("upload_not_found", "There is no file at that path.");
    if (!S_ISREG(st.st_mode)) return Reply::error("upload_not_found", "That path is a folder, not a file.");
    if (!local_media_extension(*path))
      return Reply::error("upload_unsupported_type", "Orvalo can transcribe these file types: " + list_media_types() +
                                                         ". Convert the file to one of them first.");
    file = *path;
  } else {
    auto saved = download_recording(*url, title, deps.download);
    if (!saved) return to_reply(saved.error());
    file = *saved;
    downloaded = true;
  }

  nlohmann::json handoff = nlohmann::json::object();
  handoff["path"] = file.string();
  handoff["title"] = title ? nlohmann::json(*title) : nlohmann::json(nullptr);
  // Stands as the answer when there is no bus; otherwise the window's reply replaces it.
  Reply answer = Reply::error("app_not_ready", "Orvalo's window isn't ready yet. Try again in a moment.");
  if (deps.bus != nullptr) {
    agent_bridge::RoundTripOptions options;
    options.wait = deps.window_wait;
    answer = agent_bridge::ask_main_window(*deps.bus, "add_recording", handoff, options);
  }
  if (!answer.ok) {
    // Only a downloaded file is released. A file given by path belongs to the user and was never
    // registered here.
    if (downloaded) managers::meeting::release_temp_path(file);
    return answer;
  }
  std::string id;
  if (answer.result.is_object())
    if (auto it = answer.result.find("meeting_id"); it != answer.result.end() && it->is_string()) id = it->get<std::string>();
  nlohmann::json result = nlohmann::json::object();
  result["meeting_id"] = id;
  result["next"] = "Orvalo is transcribing it now. Call get_meeting with id \"" + id +
                   "\" every 20 to 30 seconds until status is \"ready\", then read every page (keep passing "
                   "next_cursor until transcript_page.complete is true). A long recording can take several minutes. "
                   "If get_meeting says there is no meeting with that id, Orvalo could not read the file.";
  result["status"] = "processing";
  return Reply::success(std::move(result));
}

}  // namespace orvalo::agent_actions
