/*
 * Holds the tools the server offers and runs the one a client names. read_tools_table registers
 * the archive tools and add_action_tools puts the others into the same table, where each route
 * pairs a description with a typed body. list() turns the descriptions into the records a client
 * sees, and call_tool finds a route by the same name, calls it and wraps the outcome as MCP
 * content. A body can fail in two ways: an RpcError becomes a JSON-RPC error, while a ToolResult
 * marked as an error is still a normal result, with isError set.
 */
#include "mcp_server/tool_table.h"

#include "mcp_server/action_tools.h"
#include "mcp_server/get_meeting.h"
#include "mcp_server/list_meetings.h"
#include "mcp_server/search_meetings.h"
#include "mcp_server/params.h"

namespace orvalo::mcp_server {

namespace {

// The description texts go out word for word in tool_record, and a client has little else to
// choose a tool by. They refer to other tools, parameters and reply fields by name, so renaming
// one of those means changing the texts here too.
constexpr std::string_view kSearchDescription =
    "Search recorded meetings by keyword or phrase. Matches titles, notes, action items, participant names, and the "
    "spoken transcript. Each meeting comes back with its transcript hits: the time, the lines around each hit, and a "
    "cursor that opens get_meeting right at that point (pass it as get_meeting's cursor). Use when the user asks what "
    "was said or decided on a call. Do not use to page the whole archive (list_meetings) or to open a known id "
    "(get_meeting). Does not modify meetings.";

// read_tools_table registers list_meetings whatever the archive setting is, so the sentence on
// full archive access is how a client learns of the limit before calling.
constexpr std::string_view kListDescription =
    "List every meeting in the archive, newest first, as metadata only — id, title, date, length, source and "
    "participants, with no notes or transcript. Page by passing each reply's next_cursor back as cursor until "
    "next_cursor is null; that walk returns every meeting exactly once. Use to index the archive. Do not use to find "
    "a topic (search_meetings) or to read notes/transcript (get_meeting). Requires full archive access; without it, "
    "use search_meetings. Does not modify meetings.";

// The paging loop described here rests on the reply's field names: the client repeats the call
// with next_cursor until transcript_page.complete is true.
constexpr std::string_view kGetDescription =
    "Read one recorded meeting: AI notes, action items, participants, and the speaker-labeled transcript. Long "
    "transcripts come back in pages; each page's transcript_page says which segments and minutes it covers, the "
    "meeting's total length, how many pages are left, and a next_cursor. To read the whole meeting, keep calling with "
    "the same id and cursor = next_cursor until transcript_page.complete is true — never treat one page as the full "
    "call. To read one stretch, pass start_minute and/or end_minute (e.g. 60 and 122); a search hit's cursor opens "
    "the transcript at that hit. Notes come on the first page. Takes an id from search_meetings or list_meetings. "
    "Does not modify meetings. Unknown ids error rather than returning an empty meeting.";

// This tool returns before the transcript exists, so the text has to spell out the follow-up: poll
// get_meeting with the returned id until its status is "ready".
constexpr std::string_view kAddRecordingDescription =
    "Add a recording to the user's Orvalo meetings so Orvalo transcribes it, with speakers and AI notes, exactly as "
    "if they had used Upload recording. Give `path` (an audio or video file on this computer) or `url` (a direct "
    "https link to an audio or video FILE), not both. Returns a meeting_id at once; transcription continues in "
    "Orvalo. Then call get_meeting with that id every 20-30 seconds until status is \"ready\" and read every page. "
    "Orvalo does not download from YouTube, X, TikTok, Instagram, Vimeo or similar sites: for those, ask the user "
    "for the file. Needs the Orvalo app open and signed in.";

constexpr std::string_view kNarrateDescription =
    "Turn a script into a finished audio file spoken by a Orvalo voice, and return its path. In Cloud Mode, Soniox "
    "voices support MP3, WAV and FLAC with optional tone and speed. Explicitly selected Speechify voices support "
    "English MP3 at natural tone and normal speed. The selected cloud provider receives the script. In On-Device "
    "Mode, Orvalo generates WAV locally and Speechify voices are unavailable. Up to 5,000 characters per call (about "
    "five minutes of speech); split longer scripts. Takes about as long as the audio it makes. The audio is "
    "AI-generated: say so wherever it is published. Use list_narration_voices to choose a voice. Needs the Orvalo "
    "app open and signed in.";

constexpr std::string_view kVoicesDescription =
    "List the voices and languages narrate can use: each voice's name, gender and accent, the language codes, and "
    "the default voice. Soniox voices speak all listed languages. Speechify voices support only the languages and "
    "formats shown on their own entries. Does not create anything.";

// The four flags are positional and easy to swap: read_only, destructive, idempotent, open_world.
// The archive tools pass true, false, true, false; add_recording passes false, false, false, true.
// The schema pointer is left null here.
ToolDescription describe(std::string_view name, std::string_view title, std::string_view description, bool read_only,
                         bool destructive, bool idempotent, bool open_world) {
  return ToolDescription{std::string(name), std::string(title), std::string(description), read_only, destructive,
                         idempotent, open_world, nullptr};
}

// An action tool's body: its bridge outcome as a ready tool result.
template <typename P, ToolResult (*Action)(const MeetingServer&, const P&)>
ToolOutcome forwarded(const MeetingServer& server, const P& p) {
  // The action is a template argument, so each instantiation is a plain function with the
  // signature a route body needs. It never returns the RpcError side: whatever goes wrong in the
  // action has to be told inside its ToolResult.
  return ToolReply(Action(server, p));
}

}  // namespace

void ToolTable::add(ToolRoute route) {
  // The name is copied out first because the route is moved in the next call. Taking the key from
  // the description keeps the listed name and the callable name the same. Adding a name twice
  // replaces the earlier route.
  std::string name = route.description.name;
  routes_.insert_or_assign(std::move(name), std::move(route));
}

// The pointer leads into the table and is good only while the table lives; null means there is no
// such tool.
const ToolRoute* ToolTable::find(std::string_view name) const {
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : &it->second;
}

nlohmann::json tool_record(const ToolDescription& d) {
  return {{"name", d.name},
          {"description", d.description},
          {"inputSchema", d.input_schema ? *d.input_schema : nlohmann::json::object()},
          {"annotations",
           {{"title", d.title},
            {"readOnlyHint", d.read_only},
            {"destructiveHint", d.destructive},
            {"idempotentHint", d.idempotent},
            {"openWorldHint", d.open_world}}}};
}

nlohmann::json ToolTable::list() const {
  nlohmann::json tools = nlohmann::json::array();
  // The order of registration does not show: with the action tools added, the list runs
  // add_recording, get_meeting, list_meetings, list_narration_voices, narrate, search_meetings.
  for (const auto& [name, route] : routes_) tools.push_back(tool_record(route.description));  // std::map: sorted
  return {{"tools", std::move(tools)}};
}

// Each body here passes an RpcError on unchanged and wraps a JSON reply in ToolReply, which
// call_tool later writes out as text. The table is returned by value, so the caller can extend its
// own copy, as run_meeting_server does when actions are enabled.
ToolTable read_tools_table() {
  ToolTable t;
  t.add(make_route<SearchParams>(describe("search_meetings", "Search recorded meetings by keyword", kSearchDescription,
                                          true, false, true, false),
                                 [](const MeetingServer& server, const SearchParams& p) -> ToolOutcome {
                                   auto reply = search_meetings(server, p);
                                   if (!reply) return std::unexpected(std::move(reply).error());
                                   return ToolReply(std::move(*reply));
                                 }));
  t.add(make_route<ListParams>(describe("list_meetings", "List recorded meetings as metadata", kListDescription, true,
                                        false, true, false),
                               [](const MeetingServer& server, const ListParams& p) -> ToolOutcome {
                                 auto reply = list_meetings(server, p);
                                 if (!reply) return std::unexpected(std::move(reply).error());
                                 return ToolReply(std::move(*reply));
                               }));
  t.add(make_route<GetMeetingParams>(
      describe("get_meeting", "Read one recorded meeting in full", kGetDescription, true, false, true, false),
      [](const MeetingServer& server, const GetMeetingParams& p) -> ToolOutcome {
        auto reply = get_meeting(server, p);
        if (!reply) return std::unexpected(std::move(reply).error());
        return ToolReply(std::move(*reply));
      }));
  return t;
}

// Must be given a table to extend, and leaves its other routes in place. Unlike the archive tools,
// these bodies return a ready ToolResult through forwarded, and each route passes true as
// make_route's last argument.
void add_action_tools(ToolTable& t) {
  t.add(make_route<AddRecordingParams>(describe("add_recording", "Add a recording for Orvalo to transcribe",
                                                kAddRecordingDescription, false, false, false, true),
                                       forwarded<AddRecordingParams, add_recording>, true));
  t.add(make_route<NarrateParams>(describe("narrate", "Narrate a script to an audio file", kNarrateDescription, false,
                                           false, false, true),
                                  forwarded<NarrateParams, narrate>, true));
  t.add(make_route<NoParams>(describe("list_narration_voices", "List narration voices", kVoicesDescription, true,
                                      false, true, true),
                             forwarded<NoParams, list_narration_voices>, true));
}

// The checks run in a fixed order: name, lookup, task, arguments. An unknown tool called with a
// task is therefore reported as "tool not found". No tool body runs until all of them have passed.
std::expected<nlohmann::json, RpcError> call_tool(const ToolTable& table, const MeetingServer& server,
                                                  const nlohmann::json& params) {
  const nlohmann::json* name = jsonrpc::member(params, "name");
  if (!name || !name->is_string()) {
    // The pointer tells the two cases apart: null means that the field is missing, non-null that
    // it holds something other than a string.
    return std::unexpected(RpcError{jsonrpc::kInvalidParams,
                                    name ? "failed to deserialize parameters: invalid type: name must be a string"
                                         : "failed to deserialize parameters: missing field `name`"});
  }
  const ToolRoute* route = table.find(name->get_ref<const std::string&>());
  if (!route) return std::unexpected(RpcError{jsonrpc::kInvalidParams, "tool not found"});
  // An explicit null task counts as absent and the call goes on.
  if (const nlohmann::json* task = jsonrpc::member(params, "task"); task && !task->is_null())
    return std::unexpected(RpcError{jsonrpc::kInvalidParams, "Tool does not support task-based invocation"});

  // Static, so that the pointer taken below stays valid and calls without arguments share one
  // object.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* arguments = jsonrpc::member(params, "arguments");
  // Missing and null arguments both become {}, so a tool without parameters can be called either
  // way. Any other value, even one that is no object, goes to the route as it came.
  if (!arguments || arguments->is_null()) arguments = &kEmpty;

  auto outcome = route->call(server, *arguments);
  if (!outcome) return std::unexpected(std::move(outcome).error());
  ToolResult result;
  // A JSON reply still has to be turned into text, while a ToolResult already holds its text and
  // error flag and is moved out as it is.
  if (auto* reply = std::get_if<nlohmann::json>(&*outcome)) {
    try {
      // dump() throws on text that is not valid UTF-8. Catching it here turns one bad reply into
      // an error answer for this request only.
      result.text = reply->dump();
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(RpcError{jsonrpc::kInternalError, "fail to serialize response to json"});
    }
  } else {
    result = std::get<ToolResult>(std::move(*outcome));
  }
  // The reply travels as a string inside the content, not as nested JSON: {"a":1} arrives as the
  // text "{\"a\":1}", which the client has to parse again. The explicit array call makes content a
  // list with one text item.
  return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(result.text)}}})},
                        {"isError", result.is_error}};
}

}  // namespace orvalo::mcp_server
