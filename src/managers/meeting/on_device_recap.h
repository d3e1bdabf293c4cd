// The last resort of the on-device notes: the operating system's own language model (through the
// system-model bridge) pulls the key points out of a meeting's transcript, and they become the
// meeting's only notes section, "Recap". Nothing leaves the computer; the action items stay.
//
//   auto done = write_on_device_recap(system_recap_bridge(), db_path, id);   // blocks: up to 24 passes
//   if (done && *done == RecapOutcome::Unavailable) ...                       // no system model here
//
// Stateless; any thread. The bridge calls are synchronous and run one after another; the row is
// written once, on its own connection, and only when points were found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apple_intelligence/apple_intelligence.h"

namespace orvalo::managers::meeting {

inline constexpr std::size_t kRecapChunkBytes = 3'500;
inline constexpr std::size_t kRecapMaxChunks = 24;
inline constexpr std::int32_t kRecapMaxTokens = 300;

// The instructions of every recap pass.
extern const std::string_view kRecapPrompt;

// The system-model bridge's three calls; tests plug in a scripted model.
struct RecapBridge {
  std::function<std::int32_t()> available;
  std::function<AppleLLMResponse*(const char* instructions, const char* content, std::int32_t max_tokens)> process;
  std::function<void(AppleLLMResponse*)> release;
};
// The bridge's own C functions (on Linux: always unavailable).
RecapBridge system_recap_bridge();

// What a recap that did not fail did. Every one leaves the row untouched except Written.
enum class RecapOutcome { Written, NothingFound, BlankTranscript, Unavailable };

// Runs the recap of meeting `meeting_id`. Errors: the transcript's or the database's.
std::expected<RecapOutcome, std::string> write_on_device_recap(const RecapBridge& bridge,
                                                               const std::filesystem::path& db_path,
                                                               std::string_view meeting_id);

// ---- steps, shared with the on-device notes ----

// The transcript cut at line feeds (a carriage return before one dropped) into runs of whole
// lines, each followed by a line feed, of at most `limit` bytes; a longer line is a chunk of its
// own. A blank last chunk is not counted. Every chunk is returned; callers use the first few.
std::vector<std::string> chunk_transcript(std::string_view transcript, std::size_t limit);

// Adds the key points of one answer to `points` (in order, without repeats).
void add_recap_points(std::string_view answer, std::vector<std::string>& points);

// One pass: the answer's text, or why the pass failed. Every record received is released once.
std::expected<std::string, std::string> recap_pass(const RecapBridge& bridge, std::string_view chunk);

}  // namespace orvalo::managers::meeting
