// Downloads: size probe, single stream or eight parallel ranges, length check, placement and the
// extraction of folder models. See manager.h for the contract.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <thread>

#include "core/expected.h"
#include "core/files.h"
#include "core/http.h"
#include "core/sha256.h"
#include "logging/log.h"
#include "managers/model/archive.h"
#include "managers/model/manager.h"

namespace orvalo::managers::model {
namespace fs = std::filesystem;
namespace http = core::http;
using namespace std::chrono_literals;

namespace {

// Shared by the size probe, the single stream and each range. Pauses between attempts are 1 <<
// attempt seconds, so 1 s and then 2 s, with none after the last. Several log and error texts in
// single_stream and parallel spell out "3" and have to change along with this value.
constexpr int kAttempts = 3;

// Used for log and error texts only; no decision rests on the phrase, so a status without a case
// here costs nothing but readability.
std::string reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// For example 404 gives "404 Not Found" and 418 gives "418 <unknown status code>".
std::string status_text(long status) { return std::to_string(status) + " " + reason_phrase(status); }

// A file written piece by piece (created 0666 before the process mask, truncated).
class OutFile {
 public:
  static std::expected<OutFile, std::string> create(const fs::path& path) {
    // O_TRUNC makes each attempt start from an empty file, and O_CLOEXEC keeps the descriptor out
    // of any program this process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return OutFile(fd);
  }
  // The same, with room for `size` bytes reserved at once (a full disk fails here, not half-way);
  // where the file system cannot reserve, the file is only given its length.
  static std::expected<OutFile, std::string> create_sized(const fs::path& path, std::uint64_t size) {
    // From here on `file` owns the descriptor, so the error return below closes it through the
    // destructor.
    auto file = ORVALO_TRY(create(path));
    const auto length = static_cast<off_t>(size);
    // posix_fallocate returns the error number instead of setting errno, which is why `rc` is
    // examined here and why the ftruncate fallback copies errno into it.
    int rc = ::posix_fallocate(file.fd_, 0, length);
    if (rc == EOPNOTSUPP || rc == ENOSYS || rc == EINVAL) rc = ::ftruncate(file.fd_, length) == 0 ? 0 : errno;
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return file;
  }
  // Leaves -1 in the source, so its destructor closes nothing. Declaring this constructor also
  // rules out copies, which keeps one owner per descriptor while the object travels through
  // std::expected and std::optional.
  OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~OutFile() { close(); }
  // Writes `data` at `offset`, leaving the file position alone (safe from several threads).
  std::expected<void, std::string> write_all_at(std::uint64_t offset, std::string_view data) const {
    while (!data.empty()) {
      // pwrite may take only part of the data. The loop then drops what was written and moves the
      // offset by the same amount: 100 bytes at offset 500 with 60 taken continues with 40 bytes
      // at 560.
      const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      data.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  // Appends at the file position, which each write advances. It suits the single stream, where one
  // caller delivers the pieces in order.
  std::expected<void, std::string> write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  // May be called more than once: the first call sets the descriptor to -1, and the destructor
  // then finds nothing to close.
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  explicit OutFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A path that does not exist is not an error for fs::remove, so callers use this without checking
// first. Other failures are dropped, and a folder that still has entries stays.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

nlohmann::json progress(const std::string& id, std::uint64_t downloaded, std::uint64_t total) {
  nlohmann::ordered_json p;
  p["model_id"] = id;
  p["downloaded"] = downloaded;
  p["total"] = total;
  // The guard avoids dividing by zero. With 25 of 200 bytes the value is 12.5.
  p["percentage"] = total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  return nlohmann::json::parse(p.dump());
}

// How one request attempt ended before its body.
enum class Outcome { Head, ClientError, TimedOut };

// What an attempt's head told, shared by the probe, the stream and the chunks.
struct AttemptState {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Set by on_head and read by on_progress: while it is false the head timer runs, and once it is
  // true only `stop` can end the transfer from the progress callback.
  bool head_seen = false;
  // Tells a stop by the head timer apart from other failed sends, so that the callers can log it
  // as a timeout.
  bool timed_out = false;
  bool accepted = false;  // the head was taken: its body is wanted
  long status = 0;
  std::vector<http::Header> headers;
};

// Adds the head timer and the head capture to `req`; `accept` decides whether the body is wanted.
// Once an accepted body is under way, `stop` is asked at every progress tick (at least once a
// second), so a cancellation ends a body that trickles or stalls without waiting for its next byte.
void instrument(http::Request& req, AttemptState& st, std::chrono::milliseconds head_timeout,
                std::function<bool(long, const std::vector<http::Header>&)> accept,
                std::function<bool()> stop = nullptr) {
  // Both callbacks hold `st` by reference, so it has to outlive the send. The callers declare a
  // fresh one for each attempt, which also restarts the timer.
  req.on_progress = [&st, head_timeout, stop = std::move(stop)](std::uint64_t, std::uint64_t) {
    if (!st.head_seen && std::chrono::steady_clock::now() - st.started >= head_timeout) {
      st.timed_out = true;
      return false;
    }
    // An answer that was refused is left out here, because its end is already decided by on_head
    // returning false.
    if (st.head_seen && st.accepted && stop && stop()) return false;
    return true;
  };
  req.on_head = [&st, accept = std::move(accept)](long status, const std::vector<http::Header>& headers) {
    st.head_seen = true;
    st.status = status;
    st.headers = headers;
    // Without an `accept` function the head is taken whatever its status; the probe relies on this
    // and judges the status itself afterwards.
    st.accepted = accept ? accept(status, headers) : true;
    return st.accepted;
  };
}

std::optional<std::string> header_of(const std::vector<http::Header>& headers, std::string_view name) {
  // Wraps the captured headers in a Response to reuse its lookup, so names are matched here just
  // as they are for a finished response.
  http::Response r;
  r.headers = headers;
  return r.header(name);
}

// "bytes a-b/total" naming exactly the range asked for.
bool content_range_matches(const std::optional<std::string>& value, std::uint64_t first, std::uint64_t last) {
  if (!value) return false;
  // For 125 to 249 the prefix is "bytes 125-249/". The closing slash stops 249 from matching 2490,
  // and the size test below asks for something after the slash. The total itself is not compared.
  const std::string expected = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
  return value->starts_with(expected) && value->size() > expected.size();
}

// The last segment of a download address ("…/orvalo/models/ggml-small.bin" gives "ggml-small.bin").
std::string download_file_name(std::string_view url) {
  // The query and fragment go first, since they may hold a slash of their own: "/a/m.bin?x=b/c"
  // has to give "m.bin", not "c".
  if (const auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The SHA-256 of a whole file, read in 1 MiB blocks, as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> file_sha256(const fs::path& path) {
  auto fd = core::open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  core::Sha256 digest;
  // The block lives on the heap and is reused for each read, so memory use stays the same however
  // large the model is.
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t n = ::read(*fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before the descriptor is closed, because close may change errno.
      const std::string error = std::strerror(errno);
      ::close(*fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(*fd);
  std::string hex = digest.hex();
  // An empty digest is turned into an error here, so that the caller does not take it for a
  // checksum that differs and delete the file.
  if (hex.empty()) return std::unexpected(std::string("SHA-256 unavailable"));
  return hex;
}

}  // namespace

// Splits bytes 0 to total - 1 into inclusive ranges that touch without overlapping; parallel
// depends on that when its threads write to one file. `total` must be at least kChunkCount, so
// that no range is empty.
std::vector<ChunkRange> chunk_plan(std::uint64_t total) {
  const std::uint64_t c = total / kChunkCount;
  std::vector<ChunkRange> plan;
  for (int i = 0; i < kChunkCount; ++i) {
    const std::uint64_t first = static_cast<std::uint64_t>(i) * c;
    // The last range also takes the remainder. With eight chunks and 1003 bytes, c is 125: the
    // first range is 0-124, the seventh 750-874, and the last 875-1002, which is 128 bytes.
    const std::uint64_t last = i == kChunkCount - 1 ? total - 1 : first + c - 1;
    plan.push_back({first, last});
  }
  return plan;
}

// Returns 0 for anything that is not a plain decimal number, and probe_size treats 0 as an unknown
// size. A single leading plus is accepted, so "+5" gives 5, while "5 " and "-5" give 0.
std::uint64_t parse_content_length(std::string_view value) {
  for (unsigned char ch : value) {
    if (!(ch == '\t' || (ch >= 0x20 && ch <= 0x7e))) return 0;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // Tests for overflow before multiplying. 18446744073709551615 still passes, as its last digit
    // 5 meets the bound exactly; with a last digit of 6 the bound is one lower and the result is
    // 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// The working state of one download_model call, handed by reference through the probe, the
// transfer and the placement. It lives on that call's stack, so threads that use it must be joined
// before the call returns.
struct ModelManager::Download {
  ModelInfo info;
  std::string url;
  fs::path model_path;
  fs::path partial_path;
  fs::path extracting_path;
  // The same flag object is also stored in cancel_flags_ under the model id. Setting it there is
  // seen by the body callbacks here.
  CancelFlag flag;
  std::uint64_t total = 0;
  // Bytes the ranges brought, when they were written in place (the file's length is then T
  // whatever arrived); none for a single stream, whose file's length is what arrived.
  std::optional<std::uint64_t> received;
  // Not owned: it points either at the sleeper from the tuning or at one that download_model keeps
  // alive for the whole run.
  core::Sleeper* sleeper = nullptr;
  std::unique_ptr<http::Client> transfer;  // built anew for every download
};

// Looks up the entry, claims the id, runs the transfer and releases the claim. The locks are taken
// one at a time in short scopes and none is held across run_download, so other calls on the
// manager are not blocked while bytes arrive.
std::expected<void, std::string> ModelManager::download_model(const std::string& model_id) {
  Download d;
  {
    std::lock_guard lock(models_mutex_);
    auto it = available_models_.find(model_id);
    if (it == available_models_.end()) return std::unexpected("Model not found: " + model_id);
    // The entry is copied, so the rest of the call can read it without the lock even if the
    // catalogue changes.
    d.info = it->second;
  }
  if (!d.info.url) return std::unexpected("No download URL for model");
  d.url = *d.info.url;
  d.model_path = models_dir_ / d.info.filename;
  d.partial_path = models_dir_ / (d.info.filename + ".partial");
  d.extracting_path = models_dir_ / (d.info.filename + ".extracting");

  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present. The folder test below follows the link instead, so a link to a folder passes for a
  // folder model and a dangling one is removed.
  const auto st = fs::symlink_status(d.model_path, ec);
  if (fs::exists(st)) {
    if (!d.info.is_directory || fs::is_directory(fs::status(d.model_path, ec))) {
      // The model is already in place, so a leftover partial file has no further use. The call
      // succeeds without a transfer and without a completion event.
      remove_quietly(d.partial_path);
      update_download_status();
      return {};
    }
    // A folder model needs a folder; a stray file in its place would pass for the model.
    logging::warn(kLogTarget, "Removing stray file in place of model folder: {}", d.model_path.string());
    remove_quietly(d.model_path);
  }

  logging::info(kLogTarget, "Starting download of model {} from {}", model_id, d.url);
  {
    std::lock_guard lock(models_mutex_);
    auto& entry = available_models_.at(model_id);
    // The check and the insert happen under one lock, so of two calls for the same id that arrive
    // together only one goes on.
    if (active_downloads_.contains(model_id)) {
      return std::unexpected("Model " + model_id + " is already being downloaded");
    }
    active_downloads_.insert(model_id);
    entry.is_downloading = true;
  }
  d.flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(*cancel_mutex_);
    (*cancel_flags_)[model_id] = d.flag;
  }
  // Declared outside the branch so that the raw pointer in `d` stays valid until this function
  // returns.
  std::shared_ptr<core::Sleeper> own_sleeper;
  if (tuning_.retry_sleeper) {
    d.sleeper = tuning_.retry_sleeper.get();
  } else {
    own_sleeper = std::make_shared<core::RealSleeper>();
    d.sleeper = own_sleeper.get();
  }

  // The result is kept instead of returned at once, because the steps below must run after
  // success, failure and cancellation alike.
  auto result = run_download(d);
  // Whatever the outcome, the model is no longer downloading or extracting, and its flag goes.
  {
    std::lock_guard lock(*cancel_mutex_);
    // The flag is compared as well as the id, so this call removes its own entry and not one that
    // has since been put in its place.
    if (auto it = cancel_flags_->find(model_id); it != cancel_flags_->end() && it->second == d.flag) {
      cancel_flags_->erase(it);
    }
  }
  {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->erase(model_id);
  }
  {
    std::lock_guard lock(models_mutex_);
    active_downloads_.erase(model_id);
    if (auto it = available_models_.find(model_id); it != available_models_.end()) it->second.is_downloading = false;
  }
  return result;
}

// Runs the steps in a fixed order: size, transfer, length, checksum, placement, state and event. A
// file therefore reaches the model path only after it has passed the checks. Cancellation also
// returns success, but without a completion event and with is_downloaded unchanged.
std::expected<void, std::string> ModelManager::run_download(Download& d) {
  const std::string& id = d.info.id;
  const std::string file = download_file_name(d.url);
  // Digests are looked up by the file name in the address, not by model id.
  const auto digest = file_digests_.find(file);
  const bool checked = digest != file_digests_.end();
  const std::string mismatch = file + ": checksum mismatch";
  auto total = ORVALO_TRY(probe_size(d));
  d.total = total;
  // Comparing sizes first spares a whole transfer whose checksum could not match.
  if (checked && d.total != digest->second.size) {
    // Not the file the digest is for: nothing is fetched.
    logging::warn(kLogTarget, "Model {}: the server announced {} bytes for {}, {} are configured", id, d.total, file,
                  digest->second.size);
    return std::unexpected(mismatch);
  }

  d.transfer = std::make_unique<http::Client>();
  remove_quietly(d.partial_path);  // an interrupted download is never resumed

  bool completed = false;
  // A size equal to the threshold already goes to the parallel path.
  if (d.total < tuning_.parallel_threshold) {
    logging::info(kLogTarget, "Using single-stream download for model {} ({} bytes)", id, d.total);
    auto done = ORVALO_TRY(single_stream(d));
    completed = done;
  } else {
    logging::info(kLogTarget, "Using parallel download ({} chunks) for model {} ({} bytes)", kChunkCount, id, d.total);
    auto done = ORVALO_TRY(parallel(d));
    completed = done;
  }
  if (!completed) {
    logging::info(kLogTarget, "Download cancelled for: {}", id);
    return {};
  }

  // Progress events are spaced by time, so the last one may fall short of the total; this one
  // brings listeners to 100 percent. It precedes the checks below, so it does not mean that the
  // model is usable.
  emit(kDownloadProgress, progress(id, d.total, d.total));
  std::error_code ec;
  // `ec` stays clear when the count from the ranges is used, so the test below concerns file_size
  // alone.
  const auto length = d.received ? *d.received : fs::file_size(d.partial_path, ec);
  if (ec) return std::unexpected(ec.message());
  if (length != d.total) {
    remove_quietly(d.partial_path);
    return std::unexpected(fmt::format("Download incomplete: expected {} bytes, got {} bytes", d.total, length));
  }
  if (checked) {
    auto sha = file_sha256(d.partial_path);
    if (!sha) return std::unexpected(sha.error());
    if (*sha != digest->second.sha256) {
      remove_quietly(d.partial_path);
      logging::warn(kLogTarget, "Model {}: {} did not match its configured checksum; deleted", id, file);
      return std::unexpected(mismatch);
    }
    logging::info(kLogTarget, "Model {}: {} matches its configured checksum", id, file);
  } else {
    logging::warn(kLogTarget, "Model {}: no checksum is configured for {}; checked by its length only", id, file);
  }

  ORVALO_TRY_VOID(place(d));

  {
    // The flags change after the file is in place and before the event goes out, so a listener
    // that reacts by reading the catalogue finds the model downloaded.
    std::lock_guard lock(models_mutex_);
    if (auto it = available_models_.find(id); it != available_models_.end()) {
      it->second.is_downloaded = true;
      it->second.is_downloading = false;
      it->second.partial_size = 0;
    }
  }
  emit(kDownloadComplete, id);
  logging::info(kLogTarget, "Successfully downloaded model {} to {}", id, d.model_path.string());
  return {};
}

// Asks for the size with HEAD requests. The result is never 0: an unknown length comes back as an
// error, so later steps can divide by the total and plan ranges from it.
std::expected<std::uint64_t, std::string> ModelManager::probe_size(Download& d) {
  const std::string& id = d.info.id;
  http::Client probe;
  std::optional<std::string> reason;
  std::uint64_t length = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    logging::info(kLogTarget, "HEAD request attempt {}/{} for model {}", attempt + 1, kAttempts, id);
    http::Request req;
    req.method = "HEAD";
    req.url = d.url;
    req.connect_timeout = tuning_.connect_timeout;
    req.timeout = tuning_.probe_timeout;
    AttemptState st;
    instrument(req, st, tuning_.head_timeout, nullptr);
    auto res = probe.send(req);
    // Tested before `res`, so that a request ended by the head timer is reported as a timeout and
    // not as a general failure.
    if (st.timed_out) {
      reason = "request timed out";
      logging::warn(kLogTarget, "HEAD request for model {} timed out (attempt {}/{})", id, attempt + 1, kAttempts);
    } else if (!res) {
      reason = "request failed: " + res.error().text();
      logging::warn(kLogTarget, "HEAD request for model {} failed: {} (attempt {}/{})", id, res.error().text(),
                    attempt + 1, kAttempts);
    } else if (!res->ok()) {
      reason = "server returned HTTP " + status_text(res->status);
      logging::warn(kLogTarget, "HEAD request for model {} returned HTTP {} (attempt {}/{})", id,
                    status_text(res->status), attempt + 1, kAttempts);
    } else {
      const auto value = res->header("Content-Length");
      // A successful answer without a usable length is not tried again: the loop ends with 0 and
      // the check after it returns the error.
      length = value ? parse_content_length(*value) : 0;
      logging::info(kLogTarget, "HEAD request succeeded for model {}: {} bytes", id, length);
      break;
    }
    if (attempt + 1 < kAttempts) d.sleeper->sleep_for(std::chrono::seconds(1 << attempt));
  }
  if (length == 0) {
    return std::unexpected(fmt::format(
        "Couldn't start the download ({}). The model file may be unavailable — please try again later or contact "
        "support.",
        reason.value_or("no response from server")));
  }
  return length;
}

// Returns true when the body ended normally, false when cancelled, and an error otherwise.
// Attempts are repeated only until a 2xx head arrives; after that the first outcome is final.
std::expected<bool, std::string> ModelManager::single_stream(Download& d) {
  const std::string& id = d.info.id;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    logging::info(kLogTarget, "Single-stream download attempt {}/3 for model {}", attempt + 1, id);
    http::Request req;
    req.url = d.url;
    req.connect_timeout = tuning_.connect_timeout;
    req.read_timeout = tuning_.read_timeout;
    req.min_bytes_per_second = tuning_.min_bytes_per_second;
    req.min_speed_window = tuning_.min_speed_window;

    // Filled in by the head callback once the status is 2xx, so a refused attempt leaves the disk
    // alone. The body callback relies on it being set.
    std::optional<OutFile> file;
    std::optional<std::string> local_error;  // a file failure while the body arrives
    bool cancelled = false;
    std::uint64_t received = 0;
    auto last_event = tuning_.clock->monotonic();

    AttemptState st;
    instrument(req, st, tuning_.head_timeout, [&](long status, const std::vector<http::Header>&) {
      if (status < 200 || status > 299) return false;
      auto created = OutFile::create(d.partial_path);
      if (!created) {
        local_error = created.error();
        return false;
      }
      file.emplace(std::move(*created));
      emit(kDownloadProgress, progress(id, 0, d.total));
      last_event = tuning_.clock->monotonic();
      return true;
    }, [&d] { return d.flag->load(); });
    req.on_body = [&](std::string_view piece) {
      if (d.flag->load()) {
        cancelled = true;
        return false;
      }
      if (auto w = file->write_all(piece); !w) {
        local_error = w.error();
        return false;
      }
      received += piece.size();
      const auto now = tuning_.clock->monotonic();
      if (now - last_event >= tuning_.progress_interval) {
        emit(kDownloadProgress, progress(id, received, d.total));
        last_event = now;
      }
      return true;
    };
    auto res = d.transfer->send(req);
    const bool accepted = st.head_seen && st.status >= 200 && st.status <= 299;
    // A failure to create the file also ends here, although the head callback refused the body: a
    // local disk problem is returned at once instead of being tried again.
    if (accepted || local_error) {
      if (file) file->close();
      if (local_error) return std::unexpected(*local_error);
      // The body has begun: no further attempt. A body error with the flag set is a cancellation.
      if (cancelled || (!res && d.flag->load())) return false;
      if (!res) return std::unexpected(res.error().text());
      return true;
    }
    if (st.timed_out) {
      logging::warn(kLogTarget, "Download request for {} timed out (attempt {}/3)", id, attempt + 1);
    } else if (st.head_seen) {
      logging::warn(kLogTarget, "Download request for {} returned HTTP {} (attempt {}/3)", id, status_text(st.status),
                    attempt + 1);
    } else {
      logging::warn(kLogTarget, "Download request for {} failed: {} (attempt {}/3)", id,
                    res ? std::string("no answer") : res.error().text(), attempt + 1);
    }
    if (attempt + 1 < kAttempts) d.sleeper->sleep_for(std::chrono::seconds(1 << attempt));
  }
  return std::unexpected("Failed to download model after 3 attempts");
}

// Fetches the ranges of chunk_plan with one thread each, all writing to one file. Returns like
// single_stream, and hands over to it when the server answers with the whole file.
std::expected<bool, std::string> ModelManager::parallel(Download& d) {
  const std::string& id = d.info.id;
  const auto plan = chunk_plan(d.total);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> stop_chunks{false};    // set on a failed chunk or when ranges are ignored
  std::atomic<bool> ranges_ignored{false};
  emit(kDownloadProgress, progress(id, 0, d.total));

  // Every range is written in place, at its offset in the .partial file sized for the whole
  // model, so nothing is assembled afterwards. Bytes past the end of a range are counted, never
  // written (they would land in the next range), so that the length check refuses them.
  auto file = ORVALO_TRY(OutFile::create_sized(d.partial_path, d.total));
  // Each thread writes only its own element and the sum is taken after the joins, so no lock is
  // needed.
  std::vector<std::uint64_t> brought(kChunkCount, 0);  // by each range's last attempt
  auto stopped = [&] { return d.flag->load() || stop_chunks.load(); };

  // The reporter: one event per tick until done, cancelled, or every chunk task has ended.
  std::mutex reporter_mutex;
  // Lets the end of the chunks wake the reporter at once, instead of leaving the final join to
  // wait out a progress interval.
  std::condition_variable reporter_wake;
  bool chunks_ended = false;
  std::thread reporter([&] {
    std::unique_lock lock(reporter_mutex);
    for (;;) {
      reporter_wake.wait_for(lock, tuning_.progress_interval, [&] { return chunks_ended; });
      if (stopped() || chunks_ended) return;
      const std::uint64_t done = counter->load();
      emit(kDownloadProgress, progress(id, done, d.total));
      if (done >= d.total) return;
    }
  });

  // Success here also covers a chunk that was told to stop. Which case it was is decided after the
  // joins, from the cancel flag and ranges_ignored.
  auto download_chunk = [&](int i, ChunkRange range) -> std::expected<void, std::string> {
    const std::uint64_t room = range.last - range.first + 1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Checked before each attempt, so a chunk that was sleeping between attempts does not send
      // another request after a stop.
      if (stopped()) return {};
      logging::info(kLogTarget, "Chunk {} download attempt {}/3", i, attempt + 1);
      http::Request req;
      req.url = d.url;
      req.connect_timeout = tuning_.connect_timeout;
      req.read_timeout = tuning_.read_timeout;
      req.min_bytes_per_second = tuning_.min_bytes_per_second;
      req.min_speed_window = tuning_.min_speed_window;
      req.headers = {{"Range", fmt::format("bytes={}-{}", range.first, range.last)}};
      std::optional<std::string> local_error;
      bool flagged = false;
      bool range_ok = false;
      std::uint64_t got = 0;
      AttemptState st;
      instrument(req, st, tuning_.head_timeout, [&](long status, const std::vector<http::Header>& headers) {
        if (status == 200) {
          ranges_ignored = true;  // the whole file instead of a range: fetch it as one stream
          return false;
        }
        // A 206 for some other range is refused like a failed status and tried again, since its
        // bytes would be written at the wrong offset.
        if (status != 206 || !content_range_matches(header_of(headers, "Content-Range"), range.first, range.last)) {
          return false;
        }
        range_ok = true;
        return true;
      }, stopped);
      req.on_body = [&](std::string_view piece) {
        if (stopped()) {
          flagged = true;
          return false;
        }
        // With room 125, 100 bytes so far and a piece of 40, 25 are written and `got` becomes 140.
        // For the next piece the comparison gives 0; without it, room - got would wrap around to a
        // huge unsigned number.
        const std::uint64_t fits = got < room ? std::min<std::uint64_t>(room - got, piece.size()) : 0;
        if (auto w = file.write_all_at(range.first + got, piece.substr(0, fits)); !w) {
          local_error = w.error();
          return false;
        }
        got += piece.size();
        brought[i] = got;
        counter->fetch_add(piece.size());
        return true;
      };
      auto res = d.transfer->send(req);
      if (local_error) return std::unexpected(*local_error);
      // This may have been set by another chunk. It comes before the range checks because the
      // whole parallel attempt is given up once one answer ignored its range.
      if (ranges_ignored) {
        stop_chunks = true;
        return {};
      }
      if (range_ok) {
        if (flagged || (!res && stopped())) return {};
        // A range whose body broke off is not tried again. One that ended early without an error
        // returns success, and its missing bytes show up in the length check of run_download.
        if (!res) return std::unexpected(fmt::format("Chunk {} stream error: {}", i, res.error().text()));
        return {};
      }
      if (st.timed_out) {
        logging::warn(kLogTarget, "Chunk {} connection timed out (attempt {}/3)", i, attempt + 1);
      } else if (st.head_seen) {
        logging::warn(kLogTarget, "Chunk {} HTTP {} (attempt {}/3)", i, status_text(st.status), attempt + 1);
      } else {
        logging::warn(kLogTarget, "Chunk {} request failed: {} (attempt {}/3)", i,
                      res ? std::string("no answer") : res.error().text(), attempt + 1);
      }
      if (attempt + 1 < kAttempts) d.sleeper->sleep_for(std::chrono::seconds(1 << attempt));
    }
    return std::unexpected(fmt::format("Chunk {} failed after 3 attempts", i));
  };

  std::vector<std::expected<void, std::string>> results(kChunkCount);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kChunkCount; ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is by
    // reference, which holds since the tasks are joined before those locals go away.
    tasks.emplace_back([&, i] {
      // An exception that left a thread function would end the whole process, so it is turned into
      // an error result.
      try {
        results[i] = download_chunk(i, plan[i]);
      } catch (const std::exception& e) {
        results[i] = std::unexpected(fmt::format("Chunk task panicked: {}", e.what()));
      } catch (...) {
        results[i] = std::unexpected(std::string("Chunk task panicked: unknown exception"));
      }
      if (!results[i]) stop_chunks = true;  // the others stop at their next check
    });
  }
  std::optional<std::string> error;
  for (int i = 0; i < kChunkCount; ++i) {
    tasks[i].join();
    // A later failure replaces an earlier one: if chunks 2 and 5 both fail, the error of chunk 5
    // is returned.
    if (!results[i]) error = results[i].error();
  }
  {
    // Set under the mutex so the change cannot slip in between the reporter's check and its wait,
    // where the wake-up would be lost.
    std::lock_guard lock(reporter_mutex);
    chunks_ended = true;
  }
  reporter_wake.notify_all();
  // Joined before anything is returned, so no progress event of this transfer can follow the 100
  // percent event in run_download.
  reporter.join();

  file.close();
  // The order sets the priority: an error wins over a cancellation, and a cancellation over the
  // fallback, so a cancelled download does not start a second transfer.
  if (error) {
    remove_quietly(d.partial_path);
    return std::unexpected(*error);
  }
  if (d.flag->load()) {
    remove_quietly(d.partial_path);
    return false;
  }
  if (ranges_ignored) {
    remove_quietly(d.partial_path);
    logging::warn(kLogTarget, "Server ignored the range request for model {}; using a single stream", id);
    // d.received is still unset at this point, so run_download measures the file that the single
    // stream writes.
    return single_stream(d);
  }
  std::uint64_t received = 0;
  for (const auto n : brought) received += n;
  d.received = received;
  return true;
}

// Moves a checked file to its final name, or unpacks it in the .extracting folder and renames the
// result. Because unpacking happens beside the model path, a half-unpacked archive does not appear
// under the model's name.
std::expected<void, std::string> ModelManager::place(Download& d) {
  const std::string& id = d.info.id;
  std::error_code ec;
  if (!d.info.is_directory) {
    return core::rename_durably(d.partial_path, d.model_path);
  }
  {
    std::lock_guard lock(*extracting_mutex_);
    // Marked before the event, so a listener that asks at once finds the model extracting.
    extracting_models_->insert(id);
  }
  emit(kExtractionStarted, id);
  logging::info(kLogTarget, "Extracting archive for directory-based model: {}", id);
  // Clears what an earlier, interrupted extraction may have left, which would otherwise mix with
  // the new entries and upset the count below.
  remove_tree_quietly(d.extracting_path);
  fs::create_directories(d.extracting_path, ec);
  if (ec) return std::unexpected(ec.message());

  std::error_code size_ec;
  const auto archive_bytes = fs::file_size(d.partial_path, size_ec);
  // Limits from the tuning win; otherwise they follow from the catalogue size and the archive's
  // size, with 0 passed when the latter cannot be read.
  const auto limits = tuning_.extract_limits.value_or(limits_for_model(d.info.size_mb, size_ec ? 0 : archive_bytes));
  if (auto unpacked = extract_tar_gz(d.partial_path, d.extracting_path, limits); !unpacked) {
    const std::string message = "Failed to extract archive: " + unpacked.error();
    remove_tree_quietly(d.extracting_path);
    {
      std::lock_guard lock(*extracting_mutex_);
      // download_model erases the id as well, but doing it here means that listeners of the
      // failure event no longer see the model as extracting.
      extracting_models_->erase(id);
    }
    nlohmann::ordered_json payload;
    payload["error"] = message;
    payload["model_id"] = id;
    emit(kExtractionFailed, nlohmann::json::parse(payload.dump()));
    return std::unexpected(message);
  }

  std::vector<fs::path> entries;
  fs::directory_iterator it(d.extracting_path, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  auto clear_model_path = [&]() -> std::expected<void, std::string> {
    std::error_code rm;
    // symlink_status also finds a dangling link, and remove_all then deletes the link and not what
    // it points to.
    if (fs::exists(fs::symlink_status(d.model_path, rm))) {
      fs::remove_all(d.model_path, rm);
      if (rm) return std::unexpected(rm.message());
    }
    return {};
  };
  // An archive that holds a single top folder has that folder become the model path, and the
  // emptied wrapper is deleted. With several entries at the top, the .extracting folder itself
  // becomes the model folder.
  if (entries.size() == 1) {
    // The old path is cleared only now that unpacking has succeeded, and it has to be, since a
    // folder cannot be renamed onto one that still has entries.
    ORVALO_TRY_VOID(clear_model_path());
    ORVALO_TRY_VOID(core::rename_durably(entries.front(), d.model_path));
    remove_tree_quietly(d.extracting_path);
  } else {
    ORVALO_TRY_VOID(clear_model_path());
    ORVALO_TRY_VOID(core::rename_durably(d.extracting_path, d.model_path));
  }
  logging::info(kLogTarget, "Successfully extracted archive for model: {}", id);
  {
    std::lock_guard lock(*extracting_mutex_);
    extracting_models_->erase(id);
  }
  emit(kExtractionCompleted, id);
  // The archive goes last, once the unpacked folder has its final name.
  remove_quietly(d.partial_path);
  return {};
}

}  // namespace orvalo::managers::model
