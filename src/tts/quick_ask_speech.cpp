#include "tts/quick_ask_speech.h"

#include <exception>

#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::tts {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::tts";
constexpr double kWordsPerSecond = 2.5;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::uint64_t count_words(std::string_view s) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (char c : s) {
    const bool space = is_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::size_t mark_count(const nlohmann::json& marks) { return marks.is_array() ? marks.size() : 0; }

}  // namespace

double spoken_seconds(const nlohmann::json& marks, std::uint64_t word_count) {
  if (marks.is_array() && !marks.empty() && marks.back().is_object()) {
    const auto t1 = marks.back().find("t1");
    if (t1 != marks.back().end() && t1->is_number_integer() && (t1->is_number_unsigned() || t1->get<std::int64_t>() >= 0))
      return static_cast<double>(t1->get<std::uint64_t>()) / 1000.0;
  }
  return static_cast<double>(word_count) / kWordsPerSecond;
}

QuickAskSpeech::~QuickAskSpeech() {
  // A stream dropped without finishing still cancels what it queued.
  for (auto& pending : queue_) pending.synthesis.abort();
}

void quick_ask_reply_in_panel(QuickAskSpeech& speech, std::string_view text) {
  text = core::unicode_trim(text);
  if (text.empty()) return;
  const auto chunks = speech.deps_.chunk(text, speech.quick_chunks_);
  {
    std::lock_guard lock(speech.mutex_);
    if (speech.finished_) return;
    for (const auto& chunk : chunks) {
      const auto words = count_words(chunk);
      if (words == 0) continue;
      if (speech.deps_.panel) speech.deps_.panel({{"type", "text"}, {"text", chunk}});
      // Once the speech has ended (it failed, or was stopped) the text is still shown, not spoken.
      if (speech.speech_ended_) continue;
      const bool continuation = speech.chunks_queued_ != 0;
      auto synthesize = speech.deps_.synthesize;
      auto synthesis = core::spawn_task(speech.deps_.spawn, [synthesize, chunk, continuation](const core::CancelToken& cancel) {
        return synthesize(chunk, continuation, cancel);
      });
      speech.queue_.push_back({std::move(synthesis), speech.words_queued_, words, speech.chunks_queued_});
      speech.words_queued_ += words;
      speech.chunks_queued_ += 1;
    }
  }
  speech.wake_.notify_all();
}

std::expected<void, std::string> run_quick_ask_speech(QuickAskSpeech& speech) {
  const auto& deps = speech.deps_;
  const auto stopped = [&] { return deps.stopped && deps.stopped(); };
  std::optional<std::string> error;
  for (;;) {
    std::optional<QuickAskSpeech::Pending> next;
    {
      std::unique_lock lock(speech.mutex_);
      speech.wake_.wait(lock, [&] { return !speech.queue_.empty() || speech.finished_; });
      if (speech.queue_.empty()) break;  // finished and drained
      next.emplace(std::move(speech.queue_.front()));
      speech.queue_.pop_front();
    }
    auto& chunk = *next;
    if (stopped()) {
      chunk.synthesis.abort();
      break;
    }
    std::expected<SpeechAudio, std::string> synthesized = std::unexpected(std::string());
    try {
      synthesized = chunk.synthesis.await();
    } catch (const std::exception& e) {
      error = fmt::format("speech fetch task failed: {}", e.what());
      break;
    } catch (...) {
      error = "speech fetch task failed: unknown error";
      break;
    }
    if (!synthesized) {
      error = synthesized.error();
      break;
    }
    if (stopped()) break;

    const auto marks = mark_count(synthesized->marks);
    const auto number = chunk.chunk_index + 1;
    if (marks == chunk.word_count)
      logging::info(kTarget, "quick_ask speech: chunk {} aligned — {} words, {} marks", number, chunk.word_count, marks);
    else
      logging::warn(kTarget, "quick_ask speech: MARKS/WORDS MISMATCH on chunk {} — {} marks vs {} words (highlight will drift)",
                    number, marks, chunk.word_count);
    if (deps.emit_chunk)
      deps.emit_chunk({{"marks", synthesized->marks},
                       {"wordOffset", chunk.word_offset},
                       {"chunk", chunk.chunk_index},
                       {"total", chunk.chunk_index + 1}});

    std::expected<void, std::string> played;
    try {
      played = deps.play(std::move(synthesized->audio));
    } catch (const std::exception& e) {
      error = fmt::format("speech playback task failed: {}", e.what());
      break;
    }
    if (!played) {
      error = played.error();
      break;
    }
    if (!stopped()) {
      const double seconds = spoken_seconds(synthesized->marks, chunk.word_count);
      if (seconds != 0 && deps.emit_seconds) deps.emit_seconds(seconds);
    }
  }

  std::deque<QuickAskSpeech::Pending> left;
  {
    std::lock_guard lock(speech.mutex_);
    speech.speech_ended_ = true;
    left.swap(speech.queue_);
  }
  for (auto& pending : left) pending.synthesis.abort();
  if (deps.on_end) deps.on_end();
  if (error) return std::unexpected(std::move(*error));
  return {};
}

void start_quick_ask_player(const std::shared_ptr<QuickAskSpeech>& speech) {
  auto handle = core::spawn_task(speech->deps_.spawn, [speech](const core::CancelToken&) {
    return run_quick_ask_speech(*speech);
  });
  std::lock_guard lock(speech->player_mutex_);
  speech->player_.emplace(std::move(handle));
}

std::expected<void, std::string> finish_quick_ask_speech(QuickAskSpeech& speech) {
  {
    std::lock_guard lock(speech.mutex_);
    speech.finished_ = true;
  }
  speech.wake_.notify_all();
  std::optional<core::TaskHandle<std::expected<void, std::string>>> player;
  {
    std::lock_guard lock(speech.player_mutex_);
    player.swap(speech.player_);
  }
  if (!player) return {};
  try {
    return player->await();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("speech task failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("speech task failed: unknown error"));
  }
}

}  // namespace orvalo::tts
