#include "managers/meeting/on_device_recap.h"

#include <algorithm>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/records.h"

namespace orvalo::managers::meeting {

namespace text = ::orvalo::audio_toolkit::text;

namespace {
constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// Invalid UTF-8 replaced by U+FFFD.
std::string lossy(const char* s) {
  if (!s) return {};
  std::string out;
  for (const auto& c : text::decode(s)) text::append_utf8(out, c.value);
  return out;
}

std::expected<std::string, std::string> c_string(std::string_view s) {
  if (auto at = s.find('\0'); at != std::string_view::npos)
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(at));
  return std::string(s);
}
}  // namespace

const std::string_view kRecapPrompt =
    "Extract the key points from the meeting transcript.\n"
    "\n"
    "Output format - follow exactly:\n"
    "- one point per line\n"
    "- every line begins with a hyphen and a space\n"
    "- between 3 and 6 lines total\n"
    "- each line is one short sentence, under 15 words\n"
    "\n"
    "Do NOT copy sentences from the transcript. Do NOT output a paragraph. Do NOT add a heading or any text "
    "before or after the list. Never invent names, dates, or amounts. Report what people said; never judge the "
    "people themselves - do not describe anyone's emotions, mood, tone, attitude or state of mind, and do not "
    "assess or rate any person's competence, suitability or performance.";

RecapBridge system_recap_bridge() {
  return RecapBridge{.available = [] { return is_apple_intelligence_available(); },
                     .process = [](const char* i, const char* c, std::int32_t t) {
                       return process_text_with_system_prompt_apple(i, c, t);
                     },
                     .release = [](AppleLLMResponse* r) { free_apple_llm_response(r); }};
}

std::vector<std::string> chunk_transcript(std::string_view transcript, std::size_t limit) {
  std::vector<std::string> chunks;
  std::string current;
  std::size_t pos = 0;
  while (pos < transcript.size()) {
    auto end = transcript.find('\n', pos);
    std::string_view line = transcript.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? transcript.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!current.empty() && current.size() + line.size() + 1 > limit) chunks.push_back(std::exchange(current, {}));
    current.append(line);
    current.push_back('\n');
  }
  if (!blank(current)) chunks.push_back(std::move(current));
  return chunks;
}

void add_recap_points(std::string_view answer, std::vector<std::string>& points) {
  std::string body(answer);
  const auto non_blank = std::ranges::count_if(chunk_transcript(answer, 0), [](const std::string& l) { return !blank(l); });
  std::size_t separators = 0;
  for (auto at = body.find(" - "); at != std::string::npos; at = body.find(" - ", at + 3)) ++separators;
  if (non_blank <= 1 && separators >= 2) {
    std::string split;
    for (std::size_t i = 0; i < body.size();) {
      if (body.compare(i, 3, " - ") == 0) {
        split += "\n- ";
        i += 3;
      } else {
        split += body[i++];
      }
    }
    body = std::move(split);
  }
  std::size_t pos = 0;
  while (pos <= body.size()) {
    auto end = body.find('\n', pos);
    std::string_view line = std::string_view(body).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? body.size() + 1 : end + 1;
    line = core::unicode_trim(line);
    while (true) {
      if (line.starts_with('*') || line.starts_with('-')) line.remove_prefix(1);
      else if (line.starts_with("\u2022")) line.remove_prefix(3);
      else break;
    }
    line = core::unicode_trim(line);
    if (line.size() <= 8) continue;
    if (std::ranges::find(points, line) != points.end()) continue;
    points.emplace_back(line);
  }
}

std::expected<std::string, std::string> recap_pass(const RecapBridge& bridge, std::string_view chunk) {
  auto instructions = c_string(kRecapPrompt);
  if (!instructions) return std::unexpected(instructions.error());
  auto content = c_string(chunk);
  if (!content) return std::unexpected(content.error());
  AppleLLMResponse* record = bridge.process(instructions->c_str(), content->c_str(), kRecapMaxTokens);
  if (!record) return std::unexpected(std::string("Null response from Apple LLM"));
  std::expected<std::string, std::string> out;
  if (record->success == 1) out = lossy(record->response);
  else out = std::unexpected(record->error_message ? lossy(record->error_message) : std::string("Unknown error"));
  bridge.release(record);
  return out;
}

std::expected<RecapOutcome, std::string> write_on_device_recap(const RecapBridge& bridge,
                                                               const std::filesystem::path& db_path,
                                                               std::string_view meeting_id) {
  if (!bridge.available || bridge.available() != 1) {
    logging::info(kTarget, "Meeting {}: on-device recap skipped (Apple Intelligence unavailable)", meeting_id);
    logging::info(kTarget, "Meeting {}: on-device recap produced nothing", meeting_id);
    return RecapOutcome::Unavailable;
  }
  auto transcript = build_labelled_transcript(db_path, meeting_id);
  if (!transcript) return std::unexpected(transcript.error());
  if (blank(*transcript)) {
    logging::info(kTarget, "Meeting {}: on-device recap produced nothing", meeting_id);
    return RecapOutcome::BlankTranscript;
  }

  const auto chunks = chunk_transcript(*transcript, kRecapChunkBytes);
  const std::size_t used = std::min(chunks.size(), kRecapMaxChunks);
  std::vector<std::string> points;
  for (std::size_t q = 0; q < used; ++q) {
    auto answer = recap_pass(bridge, chunks[q]);
    if (!answer) {
      logging::warn(kTarget, "Meeting {}: on-device recap pass {} failed: {}", meeting_id, q, answer.error());
      continue;
    }
    add_recap_points(*answer, points);
  }
  logging::info(kTarget, "Meeting {}: on-device recap extracted {} point(s) from {} of {} chunk(s)", meeting_id,
                points.size(), used, chunks.size());
  if (points.empty()) {
    logging::info(kTarget, "Meeting {}: on-device recap produced nothing", meeting_id);
    return RecapOutcome::NothingFound;
  }

  std::string body;
  for (const auto& p : points) {
    if (!body.empty()) body += '\n';
    body += "- " + p;
  }
  const std::vector<MeetingSection> sections{{"recap", "Recap", std::move(body)}};
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  auto written = db->execute("UPDATE meetings SET sections = ?1 WHERE id = ?2", serialize_meeting_sections(sections),
                             meeting_id);
  if (!written) return std::unexpected(written.error().message);
  return RecapOutcome::Written;
}

}  // namespace orvalo::managers::meeting
