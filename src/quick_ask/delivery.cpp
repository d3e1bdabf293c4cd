/*
 * Ends a turn along one of three paths: a stopped turn closes the session, an error is shown for a
 * moment, and an answer is stored, shown and spoken before the follow-up starts. The reply options
 * come from the answer text alone, by reading its lines from the bottom up and falling back to a
 * yes or no test. They are set as pending before the follow-up starts, so the next turn can find
 * them. The stop flag is checked twice, before anything is shown and again after the speech.
 */
#include "quick_ask/delivery.h"

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "quick_ask/agent_feedback.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/session.h"
#include "quick_ask/speech_splitter.h"
#include "shell/app.h"
#include "tts/playback_state.h"
#include "tts/quick_ask_speech.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::quick_ask";
namespace text = audio_toolkit::text;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after an option marker, or none for a line without one.
std::optional<std::string_view> after_marker(std::string_view line) {
  if (line.empty()) return std::nullopt;
  // A bullet needs no space after it, and the multi-byte dashes and dots are removed whole because
  // the cut uses the bullet's byte length.
  for (std::string_view bullet : {"-", "*", "\u2013", "\u2022"})
    if (line.starts_with(bullet)) return line.substr(bullet.size());
  // Counting goes up to three digits so that a longer number can be told apart and refused: "12.
  // Tea" gives " Tea", while "123. Tea" gives none. A single letter works too, as in "b) Tea".
  std::size_t digits = 0;
  while (digits < line.size() && digits < 3 && is_ascii_digit(line[digits])) ++digits;
  std::size_t marker = 0;
  if (digits == 1 || digits == 2) marker = digits;
  else if (digits == 0 && is_ascii_letter(line[0])) marker = 1;
  if (marker == 0 || marker >= line.size()) return std::nullopt;
  if (line[marker] != '.' && line[marker] != ')') return std::nullopt;
  return line.substr(marker + 1);
}

// Trims, drops trailing commas, full stops and semicolons, then trims again for spaces that stood
// before them: " Tea ;" becomes "Tea". A question mark stays.
std::string option_text(std::string_view rest) {
  auto value = core::unicode_trim(rest);
  while (!value.empty() && (value.back() == ',' || value.back() == '.' || value.back() == ';')) value.remove_suffix(1);
  return std::string(core::unicode_trim(value));
}

// The option lines of the last block of them, top to bottom.
std::vector<std::string> option_lines(std::string_view answer) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The bound is inclusive so that text after a final line break, even empty text, still counts as
  // a line; the search for the next break ends the loop.
  while (start <= answer.size()) {
    const auto end = answer.find('\n', start);
    auto line = answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<std::string> found;
  // Going upwards, lines without an option are skipped until the first option is found; after
  // that, such a line ends the block. In "1. Tea", "2. Coffee", "Which one?" the question is
  // skipped and both options are kept. A blank line between two options therefore leaves just the
  // lower ones.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto line = core::unicode_trim(*it);
    const auto rest = after_marker(line);
    if (!rest) {
      if (!found.empty()) break;
      continue;
    }
    auto option = option_text(*rest);
    if (option.empty()) {
      if (!found.empty()) break;
      continue;
    }
    found.push_back(std::move(option));
  }
  // The options were gathered bottom first, so they are reversed back into reading order.
  return {found.rbegin(), found.rend()};
}

