#include "platform/audio_clients_pulse.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace orvalo::platform {
namespace {

struct Conversation {
  AudioClients clients;
  int lists_done = 0;
  bool failed = false;
};

std::optional<std::int32_t> process_id_of(pa_proplist* properties) {
  const char* text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return std::nullopt;
  const std::string_view view(text);
  std::int32_t pid = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc() || end != view.data() + view.size() || pid <= 0) return std::nullopt;
  return pid;
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* c = static_cast<Conversation*>(data);
  if (eol < 0) c->failed = true;
  if (eol != 0) {
    ++c->lists_done;
    return;
  }
  if (auto pid = process_id_of(info->proplist)) c->clients.recording_pids.push_back(*pid);
  else c->clients.anonymous_recording = true;
}

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto* c = static_cast<Conversation*>(data);
  if (eol < 0) c->failed = true;
  if (eol != 0) {
    ++c->lists_done;
    return;
  }
  if (auto pid = process_id_of(info->proplist)) c->clients.playback_pids.push_back(*pid);
}

}  // namespace

std::optional<AudioClients> pulse_audio_clients(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "orvalo call detection");
  pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "orvalo call detection", props);
  pa_proplist_free(props);
  std::optional<AudioClients> result;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    Conversation conversation;
    bool asked = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !asked) {
        asked = true;
        pa_operation* a = pa_context_get_source_output_info_list(context, on_source_output, &conversation);
        pa_operation* b = pa_context_get_sink_input_info_list(context, on_sink_input, &conversation);
        if (a) pa_operation_unref(a);
        if (b) pa_operation_unref(b);
        if (!a || !b) break;
      }
      if (conversation.lists_done == 2) {
        if (!conversation.failed) result = std::move(conversation.clients);
        break;
      }
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        break;
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return result;
}

}  // namespace orvalo::platform
