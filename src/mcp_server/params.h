// The parameter records of the MCP tools. Each field's documentation is the `description` of its
// JSON Schema property (schema.h), so the texts here are what an assistant reads.
// A std::optional field may be missing or null (not given); the others are required.
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.h"

namespace orvalo::mcp_server {

namespace json = ::orvalo::core::json;

// Only query is required. search_meetings trims it before use, and a blank query selects meetings
// without reporting any hits.
struct SearchParams {
  std::string query;
  std::optional<std::uint32_t> limit;
  // Read as 0 while full archive access is off, so a value given then is ignored and not refused.
  std::optional<std::uint32_t> offset;
  // 0 is accepted and shows no transcript hits, though they are still counted; values above 10 are
  // treated as 10.
  std::optional<std::uint32_t> hits_per_meeting;
};
// The defaults and caps quoted in these texts are applied in search_meetings, not here, so a
// change there needs the wording changed too.
ORVALO_RECORD(SearchParams, "",
              ORVALO_FIELD(query, "Words or a phrase to find across meeting titles, notes, and what was\nactually said."),
              ORVALO_FIELD(limit, "Max meetings to return (default 10, cap 20)."),
              ORVALO_FIELD(offset, "Skip this many matches. Only honoured when the user has enabled full\narchive access; without it there is no way to page past the cap."),
              ORVALO_FIELD(hits_per_meeting, "Transcript hits to show per meeting, each with the lines around it\nand a cursor that opens get_meeting at that point (default 3, cap 10)."));

// With no field required, a call without arguments is valid and lists the newest 50 meetings, and
// the schema has no "required" entry.
struct ListParams {
  // Pulled into 1 to 200 by list_meetings, so 0 lists one meeting and 500 lists at most 200.
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  // Takes precedence over offset: once it parses to a position, offset counts as 0 and the reply
  // leaves out its offset fields. Blank text counts as not given.
  std::optional<std::string> cursor;
};
ORVALO_RECORD(ListParams, "",
              ORVALO_FIELD(limit, "Max meetings to return (default 50, cap 200). A page can come back\nshorter when the reply would not fit; `next_cursor` covers the rest."),
              ORVALO_FIELD(offset, "Skip this many meetings. Prefer `cursor`, which cannot skip or repeat\na meeting when one is recorded or deleted while you page."),
              ORVALO_FIELD(cursor, "Continue listing: pass the previous page's `next_cursor` unchanged."));

// The cursor is text because it also carries what search_meetings puts in a hit: the number of the
// segment before it, so a hit on segment 12 gives "11".
struct GetMeetingParams {
  std::string id;
  std::optional<std::string> cursor;
  // Minutes are doubles, so a fraction such as 60.5 can be given.
  std::optional<double> start_minute;
  std::optional<double> end_minute;
};
ORVALO_RECORD(GetMeetingParams, "",
              ORVALO_FIELD(id, "Meeting id from search_meetings or list_meetings (e.g. \"mtg-1786560198190\")."),
              ORVALO_FIELD(cursor, "Continue reading: pass the previous page's `next_cursor` unchanged. A\nsearch hit's `cursor` works too and opens the transcript at that hit."),
              ORVALO_FIELD(start_minute, "Start the transcript at this minute of the meeting (e.g. 60). Ignored\nwhen `cursor` is set."),
              ORVALO_FIELD(end_minute, "Stop before this minute (e.g. 122). With `start_minute`, reads one\nstretch of a long meeting; it still pages if the stretch is long."));

// Both sources are optional, so the record can hold neither or both. The rule to give just one
// stands only in the field texts, as schema_of writes no either-or constraint.
struct AddRecordingParams {
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> title;
};
ORVALO_RECORD(AddRecordingParams, "",
              ORVALO_FIELD(path, "Full path of an audio or video file on this computer (mp3, m4a, mp4,\naac, wav, aif, aiff, flac, ogg). Give this or `url`, not both."),
              ORVALO_FIELD(url, "Direct https link to an audio or video FILE (a podcast episode's\naudio, a shared Drive/Dropbox file, a file on a website). Page links\nfrom YouTube, X, TikTok, Instagram, Vimeo and similar sites are\nrefused: ask the user for the file instead."),
              ORVALO_FIELD(title, "Title for the meeting in Orvalo. Defaults to the file's name."));

// Only text is required. The length limit, the speed range and the lists of tones and formats are
// stated in the descriptions alone: the generated schema carries no maximum length, range or
// enumeration for them, so code reading this record cannot take them as already enforced by the
// schema.
struct NarrateParams {
  std::string text;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<std::string> tone;
  std::optional<float> speed;
  std::optional<std::string> format;
  std::optional<std::string> output_path;
};
ORVALO_RECORD(NarrateParams, "",
              ORVALO_FIELD(text, "The script to speak, up to 5,000 characters (about five minutes).\nSplit longer scripts and narrate each part."),
              ORVALO_FIELD(voice, "A voice name from list_narration_voices (e.g. \"Adrian\", \"Victoria\").\nDefaults to Orvalo's narration voice."),
              ORVALO_FIELD(language, "Two-letter language code of the script (e.g. \"en\", \"es\", \"fr\", \"de\").\nDefaults to Orvalo's app language, then English."),
              ORVALO_FIELD(tone, "Delivery: one of excited, happy, warm, calm, playful, serious,\ndramatic, deadpan, whispering, sad. For a single moment instead, write\nan English audio tag into the text itself, e.g. \"[laughs]\", \"[pause]\",\n\"[whispering] the secret is\"."),
              ORVALO_FIELD(speed, "Speaking rate from 0.7 (slower) to 1.3 (faster); 1.0 is normal."),
              ORVALO_FIELD(format, "\"mp3\" (default, 128 kbps), \"wav\" or \"flac\" (lossless, 48 kHz)."),
              ORVALO_FIELD(output_path, "Full path for the audio file, ending in the format's extension (.wav\nwhen Orvalo is in On-Device Mode). Must not exist yet. Defaults to a\nnew file in Downloads/Orvalo Narrations."));

// For a tool without arguments: schema_of returns early on an empty field list, leaving just the
// dialect, the title and type "object".
struct NoParams {};
// The empty record still needs this block, because input_schema accepts only reflected records.
ORVALO_RECORD(NoParams, "");

}  // namespace orvalo::mcp_server