bool offers_yes_or_no(std::string_view answer) {
  const auto lower = text::to_lower(answer);
  // A question such as "Do you want tea or coffee?" asks for a choice, which Yes and No would not
  // answer.
  if (lower.find(" or ") != std::string::npos) return false;
  for (std::string_view phrase : kYesNoPhrases) {
    const auto bare = phrase.substr(std::min(phrase.find_first_not_of(' '), phrase.size()));
    if (lower.starts_with(bare) || lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

nlohmann::json phase(std::string_view name) { return {{"type", "phase"}, {"phase", name}}; }

// Blocks until the speech has finished. A speech failure is logged and does not stop the delivery.
void wait_for_speech(tts::QuickAskSpeech& speech) {
  if (auto spoken = tts::finish_quick_ask_speech(speech); !spoken)
    logging::error(kTarget, "Quick Ask: TTS failed: {}", spoken.error());
}

bool stop_requested(shell::App& app) {
  auto stop = app.state().try_get<tts::StopSpeaking>();
  return stop && stop->value.load();
}

}  // namespace

std::vector<ReplyOption> reply_options(std::string_view answer) {
  const auto trimmed = core::unicode_trim(answer);
  // The answer must end in a question mark, and a closing offer that answer_ends_with_open_offer
  // recognises gets no options.
  if (!trimmed.ends_with('?') || answer_ends_with_open_offer(trimmed)) return {};
  std::vector<ReplyOption> options;
  for (auto& line : option_lines(trimmed)) {
    // Overlong lines are left out rather than cut, and the rest move up; the limit of six then
    // keeps the topmost ones.
    if (line.size() > 31 && text::char_count(line) > kMaxReplyOptionChars) continue;
    options.emplace_back(line, line);
    if (options.size() == kMaxReplyOptions) break;
  }
  // A single remaining option is no choice, so it is dropped and the yes or no test decides.
  if (options.size() >= 2) return options;
  if (offers_yes_or_no(trimmed)) return {{"Yes", "Yes"}, {"No", "No"}};
  return {};
}

void deliver_answer(shell::App& app, Delivery& delivery, const std::function<void()>& processing_finished) {
  auto& env = actions::environment();
  auto& steps = turn_steps();

  if (stop_requested(app)) {
    logging::info(kTarget, "Quick Ask: stopped before the answer was ready — answer dropped");
    // Speech that has already begun is waited for before the session closes; this path neither
    // stores the question nor starts a follow-up.
    if (delivery.speech) wait_for_speech(*delivery.speech);
    close_quick_ask_session(app);
    return;
  }

  if (delivery.answer.kind == TurnAnswer::Kind::Error) {
    logging::error(kTarget, "{}", delivery.answer.text);
    if (delivery.speech) {
      // Speech is stopped before the wait, so the wait does not last for the rest of a partly
      // spoken answer.
      env.stop_speaking(app);
      wait_for_speech(*delivery.speech);
    }
    env.overlay_show_error(app, "overlay.error");
    env.set_tray(app, tray::TrayState::Idle);
    if (env.sleeper) (void)env.sleeper->sleep_for(std::chrono::milliseconds(1500));
    env.overlay_hide(app, "quick_ask_error");
    return;
  }

  const auto& answer = delivery.answer.text;
  logging::info(kTarget, "Quick Ask answer: {}", text::text_len_for_log(answer));
  logging::trace(kTarget, "Quick Ask answer text: {}", answer);
  if (delivery.answer.remember) {
    steps.append_turn(app, delivery.question, answer);
    if (auto history = app.state().try_get<managers::history::HistoryManager>()) {
      std::optional<std::int64_t> row;
      if (auto id = app.state().try_get<QuickAskHistoryId>()) {
        std::lock_guard lock(id->mutex);
        // The lock covers just the copy of the row id and is released before the history is
        // written.
        row = id->value;
      }
      history->save_quick_ask_turn(row, delivery.question, answer);
    }
  }
  app.emit("quick-ask-answer", answer);
  env.overlay_show_state(app, "speaking");
  env.set_tray(app, tray::TrayState::Idle);

  if (delivery.speech) {
    SegmenterSplitter own;
    SegmenterSplitter& splitter = delivery.splitter ? *delivery.splitter : own;
    // A splitter that was fed while the answer arrived already holds the text; appending it again
    // would speak it twice.
    if (splitter.full_text().empty()) splitter.append(answer);
    for (const auto& segment : splitter.take_speakable(true)) tts::quick_ask_reply_in_panel(*delivery.speech, segment);
    emit_agent_panel(app, phase("speaking"));
    wait_for_speech(*delivery.speech);
    // By now the turn is stored and shown, so a stop during the speech prevents only the options
    // and the follow-up recording.
    if (stop_requested(app)) {
      logging::info(kTarget, "Quick Ask: stopped during the answer — conversation closed");
      close_quick_ask_session(app);
      return;
    }
  }

  if (auto options = reply_options(answer); !options.empty()) {
    emit_agent_panel(app, {{"type", "options"}, {"options", {{"kind", "reply"}, {"items", option_items(options)}}}});
    steps.set_pending_options(std::move(options));
  }

  emit_agent_openable(app);
  app.emit("read-aloud-finished", nullptr);
  emit_agent_panel(app, phase("done"));
  processing_finished();
  steps.auto_start(app, delivery.binding_id, delivery.hotkey);
}

}  // namespace orvalo::quick_ask
