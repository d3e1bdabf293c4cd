// The live stream as the recorder runs it: the body of MeetingSeams::live_stream. It takes the
// channel's queue, mints each session's key and reports the usage through the cloud routine, and
// talks to the real-time speech service over WsClient at cloud_auth::realtime_stream_url() (read
// at every connection).
//
//   seams.live_stream = [&](meeting::LiveStreamContext c) { run_meeting_stream(std::move(c), env); };
//
// It blocks its thread until the stream has ended or the context's abort was raised (which wakes
// every wait and closes the socket); the queue is released when it returns.
#pragma once

#include <functional>

#include "cloud_auth/cloud_auth.h"
#include "managers/meeting/manager.h"
#include "managers/meeting_stream/stream.h"
#include "runtime/runtime.h"

namespace orvalo::managers::meeting_stream {

struct LiveStreamEnv {
  shell::Emitter* emitter = nullptr;                 // segment events; none: not announced
  cloud_auth::CloudAuth* auth = nullptr;             // none: the process-wide routine
  runtime::TaskExecutor* blocking = nullptr;         // the usage report's pool; none: a thread of its own
  std::function<settings::AppSettings()> settings;   // none: the stored settings
};

void run_meeting_stream(meeting::LiveStreamContext context, const LiveStreamEnv& env);

}  // namespace orvalo::managers::meeting_stream
