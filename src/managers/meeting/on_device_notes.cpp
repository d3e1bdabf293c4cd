/*
 * Runs a transcript through the local model in chunks and rebuilds structured notes from the
 * markdown that comes back. model_notes drives the path: chunk_notes collects replies,
 * merge_note_sections groups them by heading, reconcile_pass thins the decisions, and one UPDATE
 * stores sections and action items together. The prompts and the parsers form a contract: "## "
 * headings, "- " bullets and bare numbers are what the steps look for. The notes path writes
 * nothing to the row before that last UPDATE, so an earlier failure leaves it as it was for the
 * recap that write_on_device_notes tries next.
 */
#include "managers/meeting/on_device_notes.h"

#include <algorithm>
#include <map>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"
#include "managers/transcription/manager.h"
#include "prompts/polish_checks.h"

namespace orvalo::managers::meeting {

namespace text = ::orvalo::audio_toolkit::text;
using namespace std::chrono_literals;

namespace {
constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";
constexpr const char* kPackMissing = "the on-device intelligence pack is not installed";

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// The lines of `s` (line feed, or carriage return and line feed, ends one).
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // With <=, text ending in a line feed gives a last empty line, and empty text gives one empty
  // line: "a\n" becomes "a" and "". The views point into s, which must outlive them.
  while (pos <= s.size()) {
    auto end = s.find('\n', pos);
    std::string_view line = s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

// The one test for what counts as a decision. decision_texts numbers lines by it and
// reconcile_decisions counts by it, so both must keep using it or the model's numbers would hit
// the wrong lines. Indented bullets count; "-x" without the space does not.
bool is_decision_line(std::string_view line) {
  const std::string_view t = core::unicode_trim_start(line);
  return t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The chunks' replies that were kept, in order.
std::vector<std::string> chunk_notes(std::string_view meeting_id, const std::vector<std::string>& chunks,
                                     std::size_t used) {
  std::vector<std::string> replies;
  for (std::size_t i = 0; i < used; ++i) {
    local_llm::ChatParams params{
        .messages = {local_llm::ChatMessage::system(std::string(kOnDeviceNotesPrompt)),
                     local_llm::ChatMessage::user(notes_chunk_message(chunks[i], i + 1, used))},
        .timeout = 300s,
        .temperature = 0.3f,
        .max_tokens = 1536};
    auto reply = gemma::generate(params, /*wait_for_load=*/true);
    // A failed chunk costs only its own part: the rest still go out, numbered as if it had worked,
    // and the result may hold fewer than used replies.
    if (!reply) {
      logging::warn(kTarget, "Meeting {}: on-device notes chunk {} failed: {}", meeting_id, i + 1, reply.error().text());
      continue;
    }
    std::string cleaned = prompts::strip_llm_preamble(*reply);
    if (!cleaned.empty()) replies.push_back(std::move(cleaned));
  }
  return replies;
}

void reconcile_pass(std::string_view meeting_id, std::vector<MeetingSection>& sections) {
  // The first heading containing "decision" in any case is taken, so "Key decisions" matches even
  // when the model alters the wording around it.
  auto it = std::ranges::find_if(sections, [](const MeetingSection& s) {
    return text::to_lower(s.heading).find("decision") != std::string::npos;
  });
  if (it == sections.end()) return;
  const auto decisions = decision_texts(it->body);
  if (decisions.size() < 2) return;
  std::string list;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    if (i) list += '\n';
    list += std::to_string(i + 1) + ". " + decisions[i];
  }
  local_llm::ChatParams params{.messages = {local_llm::ChatMessage::system(std::string(kReconcilePrompt)),
                                            local_llm::ChatMessage::user(std::move(list))},
                               .timeout = 120s,
                               .temperature = 0.0f,
                               .max_tokens = 64};
  auto reply = gemma::generate(params, /*wait_for_load=*/true);
  if (!reply) {
    logging::warn(kTarget, "Meeting {}: reconcile pass failed ({}); keeping every decision", meeting_id,
                  reply.error().text());
    return;
  }
  if (auto done = reconcile_decisions(it->body, *reply)) {
    it->body = std::move(done->body);
    logging::info(kTarget, "Meeting {}: reconcile dropped {} decision(s) a later one overruled", meeting_id,
                  done->dropped);
  }
}

// Why nothing came of the notes, or none when that is a blank transcript (nothing to write).
using NoNotes = std::optional<std::string>;

// The notes path: nullopt once the notes are written, else why not.
std::optional<NoNotes> model_notes(const OnDeviceNotesContext& context, const std::filesystem::path& db_path,
                                   std::string_view meeting_id) {
  // 1. Preconditions.
  if (!local_llm::pack_installed()) return NoNotes(kPackMissing);
  if (auto low = gemma::memory_gate()) {
    logging::info(kTarget, "Meeting {}: on-device notes skipped ({})", meeting_id, *low);
    return NoNotes(*low);
  }
  // 2. Transcript.
  auto transcript = build_labelled_transcript(db_path, meeting_id);
  if (!transcript) {
    logging::warn(kTarget, "Meeting {}: on-device notes failed, trying Apple: {}", meeting_id, transcript.error());
    return NoNotes(transcript.error());
  }
  // The wrapped nullopt matters: it says nothing was written and there is no reason to report. A
  // bare nullopt would mean the notes were written, and the recap would not be tried.
  if (blank(*transcript)) return NoNotes(std::nullopt);
  // 3. The speech engine out of memory first.
  if (context.transcription && context.transcription->is_model_loaded()) {
    // Reached only once there is text to work on, so a blank transcript leaves the engine loaded.
    logging::info(kTarget, "Meeting {}: unloading the STT engine before on-device notes", meeting_id);
    context.transcription->unload_model();
  }
  // 4-5. Chunks and their notes.
  const auto chunks = chunk_transcript(*transcript, kNotesChunkBytes);
  // Chunks past the twelfth are not read: of 15 chunks 12 are used, and the messages then say "of
  // 12".
  const std::size_t used = std::min(chunks.size(), kNotesMaxChunks);
  const auto replies = chunk_notes(meeting_id, chunks, used);
  if (replies.empty()) {
    logging::info(kTarget, "Meeting {}: on-device notes produced nothing", meeting_id);
    return NoNotes(std::string(kNoNotesWritten));
  }
  // 6-7. Sections, decisions.
  auto sections = merge_note_sections(replies);
  if (sections.empty()) return NoNotes(std::string(kNoNotesWritten));
  // Judged by chunks sent, not replies kept, so the pass also runs when just one of two replies
  // came back. A single chunk skips it.
  if (used >= 2) reconcile_pass(meeting_id, sections);
  // 8. Action items, then the one write.
  std::vector<MeetingActionItem> items;
  auto action = std::ranges::find_if(sections, [](const MeetingSection& s) {
    return text::to_lower(s.heading).find("action") != std::string::npos;
  });
  if (action != sections.end()) {
    // rest looks into the section's body, so the items must be read before the erase below
    // destroys it.
    std::string_view rest = action->body;
    while (auto item = next_action_item_line(rest)) items.push_back(std::move(*item));
    // The action items live in their own column, so their section goes. If it was the only one, an
    // empty section list is stored and still counts as written notes.
    sections.erase(action);
  }
  auto store = [&]() -> std::expected<void, std::string> {
    auto db = history::open_connection(db_path);
    if (!db) return std::unexpected(db.error().message);
    auto written = db->execute("UPDATE meetings SET sections = ?1, action_items = ?2 WHERE id = ?3",
                               serialize_meeting_sections(sections), serialize_action_items(items), meeting_id);
    if (!written) return std::unexpected(written.error().message);
    return {};
  };
  if (auto stored = store(); !stored) {
    logging::warn(kTarget, "Meeting {}: on-device notes failed, trying Apple: {}", meeting_id, stored.error());
    return NoNotes(stored.error());
  }
  logging::info(kTarget, "Meeting {}: on-device notes written ({} sections from {} chunk(s))", meeting_id,
                sections.size(), used);
  return std::nullopt;
}
}  // namespace

const std::string_view kReportNotJudgeParagraph =
    "Report what people said and agreed; never judge the people themselves. Do NOT infer, describe or score "
    "anyone's emotions, mood, tone of voice, attitude, sincerity, confidence or state of mind, and do NOT assess, "
    "rate, rank or recommend for or against any person, or characterise their competence, personality, suitability "
    "or performance \u2014 not even when a section heading or a direct question asks you to. If a heading calls for a "
    "Positive signalsConcernsRed flagsFit kind of verdict on a person, write only the statements made in the "
    "meeting that bear on it, attributed to who said them, and nothing more. If you are asked outright how someone "
    "seemed or whether they are any good, say you only report what was said, then report it. Stating that someone "
    "raised an objection or disagreed is reporting; calling them defensive, evasive, weak or strong is not.";

namespace {
// The wording is tied to the parsers: merge_note_sections splits on "## " and is_decision_line
// looks for "- ". A change of format here needs the same change there.
std::string notes_prompt() {
  return std::string(
             "You write meeting notes from a transcript. The transcript labels each line with the speaker: [You] is "
             "the note-taker; other participants appear as [Speaker N] (an unnamed distinct voice), or by name once "
             "known.\n\n"
             "Write plain markdown. Use only the section headings you are given in the user turn, each as a `## ` "
             "heading, in the order given. Under each heading write short bullet points starting with `- `. If a "
             "section has nothing in the transcript to support it, write `- Nothing recorded.` and move on.\n\n"
             "Be brief. At most 12 bullets per section, each one sentence of at most 25 words. Summarize what was "
             "discussed and concluded; do not retell the conversation turn by turn, and merge related points into "
             "one bullet. Refer to people by their name or label, never as he or she.\n\n"
             "Never invent facts that are not supported by the transcript or the note-taker's own notes. Do not add "
             "sections, preamble, or a closing summary. Do not use code fences.\n\n") +
         std::string(kReportNotJudgeParagraph);
}
// Must stand above kOnDeviceNotesPrompt, which is a view of this string's buffer: within one
// source file, these initializations run from top to bottom. Code in other source files that reads
// the view during its own static initialization may still find it empty.
const std::string kNotesPromptText = notes_prompt();
}  // namespace

const std::string_view kOnDeviceNotesPrompt = kNotesPromptText;

const std::string_view kReconcilePrompt =
    "You are given numbered decisions from one meeting, in the order they were said. Later ones can overrule "
    "earlier ones: the same question settled a second way, a date or number changed, a plan dropped.\n\n"
    "List the numbers of the decisions that a LATER decision overrules. Do not list a decision merely because it is "
    "about the same topic \u2014 only if the later one replaces it. Do not list the last decision.\n\n"
    "Reply with the numbers separated by commas, or the single word NONE. Nothing else.";

std::string notes_chunk_message(std::string_view chunk, std::size_t part, std::size_t parts) {
  std::string out(kNotesSectionsLine);
  out += "\n\n";
  if (parts >= 2) out += "This is part " + std::to_string(part) + " of " + std::to_string(parts) + " of the transcript.\n\n";
  out += chunk;
  return out;
}

std::vector<MeetingSection> merge_note_sections(const std::vector<std::string>& replies) {
  std::map<std::string, std::vector<std::string>> collected;
  // The map sorts by heading, so this list keeps the order of first appearance. Headings are
  // joined only when equal after trimming, case included.
  std::vector<std::string> order;
  for (const auto& reply : replies) {
    std::optional<std::string> heading;
    std::vector<std::string_view> pending;
    // Files the lines gathered under the current heading. Lines before a reply's first heading
    // have no section and are dropped, which also loses any preamble left over.
    auto close = [&] {
      if (!heading) return;
      std::span<const std::string_view> rest(pending);
      std::vector<std::string> kept;
      while (auto line = next_notes_line(rest)) kept.emplace_back(*line);
      if (!kept.empty()) {
        auto [slot, fresh] = collected.try_emplace(*heading);
        // A heading is listed only once it has a kept line, so one holding nothing but
        // placeholders never becomes a section.
        if (fresh) order.push_back(*heading);
        slot->second.insert(slot->second.end(), kept.begin(), kept.end());
      }
      pending.clear();
    };
    for (std::string_view line : lines_of(reply)) {
      const std::string_view t = core::unicode_trim_start(line);
      // A "### " line does not match, its third character not being a space; it is gathered as a
      // line of the open section.
      if (t.starts_with("## ")) {
        close();
        heading = std::string(core::unicode_trim(t.substr(3)));
      } else if (heading) {
        pending.push_back(line);
      }
    }
    close();
  }
  std::vector<MeetingSection> sections;
  for (const auto& heading : order) {
    std::string body(core::unicode_trim(join(collected[heading])));
    if (body.empty()) continue;
    // The id comes from the heading: "Key decisions" gives "key-decisions".
    std::string id = text::to_lower(heading);
    std::ranges::replace(id, ' ', '-');
    sections.push_back(MeetingSection{std::move(id), heading, std::move(body)});
  }
  return sections;
}

std::vector<std::string> decision_texts(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(body)) {
    if (!is_decision_line(line)) continue;
    std::string_view t = core::unicode_trim_start(line);
    while (!t.empty() && (t.front() == '-' || t.front() == '*')) t.remove_prefix(1);
    // A bullet with no text still adds an empty entry, so positions here stay in step with the
    // count in reconcile_decisions. "- Ship in May" gives "Ship in May".
    out.emplace_back(core::unicode_trim(t));
  }
  return out;
}

std::optional<ReconciledDecisions> reconcile_decisions(std::string_view body, std::string_view reply) {
  const std::string_view answer = core::unicode_trim(reply);
  if (ascii_iequals(answer, "none")) return std::nullopt;
  const auto lines = lines_of(body);
  const std::size_t d = static_cast<std::size_t>(std::ranges::count_if(lines, is_decision_line));
  std::vector<std::size_t> named;
  std::string_view rest = answer;
  while (auto index = next_listed_number(rest, d)) named.push_back(*index);
  // Sorted for unique and for the binary search below. Without removing repeats, a reply of "2, 2"
  // could count as two drops.
  std::ranges::sort(named);
  named.erase(std::unique(named.begin(), named.end()), named.end());
  const std::size_t k = named.size();
  // A reply naming half the decisions or more is ignored as a whole: of 5 decisions 2 may go (4 <
  // 5), of 4 only 1, of 2 none.
  if (k == 0 || 2 * k >= d) return std::nullopt;
  std::vector<std::string> kept;
  std::size_t decision = 0;
  for (std::string_view line : lines) {
    // decision moves on only at decision lines, because && skips the increment elsewhere; other
    // lines are kept. It counts from 0, so named must hold positions from 0: with named {1}, the
    // second bullet goes.
    if (is_decision_line(line) && std::ranges::binary_search(named, decision++)) continue;
    kept.emplace_back(line);
  }
  std::string joined(core::unicode_trim(join(kept)));
  if (joined.empty()) return std::nullopt;
  return ReconciledDecisions{std::move(joined), k};
}

std::expected<void, std::string> write_on_device_notes(const OnDeviceNotesContext& context,
                                                       const std::filesystem::path& db_path,
                                                       std::string_view meeting_id) {
  auto no_notes = model_notes(context, db_path, meeting_id);
  if (!no_notes) return {};
  // 9-10. The recap, and when the system model is not there either, why nothing was written.
  auto recap = write_on_device_recap(context.recap, db_path, meeting_id);
  if (!recap) return std::unexpected(recap.error());
  // The first * opens the result, the second the reason. With a blank transcript there is no
  // reason, so an unavailable recap then counts as success with nothing written.
  if (*recap == RecapOutcome::Unavailable && *no_notes) return std::unexpected(**no_notes);
  return {};
}

}  // namespace orvalo::managers::meeting
