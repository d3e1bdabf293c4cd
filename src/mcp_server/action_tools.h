// The action tools' bodies: `add_recording`, `narrate` and `list_narration_voices` each become one
// request over the agent bridge to the running application of the same account, and the bridge's
// outcome (a text and the error flag) is the tool's result, unchanged. This process checks none
// of the arguments: the application does.
//
//   ToolResult r = narrate(server, {.text = "Hello", .speed = 1.1f});
//   // the bridge sees {"format":null,"language":null,"output_path":null,"speed":1.100000023841858,
//   //                  "text":"Hello","tone":null,"voice":null}
//
// Each call blocks its thread until the application answers (at most the limits in
// `MeetingServer::bridge_limits`), so the session runs these tools off its loop thread.
// Safe from any thread: they only read the server state.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp_server/params.h"
#include "mcp_server/tool_table.h"

namespace orvalo::mcp_server {

struct MeetingServer;

// The bridge actions' params objects: every field under its own name, absent ones null.
nlohmann::json add_recording_params(const AddRecordingParams& p);
// `speed` is the 32-bit value widened to 64 bits; a value that is not finite is null.
nlohmann::json narrate_params(const NarrateParams& p);

ToolResult add_recording(const MeetingServer& server, const AddRecordingParams& p);
ToolResult narrate(const MeetingServer& server, const NarrateParams& p);
ToolResult list_narration_voices(const MeetingServer& server, const NoParams& p);

}  // namespace orvalo::mcp_server
