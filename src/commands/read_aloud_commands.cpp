/*
 * Connects three commands to the reading history and to a function that starts a reading. The
 * newest entry goes either into a shortened summary or, in full, back to the starter. The summary
 * and replay functions take the history pointer and the starter as arguments, so only the bodies
 * and the two lookup helpers touch the command context.
 */
#include "commands/read_aloud_commands.h"

#include "audio_toolkit/text/unicode.h"
#include "commands/dispatch/dispatcher.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "read_aloud/triggers.h"
#include "shell/app.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";

// The application is looked up once, when the starter is made, but its absence matters only when
// the starter is called; the log line then names the source of the dropped request.
ReadingStarter starter_of(CommandContext& ctx) {
  auto handle = ctx.state.try_get<shell::AppHandle>();
  shell::App* app = handle ? handle->app : nullptr;
  return [app](std::string text, std::string_view source) {
    if (!app) {
      logging::warn(kTarget, "read_aloud: {} request dropped: the application is not running", source);
      return;
    }
    read_aloud::begin_read_aloud(*app, std::move(text), source);
  };
}

// The pointer does not own the manager; the bodies use it within the same call and do not keep it.
const managers::history::HistoryManager* history_of(CommandContext& ctx) {
  return ctx.state.try_get<managers::history::HistoryManager>().get();
}

}  // namespace

LastReadAloud last_read_aloud_of(std::string_view text, std::int64_t timestamp) {
  namespace t = audio_toolkit::text;
  std::string snippet;
  // Counts characters, not bytes, so the cut cannot split a multi-byte character. A text of 161
  // characters whose 160th is a space becomes 159 characters plus the ellipsis.
  if (t::char_count(text) <= kSnippetChars) snippet = std::string(text);
  else snippet = std::string(core::unicode_trim_end(t::first_chars(text, kSnippetChars))) + "\u2026";
  // Words are counted over the full text, not the snippet.
  return LastReadAloud{std::move(snippet), read_aloud::count_words(text), timestamp};
}

std::optional<LastReadAloud> last_read_aloud(const managers::history::HistoryManager* history) {
  if (!history) return std::nullopt;
  auto latest = history->latest_of_kind();
  // The outer test catches a failed query, the inner one an empty history; both must pass before
  // the double dereference.
  if (!latest || !*latest) return std::nullopt;
  return last_read_aloud_of((*latest)->transcription_text, (*latest)->timestamp);
}

void replay_last_read_aloud(const managers::history::HistoryManager* history, const ReadingStarter& begin) {
  if (!history) return;
  auto latest = history->latest_of_kind();
  if (!latest || !*latest) {
    logging::info(kTarget, "read_aloud: replay requested but history holds no reads");
    return;
  }
  begin((*latest)->transcription_text, "replay");
}

void register_read_aloud_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::read_text_with_overlay>([](CommandContext& ctx, std::string text) {
    starter_of(ctx)(std::move(text), "history");
  });
  bodies.bind<CommandId::get_last_read_aloud>(
      [](CommandContext& ctx) { return last_read_aloud(history_of(ctx)); });
  bodies.bind<CommandId::replay_last_read_aloud>(
      [](CommandContext& ctx) { replay_last_read_aloud(history_of(ctx), starter_of(ctx)); });
}

}  // namespace orvalo::commands
