/*
 * Turns the two totals of an ended stream into a small JSON body and posts it from the given
 * executor, so the caller goes on at once. record_stream_usage builds the body, queues the task
 * and hands back a future; send_usage then makes the one authenticated request inside that task.
 * Failures end in the log, and the future carries no result, only that the task is over.
 */
#include "managers/meeting_stream/usage_record.h"

#include <memory>

#include "cloud_auth/endpoints.h"
#include "core/json/codec.h"
#include "logging/log.h"

namespace orvalo::managers::meeting_stream {
namespace {

constexpr const char* kTarget = "orvalo_app_lib::managers::meeting_stream";

void send_usage(cloud_auth::CloudAuth& auth, const std::string& body) {
  auto reply = auth.send_authenticated(
      cloud_auth::CloudFeature::Background, /*require_session=*/true,
      [&body](core::http::Client&) -> std::expected<core::http::Request, std::string> {
        core::http::Request r;
        r.method = "POST";
        r.url = cloud_auth::cloud_service_url("/usage-record");
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = body;
        r.timeout = kUsageRecordTimeout;
        return r;
      });
  // Any answer, refused or not, ends the report.
  if (!reply) logging::warn(kTarget, "usage-record (meeting stream) failed: {}", reply.error().text());
}

}  // namespace

std::string stream_usage_body(const StreamUsage& usage) {
  core::json::Writer w;
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const auto& [feature, ms] : {std::pair<const char*, std::uint64_t>{"meeting_stream_seconds", usage.open_ms},
                                    std::pair<const char*, std::uint64_t>{"meeting_speech_seconds", usage.speech_ms}}) {
    w.begin_object();
    w.key("feature");
    w.string(feature);
    w.key("quantity");
    w.unsigned_integer(ms / 1000);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::future<void> record_stream_usage(runtime::TaskExecutor& blocking, StreamUsage usage,
                                      cloud_auth::CloudAuth& auth) {
  // Shared because a promise cannot be copied, while the lambda holding it may have to be.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The body is made here on the caller's thread, so the task owns its text and needs only auth by
  // reference.
  blocking.execute([done, body = stream_usage_body(usage), &auth] {
    try {
      send_usage(auth, body);
    } catch (const std::exception& e) {
      logging::warn(kTarget, "usage-record (meeting stream) failed: {}", e.what());
    }
    done->set_value();
  });
  return future;
}

}  // namespace orvalo::managers::meeting_stream
