/*
 * Turns the JSON lines of three agents' output into a common flow of TextDelta and StatusLine
 * events, with one entry function per agent. Each call parses one line, picks a branch by the
 * line's type field, updates the run's state and calls the sink; unknown types have no effect.
 * Answer text given to the sink is also appended to the state (spoken, answer or output), so the
 * two agree. Session ids go to the shared session memory. Lines must be fed in order, because a
 * branch can depend on what earlier lines left in the state.
 */
#include "agent_cli/streams.h"

#include <nlohmann/json.hpp>

#include "agent_cli/phrases.h"
#include "agent_cli/session.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"

namespace orvalo::agent_cli {
namespace {

namespace text = audio_toolkit::text;
using nlohmann::json;

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// The member `key` when it is a JSON string; null otherwise (absent or of another type).
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The result points into `object`, so it is usable only while that document lives.
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The value at `pointer`, or null when it does not resolve.
const json* at_pointer(const json& doc, const json::json_pointer& pointer) {
  try {
    return doc.contains(pointer) ? &doc.at(pointer) : nullptr;
  } catch (const json::exception&) {
    return nullptr;
  }
}

const std::string* string_at(const json& doc, const json::json_pointer& pointer) {
  const json* v = at_pointer(doc, pointer);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<json> parse(std::string_view line) {
  auto doc = json::parse(line, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

void emit_status(const EventSink& sink, std::string phrase, std::string_view kind) {
  sink(AgentStreamEvent(StatusLine{std::move(phrase), std::string(kind)}));
}

void emit_thought(const EventSink& sink, std::string_view reasoning) {
  if (auto summary = summarize_thought(reasoning)) emit_status(sink, std::move(*summary), kStatusThought);
}

// Claude: the reasoning collected so far as one status line; emptied in every case.
void summarize_thinking(ClaudeStreamState& state, const EventSink& sink) {
  if (!blank(state.thinking)) emit_thought(sink, state.thinking);
  state.thinking.clear();
}

// Claude: the text of whole messages that came without deltas, handed out as one delta.
void hand_out_pending(ClaudeStreamState& state, const EventSink& sink) {
  if (!blank(state.pending)) {
    state.spoken += state.pending;
    sink(AgentStreamEvent(TextDelta{std::move(state.pending)}));
  }
  state.pending.clear();
}

bool ends_in_whitespace(std::string_view s) {
  // Needs a non-empty text, or size() - 1 wraps round; the caller checks that. The walk back over
  // continuation bytes finds the start of the last character: for U+3000, stored as E3 80 80, it
  // goes two bytes back to E3 before decoding.
  std::size_t at = s.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return text::is_whitespace(text::decode_at(s, at).value);
}

}  // namespace

void parse_claude_stream_line(ClaudeStreamState& state, std::string_view line, const EventSink& sink) {
  static const json::json_pointer kContent("/message/content");
  const auto doc = parse(line);
  if (!doc || !doc->is_object()) return;
  const std::string* type = string_member(*doc, "type");
  if (!type) return;

  if (*type == "system") {
    const std::string* subtype = string_member(*doc, "subtype");
    const std::string* id = string_member(*doc, "session_id");
    if (subtype && *subtype == "init" && id) set_agent_session(AgentCli::ClaudeCode, *id);
  } else if (*type == "result") {
    const auto flag = doc->find("is_error");
    state.is_error = flag != doc->end() && flag->is_boolean() && flag->get<bool>();
    const std::string* result = string_member(*doc, "result");
    state.result = result ? std::optional<std::string>(*result) : std::nullopt;
    // On an error the text still waiting is dropped; otherwise it is handed out now, as no later
    // message may come.
    if (state.is_error) state.pending.clear();
    else hand_out_pending(state, sink);
  } else if (*type == "assistant") {
    // A whole message waits in pending until the next one or the result arrives. Handing the older
    // text out first keeps the deltas in message order.
    hand_out_pending(state, sink);
    const json* content = at_pointer(*doc, kContent);
    if (content && content->is_array()) {
      for (const auto& block : *content) {
        const std::string* kind = string_member(block, "type");
        if (!kind) continue;
        if (*kind == "text") {
          const std::string* t = string_member(block, "text");
          // After deltas the block repeats text already handed out. For "Hi" without deltas,
          // pending gains "Hi\n"; with them it stays unchanged.
          if (!state.streamed_text && t) state.pending += *t + "\n";
        } else if (*kind == "tool_use") {
          const std::string* name = string_member(block, "name");
          const auto input = block.find("input");
          emit_status(sink, tool_progress_phrase(name ? *name : "tool", input == block.end() ? nullptr : &*input),
                      kStatusTool);
        } else if (*kind == "thinking") {
          const std::string* t = string_member(block, "thinking");
          // Deltas still waiting in state.thinking will be summarised by a later event, so the
          // block is skipped then.
          if (state.thinking.empty() && t) emit_thought(sink, *t);
        }
      }
    }
    // The flag covers one message; left set, it would suppress the text of a following message
    // that has no deltas.
    state.streamed_text = false;
  } else if (*type == "stream_event") {
    const auto event = doc->find("event");
    if (event == doc->end() || !event->is_object()) return;
    const std::string* event_type = string_member(*event, "type");
    if (!event_type) return;
    if (*event_type == "content_block_delta") {
      const auto delta = event->find("delta");
      if (delta == event->end() || !delta->is_object()) return;
      const std::string* delta_type = string_member(*delta, "type");
      if (!delta_type) return;
      if (*delta_type == "thinking_delta") {
        if (const std::string* t = string_member(*delta, "thinking")) state.thinking += *t;
      } else if (*delta_type == "text_delta") {
        const std::string* t = string_member(*delta, "text");
        if (!t) return;
        // The thought goes out before the text that follows it, so the status line comes ahead of
        // the answer. Later text deltas find thinking empty and add no line.
        summarize_thinking(state, sink);
        state.streamed_text = true;
        state.spoken += *t;
        sink(AgentStreamEvent(TextDelta{*t}));
      }
    } else if (*event_type == "content_block_start" || *event_type == "content_block_stop" ||
               *event_type == "message_stop") {
      // Reasoning that no text follows is reported at these boundaries instead.
      summarize_thinking(state, sink);
    }
  }
}

void parse_codex_json_line(CodexStreamState& state, std::string_view line, const EventSink& sink) {
  static const json::json_pointer kErrorMessage("/error/message");
  const auto doc = parse(line);
  if (!doc || !doc->is_object()) return;
  const std::string* type_member = string_member(*doc, "type");
  const std::string type = type_member ? *type_member : std::string();
  const auto item_it = doc->find("item");
  static const json kNoItem;
  // The null value gives item something to refer to when the member is absent; string_member()
  // then returns null, and the empty item_type matches no branch.
  const json& item = item_it == doc->end() ? kNoItem : *item_it;
  const std::string* item_type_member = string_member(item, "type");
  const std::string_view item_type = item_type_member ? std::string_view(*item_type_member) : std::string_view();

  if (type == "error" || type == "turn.failed") {
    const json* message = at_pointer(*doc, kErrorMessage);
    // The top-level member is used only when /error/message is absent:
    // {"type":"error","message":"busy"} sets error to "busy". A message that is not a string
    // clears an earlier error.
    if (!message) {
      const auto top = doc->find("message");
      message = top == doc->end() ? nullptr : &*top;
    }
    state.error = message && message->is_string() ? std::optional<std::string>(message->get<std::string>()) : std::nullopt;
  } else if (type == "thread.started") {
    if (const std::string* id = string_member(*doc, "thread_id")) set_agent_session(AgentCli::Codex, *id);
  } else if (type == "item.started") {
    if (item_type == "command_execution") {
      emit_status(sink, tool_progress_phrase("Bash", &item), kStatusTool);
    } else if (item_type == "web_search") {
      const std::string* query = string_member(item, "query");
      emit_status(sink, "Searching the web for " + (query ? *query : std::string()), kStatusTool);
    } else if (item_type == "file_change") {
      std::string names;
      const auto changes = item.find("changes");
      if (changes != item.end() && changes->is_array()) {
        for (const auto& change : *changes) {
          const std::string* path = string_member(change, "path");
          if (!path) continue;
          if (!names.empty()) names += ", ";
          names += path_tail(*path);
        }
      }
      emit_status(sink, "Editing " + names, kStatusTool);
    }
  } else if (type == "item.completed") {
    if (item_type == "agent_message") {
      const std::string* t = string_member(item, "text");
      if (t && !blank(*t)) {
        // For "Done", answer gains "Done\n" while last_message becomes "Done" without the line
        // break.
        state.answer += *t + "\n";
        sink(AgentStreamEvent(TextDelta{*t + "\n"}));
        state.last_message = *t;
      }
    } else if (item_type == "reasoning") {
      if (const std::string* t = string_member(item, "text")) emit_thought(sink, *t);
    }
    // A completed file change adds nothing: its start already showed what is being edited.
  }
}

void parse_muse_exec_line(MuseExecStreamState& state, std::string_view line, const EventSink& sink) {
  static const json::json_pointer kStreamKind("/stream/kind"), kStreamId("/stream/id"), kPayloadType("/payload_type"),
      kText("/payload/text"), kTaskKind("/payload/event/task_kind"), kTerminal("/payload/terminal"),
      kReason("/payload/reason");
  const auto doc = parse(line);
  if (!doc) return;
  // The first session id found is kept for the run; the same line is then still examined for its
  // payload.
  if (!state.session_seen) {
    const std::string* kind = string_at(*doc, kStreamKind);
    const std::string* id = string_at(*doc, kStreamId);
    if (kind && *kind == "session" && id && !id->empty()) {
      set_agent_session(AgentCli::Muse, *id);
      state.session_seen = true;
    }
  }
  const std::string* payload_type = string_at(*doc, kPayloadType);
  if (!payload_type) return;
  if (*payload_type == "run.output.delta") {
    const std::string* t = string_at(*doc, kText);
    if (t && !t->empty()) {
      state.output += *t;
      sink(AgentStreamEvent(TextDelta{*t}));
    }
  } else if (*payload_type == "task.lifecycle.proposed") {
    const std::string* task_kind = string_at(*doc, kTaskKind);
    // A new model step starts a new line: "Hi." followed by "Next" would otherwise read "Hi.Next".
    // Nothing is added before the first output or after whitespace. The emptiness test must stay
    // ahead of ends_in_whitespace().
    if (task_kind && task_kind->starts_with("model.") && !state.output.empty() && !ends_in_whitespace(state.output)) {
      state.output += '\n';
      sink(AgentStreamEvent(TextDelta{"\n"}));
    }
  } else if (payload_type->size() >= 13 && payload_type->starts_with("run.terminal.")) {
    const std::string* terminal = string_at(*doc, kTerminal);
    // Either the terminal field or the type's own ending marks success. completed_text is set even
    // without a text, to "", so its presence shows that the run completed.
    if ((terminal && *terminal == "completed") || *payload_type == "run.terminal.completed") {
      const std::string* t = string_at(*doc, kText);
      state.completed_text = t ? *t : std::string();
    } else {
      const std::string* reason = string_at(*doc, kReason);
      // Set in every case: the reason if not empty, else the terminal value, else "". An empty
      // reason with the terminal "cancelled" gives "cancelled".
      state.failure = reason && !reason->empty() ? *reason : (terminal ? *terminal : std::string());
    }
  }
}

}  // namespace orvalo::agent_cli
