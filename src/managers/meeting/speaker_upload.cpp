/*
 * Turns a meeting's WAV into a FLAC file, sends it to the cloud service and polls the job that the
 * upload starts until it yields segments or fails. encode_upload_flac runs first and returns the
 * file's size, which the caller passes on to upload_for_speaker_separation. There the size sets
 * both the body's declared length and the request's timeout, so the file must stay unchanged
 * between the two calls. Upload and status requests go through the manager's CloudAuth, which
 * receives a callback that builds the request. Errors travel as text in std::expected, and the
 * code keeps no mutable state between calls.
 */
#include "managers/meeting/speaker_upload.h"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "logging/log.h"
#include "managers/cloud_stt/language_hint.h"
#include "managers/meeting/cloud_stt_request.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"
#include "managers/meeting/wav_reader.h"
#include "managers/meeting/wav_writer.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "orvalo_app_lib::managers::meeting::upload";

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
// Drops fclose's result, which is enough for the early error returns; the success path closes the
// stream itself so that it can check that result.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Where the encoder's output goes: upload.flac through an 8 KiB buffer.
struct FlacFile {
  // Borrowed: the unique_ptr in encode_upload_flac owns the stream.
  std::FILE* file = nullptr;
  std::string error;  // the first write error
};

// libFLAC calls this with encoded bytes during init, process and finish, so a disk error can
// surface from any of the three. The fatal status makes the running call fail, and the errno text
// kept in `error` tells the caller why.
FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t, uint32_t, void* user) {
  auto& out = *static_cast<FlacFile*>(user);
  if (std::fwrite(buffer, 1, bytes, out.file) != bytes) {
    if (out.error.empty()) out.error = std::strerror(errno);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::string encoder_state(const FLAC__StreamEncoder* e) { return FLAC__stream_encoder_get_resolved_state_string(e); }

std::string with_prefix(std::string_view prefix, std::string_view message) {
  return std::string(prefix) + ": " + std::string(message);
}

// An owned descriptor that closes itself.
struct Fd {
  // -1 means closed. close() resets it, so closing early and then destroying the object closes the
  // descriptor once; copying is deleted because two owners would close the same number twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Compares the char directly: std::isdigit is undefined for negative char values, which non-ASCII
// bytes can have.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Keeps "them:" followed by one to three digits and folds everything else into plain "them". For
// example "them:12" stays as it is, while "them:", "them:1234", "them:1a" and "me" all become
// "them".
std::string uploaded_speaker_label(std::string_view speaker) {
  constexpr std::string_view prefix = "them:";
  if (speaker.starts_with(prefix)) {
    const std::string_view number = speaker.substr(prefix.size());
    if (!number.empty() && number.size() <= 3 && std::all_of(number.begin(), number.end(), is_ascii_digit)) {
      return std::string(speaker);
    }
  }
  return "them";
}

std::expected<std::uint64_t, std::string> encode_upload_flac(const fs::path& wav_path, const fs::path& flac_path) {
  // 1, 2. The WAV, 16-bit mono only.
  auto wav = MeetingWavReader::open(wav_path);
  if (!wav) return std::unexpected(std::move(wav).error());
  // The later steps rely on this check: samples are read as int16, and with one channel the sample
  // count is also the frame count that libFLAC expects.
  if (wav->channels() != 1 || wav->bits_per_sample() != 16) return std::unexpected(std::string("meeting.wav is not 16-bit mono"));

  // 3, 4. The encoder: block size 4096, one channel, 16 bits, the WAV's rate.
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(with_prefix("flac config", "cannot allocate the encoder"));
  FLAC__StreamEncoder* e = encoder.get();
  if (!FLAC__stream_encoder_set_blocksize(e, kUploadFlacBlockSize)) {
    return std::unexpected(with_prefix("flac config", encoder_state(e)));
  }
  // These setters have to run before the stream is initialised, as libFLAC refuses them
  // afterwards. The sample total matters although it is called an estimate: it goes into the
  // stream header, which cannot be corrected at the end because the output has no seek callback.
  if (!FLAC__stream_encoder_set_channels(e, 1) || !FLAC__stream_encoder_set_bits_per_sample(e, 16) ||
      !FLAC__stream_encoder_set_sample_rate(e, wav->sample_rate()) ||
      !FLAC__stream_encoder_set_total_samples_estimate(e, wav->sample_count())) {
    return std::unexpected(with_prefix("flac stream", encoder_state(e)));
  }

  // 5. upload.flac, replacing an earlier one; readable by the owner only like the recording.
  const int fd = ::open(flac_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(flac_path.string() + ": " + std::strerror(errno));
  // From here the FILE owns the descriptor. If fdopen fails it has not taken it over, so that
  // branch closes fd by hand.
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
  if (!file) {
    // Copied before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(flac_path.string() + ": " + why);
  }
  std::array<char, kMeetingWavBufferBytes> write_buffer{};
  std::setvbuf(file.get(), write_buffer.data(), _IOFBF, write_buffer.size());
  FlacFile out{file.get(), {}};

  // 6. The stream header, written once: without a seek callback the encoder never goes back to it.
  const auto init = FLAC__stream_encoder_init_stream(e, write_cb, nullptr, nullptr, nullptr, &out);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // A failed header write also ends up here, so the file system's own text is preferred to the
    // init status, which would not give the cause.
    if (!out.error.empty()) return std::unexpected(with_prefix("flac write", out.error));
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE) {
      return std::unexpected(with_prefix("flac block size", FLAC__StreamEncoderInitStatusString[init]));
    }
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
      return std::unexpected(with_prefix("flac stream", encoder_state(e)));
    }
    return std::unexpected(with_prefix("flac stream", FLAC__StreamEncoderInitStatusString[init]));
  }

  // 7, 8. Block by block: each full block (and the rest at the end) is handed over as one frame.
  auto encode_failure = [&]() -> std::string {
    // After a failed write the encoder's state reports just that the callback failed; the saved
    // errno text is the useful one, so it goes first.
    if (!out.error.empty()) return with_prefix("flac write", out.error);
    return with_prefix("flac encode", encoder_state(e));
  };
  std::array<std::int16_t, kUploadFlacBlockSize> samples{};
  // libFLAC takes its input as 32-bit integers whatever the sample depth, so each 16-bit sample is
  // widened with its sign and value unchanged.
  std::array<FLAC__int32, kUploadFlacBlockSize> block{};
  while (true) {
    auto n = wav->read(samples);
    if (!n) return std::unexpected(std::move(n).error());
    // Zero samples marks the end of the WAV. A recording without samples leaves the loop at once
    // and still yields a finished file.
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) block[i] = samples[i];
    if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<uint32_t>(*n))) {
      return std::unexpected(encode_failure());
    }
  }
  // Writes out what the encoder still holds, including a last short block, so write_cb can fail
  // here as well as in the loop.
  if (!FLAC__stream_encoder_finish(e)) return std::unexpected(encode_failure());

  // 9. Flush and measure.
  if (std::fflush(file.get()) != 0) return std::unexpected(flac_path.string() + ": " + std::strerror(errno));
  // Both the flush and the close are checked because buffered bytes may fail to reach the disk
  // only now. release() hands the stream over so that the deleter does not close it a second time.
  // The size is read after this, when no bytes are left in the buffer.
  if (std::fclose(file.release()) != 0) return std::unexpected(flac_path.string() + ": " + std::strerror(errno));
  std::error_code ec;
  const auto size = fs::file_size(flac_path, ec);
  if (ec) return std::unexpected(flac_path.string() + ": " + ec.message());
  return static_cast<std::uint64_t>(size);
}

