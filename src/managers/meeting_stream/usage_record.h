// The usage report of one ended live stream: how long its sessions were open and how much speech
// it sent, in whole seconds, POSTed once to the cloud worker's "/usage-record" (10 s, under the
// background label, so it is tried even while the cloud is held offline). Nothing waits for it
// and its outcome changes nothing: any answer ends it silently, a failed send logs one warning.
//
//   record_stream_usage(runtime.blocking_executor(), {.open_ms = 61500, .speech_ms = 42900});
//   // body: {"entries":[{"feature":"meeting_stream_seconds","quantity":61},
//   //                   {"feature":"meeting_speech_seconds","quantity":42}]}
//
// Two reports of one meeting (its "you" and "them" streams) may be in flight at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "cloud_auth/cloud_auth.h"
#include "runtime/runtime.h"

namespace orvalo::managers::meeting_stream {

inline constexpr std::chrono::seconds kUsageRecordTimeout{10};

// The two millisecond totals of one stream.
struct StreamUsage {
  std::uint64_t open_ms = 0;    // the time its sessions were connected
  std::uint64_t speech_ms = 0;  // the speech audio it sent
};

// The body: both totals divided by 1000, remainders dropped, keys in byte order.
std::string stream_usage_body(const StreamUsage& usage);

// Sends the report on `blocking`. A request that cannot be sent logs "usage-record (meeting
// stream) failed: {}" with the routine's text; nothing is retried. The future is ready when the
// task has ended (nobody needs to wait for it). `auth` must outlive the task.
std::future<void> record_stream_usage(runtime::TaskExecutor& blocking, StreamUsage usage,
                                      cloud_auth::CloudAuth& auth = cloud_auth::CloudAuth::global());

}  // namespace orvalo::managers::meeting_stream
