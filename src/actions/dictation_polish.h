// The text steps of a dictation between the snippet step and the history commit: whether AI
// polish is wanted for this dictation, polish with a language model on this computer (the user's
// local model server or the on-device pack), rule-based clean-up when nothing polished the text,
// and the fit to the text around the caret.
//
//   // before speech-to-text: the cloud request carries the decision
//   bool polish_on = actions::polish_on_for_dictation(settings, frontmost_at_start);
//   ...
//   auto models = actions::app_polish_models(app);
//   auto done = actions::finish_text({.text = text, .field = field, .surface = surface,
//                                     .recording_secs = secs, .polish_on = polish_on,
//                                     .cloud_result_used = cloud_used}, models);
//   // done.text is what is committed and pasted; done.had_polish feeds the analytics
//
// polish_on_device and finish_text block while a model answers (at most the request's own time
// limit); call them from the dictation task's blocking context. Every other function is pure.
// User text reaches the log only as byte or character counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "frontmost_app/frontmost_app.h"
#include "local_llm/chat.h"
#include "local_llm/error.h"
#include "local_server/local_server.h"
#include "prompts/polish_prompt.h"
#include "settings/app_settings.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

inline constexpr std::string_view kModelAppProblemEvent = "orvalo-model-app-problem";
inline constexpr float kBriefDictationSecs = 3.0f;
inline constexpr std::size_t kBriefDictationChars = 41;  // a brief dictation has fewer characters
inline constexpr float kPolishTemperature = 0.2f;

// Polish for this dictation: the switch `ai_polish_enabled`, unless an `app_style_mappings` entry
// with `skip_polish` names the application in front at the start (same length, ASCII case
// ignored). Without a captured application only the switch counts.
bool polish_on_for_dictation(const settings::AppSettings& settings, const std::optional<frontmost_app::FrontmostApp>& app);

// The limits of one polish request for a text of `words` words: min(4 + words x 1.4 / 6, 30)
// seconds computed in 32-bit floats (truncated to milliseconds), and words x 3 tokens within
// 64..2048.
struct PolishSizing {
  std::chrono::milliseconds timeout;
  std::uint32_t max_tokens;
};
PolishSizing polish_sizing(std::size_t words);

// The request: {system: prompt}, {user: text}, the sizing of `text`'s words, temperature 0.2.
local_llm::ChatParams polish_request(std::string system_prompt, std::string text);

// True when the recording lasted a positive, finite time of at most 3 s and the trimmed text has
// fewer than 41 characters: such a dictation is never sent to a model.
bool is_brief_dictation(float recording_secs, std::string_view text);

// What polish_on_device needs of the rest of the application; tests fill it with fakes.
struct PolishModels {
  std::function<settings::AppSettings()> settings;
  std::function<bool()> pack_installed;
  // The on-device pack's answer; its error text says "still loading" while the model loads.
  std::function<std::expected<std::string, local_llm::Error>(const local_llm::ChatParams&)> generate;
  // The user's local model server (address as stored, model name, request).
  std::function<std::expected<std::string, local_server::LocalServerError>(
      std::string_view base, std::string_view model, const local_llm::ChatParams&)>
      local_chat;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit_to_main;
  const core::Clock* clock = &core::Clock::system();
};

// The real models: the settings store, the on-device pack (without waiting for a load) and the
// local-server client, events to the window "main" of `app`.
PolishModels app_polish_models(shell::App& app);

struct PolishInput {
  std::string_view text;
  prompts::PolishContext context;
  std::optional<std::string> surface;  // "email", "chat", "code", "terminal", "notes"
  float recording_secs = 0.0f;
  bool polish_on = false;
};

struct PolishOutcome {
  enum class Kind { NotPolished, Polished, Failed };
  Kind kind = Kind::NotPolished;
  std::string text;  // Polished: the new text; Failed: the failure message
};

// One on-device polish. NotPolished: nothing to polish, polish off, a brief dictation, no model,
// or an answer that fails the acceptance check (warned). Failed: the model's error ("model app:
// {}" for the local server, which also sends "orvalo-model-app-problem" for an unreachable
// server, a missing model or none chosen) or "on-device polish returned nothing". An accepted
// e-mail polish is laid out as an e-mail.
PolishOutcome polish_on_device(const PolishInput& input, const PolishModels& models);

struct TextSteps {
  std::string text;  // after voice commands, dictionary and snippets
  std::optional<text_field_context::TextFieldContext> field;
  std::optional<std::string> surface;
  float recording_secs = 0.0f;
  bool polish_on = false;
  bool cloud_result_used = false;
};

struct FinishedText {
  std::string text;
  bool had_polish = false;  // an on-device polish was accepted
};

// On-device polish unless the cloud result is used, rule-based clean-up unless the text counts
// as polished (by the cloud with polish on, or on the device), then the fit to the caret.
FinishedText finish_text(TextSteps steps, const PolishModels& models);

}  // namespace orvalo::actions
