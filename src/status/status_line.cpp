#include "status/status_line.h"

#include <fmt/format.h>

#include "core/json/codec.h"

namespace orvalo::status {

RuntimeState stopped_state() {
  RuntimeState state = RuntimeState::fresh();
  state.phase = "stopped";
  return state;
}

std::string state_label(const RuntimeState& state) {
  if (state.phase == "idle" && state.meeting_active) return state.meeting_paused ? "meeting_paused" : "meeting";
  return state.phase;
}

std::string_view status_icon(std::string_view phase) {
  if (phase == "idle" || phase == "recording") return kIconMicrophone;
  if (phase == "stopped") return kIconMicrophoneOff;
  return kIconBusy;
}

std::string status_tooltip(const RuntimeState& state) {
  if (state_label(state) == "stopped") return "Orvalo is not running";
  std::string tooltip = state.phase == "idle" ? std::string("Orvalo — ready") : "Orvalo — " + state.phase;
  if (state.meeting_active) {
    tooltip += state.meeting_paused ? "\nmeeting paused" : "\nmeeting recording";
    if (state.meeting_recorded_ms > 0) {
      const std::uint64_t minutes = state.meeting_recorded_ms / 60000;
      const std::uint64_t seconds = (state.meeting_recorded_ms % 60000) / 1000;
      tooltip += fmt::format(" — {}:{:02}", minutes, seconds);
    }
  }
  return tooltip;
}

std::optional<std::string> status_line_json(const RuntimeState& state, std::string_view label,
                                            std::string_view tooltip) {
  core::json::Writer w;
  w.reserve(64 + 2 * label.size() + tooltip.size());
  w.begin_object();
  w.key("text");
  w.string(status_icon(state.phase));
  w.key("alt");
  w.string(label);
  w.key("class");
  w.string(label);
  w.key("tooltip");
  w.string(tooltip);
  w.end_object();
  if (w.text().size() > kMaxStatusLineBytes) return std::nullopt;
  return w.take();
}

std::string render_status(const std::optional<RuntimeState>& live, bool text_format) {
  const RuntimeState state = live ? *live : stopped_state();
  const std::string label = state_label(state);
  if (text_format) return label;
  if (auto line = status_line_json(state, label, status_tooltip(state))) return std::move(*line);
  if (auto line = status_line_json(state, label, "")) return std::move(*line);
  return std::string(kStatusErrorLine);
}

}  // namespace orvalo::status