// Two minutes plus one second for each full 50,000 bytes. The division drops the remainder: 49,999
// bytes give 120 s, and 10,000,000 bytes give 120 + 200 = 320 s.
std::chrono::seconds upload_timeout(std::uint64_t flac_size) {
  return std::chrono::seconds(120 + static_cast<std::int64_t>(flac_size / 50'000));
}

// Takes ownership of fd. Each call returns the next piece of the file, at most kUploadChunkBytes
// long, and an empty string marks the end.
std::function<std::expected<std::string, std::string>()> upload_body_chunks(int fd) {
  // std::function needs a copyable callable and Fd cannot be copied, hence the shared pointer.
  // Copies of the function share one descriptor and one read position, and the last to go closes
  // it.
  auto file = std::make_shared<Fd>(fd);
  return [file]() -> std::expected<std::string, std::string> {
    if (file->fd < 0) return std::string();
    std::string chunk(kUploadChunkBytes, '\0');
    ssize_t n;
    // A read interrupted by a signal before any data arrived is repeated, not reported as an
    // error.
    do {
      n = ::read(file->fd, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const std::string why = std::strerror(errno);
      file->close();
      return std::unexpected("upload.flac: " + why);
    }
    if (n == 0) file->close();
    // read may return fewer bytes than asked for, so the chunk is cut to what arrived; at the end
    // of the file that leaves the empty string.
    chunk.resize(static_cast<std::size_t>(n));
    return chunk;
  };
}

std::expected<core::http::Request, std::string> post_meeting_upload(core::http::Client&, const fs::path& flac,
                                                                    std::uint64_t flac_size,
                                                                    const std::optional<std::string>& hint) {
  // The file is opened anew for each request built, so every body starts at the first byte.
  // upload_body_chunks then takes over the descriptor.
  const int fd = ::open(flac.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(flac.string() + ": " + std::strerror(errno));
  core::http::Request r;
  r.method = "POST";
  r.url = cloud_auth::cloud_service_url("/meeting-upload");
  r.headers.push_back({"X-Orvalo-Audio-Format", "flac"});
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  if (hint) r.headers.push_back({"X-Orvalo-Language", *hint});
  r.body_source = core::http::BodySource{flac_size, upload_body_chunks(fd)};  // Content-Length: flac_size
  r.timeout = upload_timeout(flac_size);
  return r;
}

// Asks for the state of `job`, or cancels it when `cancel` is set. An HTTP error status still
// comes back as a response, so callers must check it; the error side covers requests that got no
// response to return.
std::expected<core::http::Response, std::string> get_meeting_upload_status(cloud_auth::CloudAuth& auth,
                                                                           std::string_view job, bool cancel) {
  nlohmann::ordered_json body;
  body["job"] = std::string(job);
  if (cancel) body["cancel"] = true;
  // With the replace handler, invalid UTF-8 in the job name becomes U+FFFD; the default handler
  // would throw.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
                                       [&](core::http::Client&) -> std::expected<core::http::Request, std::string> {
                                         core::http::Request r;
                                         r.method = "POST";
                                         r.url = cloud_auth::cloud_service_url("/meeting-upload-status");
                                         r.headers.push_back({"Content-Type", "application/json"});
                                         r.body = text;
                                         r.timeout = kUploadStatusTimeout;
                                         return r;
                                       });
  if (!reply) return std::unexpected(cloud_meetings_error(reply.error()));
  return std::move(*reply);
}

std::expected<std::vector<UploadedSegment>, std::string> upload_for_speaker_separation(
    MeetingManager& manager, const fs::path& db_path, std::string_view meeting_id, const fs::path& flac_path,
    std::uint64_t flac_size, std::int64_t duration_ms, const UploadTiming& timing) {
  using clock = std::chrono::steady_clock;
  // `timing` can supply its own clock and sleep, which lets the polling below run without real
  // waiting; an empty function falls back to the steady clock or to the thread's sleep.
  auto now = [&] { return timing.now ? timing.now() : clock::now(); };
  auto sleep = [&](std::chrono::milliseconds d) {
    if (timing.sleep) timing.sleep(d);
    else std::this_thread::sleep_for(d);
  };
  auto& auth = manager.cloud();

  // 1. The language hint; the time of the start.
  const auto hint = cloud_stt::cloud_language_hint(manager.settings().selected_language);
  const auto started = now();

  // 2-4. The upload and the job it started.
  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
                                       [&](core::http::Client& client) {
                                         return post_meeting_upload(client, flac_path, flac_size, hint);
                                       });
  // Up to the decoding of the reply, a failure returns directly: no job name is known yet, so
  // there is nothing to cancel.
  if (!reply) return std::unexpected(cloud_meetings_error(reply.error()));
  if (!reply->ok()) return std::unexpected(cloud_worker_error("meeting-upload", reply->status, reply->body));
  auto job = core::json::decode_text<Started>(reply->body);
  if (!job) return std::unexpected(job.error().message);

  // 5, 6.
  const auto accepted = now();
  logging::info(kTarget, "Meeting {}: upload accepted in {} ms, waiting for speaker separation", meeting_id,
                std::chrono::duration_cast<std::chrono::milliseconds>(accepted - started).count());
  // Counted from acceptance, so a slow upload does not shorten the wait. The allowance is ten
  // minutes plus the recording's length: a 30-minute meeting (1,800,000 ms) gets 40 minutes. A
  // negative duration counts as 0.
  const auto deadline = accepted + std::chrono::seconds(600) + std::chrono::milliseconds(std::max<std::int64_t>(duration_ms, 0));

  // 7. The wait.
  auto wait = [&]() -> std::expected<std::vector<UploadedSegment>, std::string> {
    int failures = 0;
    while (true) {
      sleep(kUploadPollInterval);
      // Checked after each sleep and before the request, so deleting the meeting ends the wait at
      // the next poll.
      if (!meeting_exists(db_path, meeting_id)) return std::unexpected(std::string("meeting was deleted"));
      if (now() > deadline) return std::unexpected(std::string("speaker separation timed out"));
      auto status = get_meeting_upload_status(auth, job->job, /*cancel=*/false);
      if (!status) {
        ++failures;
        logging::warn(kTarget, "Meeting {}: upload status failed ({}/{}): {}", meeting_id, failures,
                      kUploadStatusFailureLimit, status.error());
      } else if (status->status == 404) {
        // Final at once, unlike other error statuses, which are counted and retried: polling again
        // cannot bring back a job the service no longer knows.
        return std::unexpected(std::string("upload job no longer exists"));
      } else if (!status->ok()) {
        ++failures;
        logging::warn(kTarget, "Meeting {}: upload status returned {} ({}/{})", meeting_id, status->status, failures,
                      kUploadStatusFailureLimit);
      } else {
        auto decoded = core::json::decode_text<UploadStatus>(status->body);
        if (!decoded) return std::unexpected(decoded.error().message);
        if (decoded->status == "completed") return std::move(decoded->segments);
        if (decoded->status != "processing") return std::unexpected("speaker separation ended as " + decoded->status);
        // A "processing" reply clears the count, so the limit applies to failures in a row and
        // scattered ones do not add up over a long wait.
        failures = 0;
      }
      if (failures >= kUploadStatusFailureLimit) return std::unexpected(std::string("upload status kept failing"));
    }
  };
  auto lines = wait();

  // 8. A wait that failed cancels the job; the cancel's own outcome does not matter.
  if (!lines) (void)get_meeting_upload_status(auth, job->job, /*cancel=*/true);
  return lines;
}

}  // namespace orvalo::managers::meeting
