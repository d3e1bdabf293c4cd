/*
 * Forwards three tool calls over the agent bridge, one request per call. Each tool builds its
 * params object, and a shared helper adds the action name and the server's folders and limits,
 * then moves the bridge's text and error flag into the tool result. Nothing is kept here between
 * calls.
 */
#include "mcp_server/action_tools.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "agent_bridge/client.h"
#include "mcp_server/meeting_server.h"

namespace orvalo::mcp_server {

namespace {

// An empty string stays an empty string and only an absent one becomes null, so the receiver can
// tell them apart.
nlohmann::json or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

ToolResult forward(const MeetingServer& server, std::string_view action, const nlohmann::json& params) {
  auto r = agent_bridge::bridge_request(server.data_dir, server.account_dir, action, params, server.bridge_limits);
  return ToolResult{std::move(r.text), r.is_error};
}

}  // namespace

nlohmann::json add_recording_params(const AddRecordingParams& p) {
  return {{"path", or_null(p.path)}, {"title", or_null(p.title)}, {"url", or_null(p.url)}};
}

nlohmann::json narrate_params(const NarrateParams& p) {
  nlohmann::json speed = nullptr;
  // JSON has no form for NaN or infinity, so such a value leaves the null set above.
  if (p.speed && std::isfinite(*p.speed)) speed = static_cast<double>(*p.speed);
  return {{"format", or_null(p.format)}, {"language", or_null(p.language)}, {"output_path", or_null(p.output_path)},
          {"speed", speed},           {"text", p.text},                     {"tone", or_null(p.tone)},
          {"voice", or_null(p.voice)}};
}

ToolResult add_recording(const MeetingServer& server, const AddRecordingParams& p) {
  return forward(server, "add_recording", add_recording_params(p));
}

ToolResult narrate(const MeetingServer& server, const NarrateParams& p) {
  return forward(server, "narrate", narrate_params(p));
}

ToolResult list_narration_voices(const MeetingServer& server, const NoParams&) {
  return forward(server, "narration_voices", nlohmann::json::object());
}

}  // namespace orvalo::mcp_server
