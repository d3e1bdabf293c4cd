#include "actions/dictation_polish.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "actions/cursor_fit.h"
#include "actions/outputs.h"
#include "audio_toolkit/post_process/post_process.h"
#include "audio_toolkit/text/unicode.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "gemma/runtime.h"
#include "local_llm/duration_text.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "prompts/email_layout.h"
#include "prompts/polish_checks.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::actions {
namespace {

namespace text = audio_toolkit::text;

// The event payload of a local-server failure the user can fix in the model app.
std::optional<std::string_view> model_app_problem(const local_server::LocalServerError& error) {
  using Kind = local_server::LocalServerError::Kind;
  switch (error.kind) {
    case Kind::Unreachable: return "unreachable";
    case Kind::ModelMissing: return "model_missing";
    case Kind::NoModel: return "no_model";
    default: return std::nullopt;
  }
}

PolishOutcome not_polished() { return {PolishOutcome::Kind::NotPolished, {}}; }
PolishOutcome failed(std::string message) { return {PolishOutcome::Kind::Failed, std::move(message)}; }

}  // namespace

bool polish_on_for_dictation(const settings::AppSettings& settings, const std::optional<frontmost_app::FrontmostApp>& app) {
  bool on = settings.ai_polish_enabled;
  if (on && app) {
    for (const auto& mapping : settings.app_style_mappings) {
      if (mapping.skip_polish && core::eq_ignore_ascii_case(mapping.app_name, app->name)) {
        on = false;
        break;
      }
    }
  }
  if (!on) logging::debug(kLogTarget, "AI Polish is off for this dictation (switch or per-app exception)");
  return on;
}

PolishSizing polish_sizing(std::size_t words) {
  const float secs = std::min(4.0f + static_cast<float>(words) * 1.4f / 6.0f, 30.0f);
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<float>(secs));
  const std::size_t tokens = std::clamp<std::size_t>(words * 3, 64, 2048);
  return {timeout, static_cast<std::uint32_t>(tokens)};
}

local_llm::ChatParams polish_request(std::string system_prompt, std::string user_text) {
  const PolishSizing sizing = polish_sizing(text::split_whitespace(user_text).size());
  local_llm::ChatParams params;
  params.messages = {local_llm::ChatMessage::system(std::move(system_prompt)),
                     local_llm::ChatMessage::user(std::move(user_text))};
  params.timeout = sizing.timeout;
  params.temperature = kPolishTemperature;
  params.max_tokens = sizing.max_tokens;
  return params;
}

bool is_brief_dictation(float recording_secs, std::string_view t) {
  return std::isfinite(recording_secs) && recording_secs > 0.0f && recording_secs <= kBriefDictationSecs &&
         text::char_count(core::unicode_trim(t)) < kBriefDictationChars;
}

PolishModels app_polish_models(shell::App& app) {
  PolishModels models;
  models.settings = [] { return settings::get_settings(); };
  models.pack_installed = [] { return local_llm::pack_installed(); };
  models.generate = [](const local_llm::ChatParams& params) { return gemma::generate(params, /*wait_for_load=*/false); };
  models.local_chat = [](std::string_view base, std::string_view model, const local_llm::ChatParams& params)
      -> std::expected<std::string, local_server::LocalServerError> {
    auto checked = local_server::check_address(base);
    if (!checked) return std::unexpected(checked.error());
    return local_server::chat(*checked, model, params);
  };
  models.emit_to_main = [&app](std::string_view event, const nlohmann::json& payload) {
    app.emit_to(kMainWindow, event, payload);
  };
  return models;
}

PolishOutcome polish_on_device(const PolishInput& input, const PolishModels& models) {
  if (core::unicode_trim(input.text).empty() || !input.polish_on) return not_polished();
  if (is_brief_dictation(input.recording_secs, input.text)) {
    logging::debug(kLogTarget, "on-device polish skipped: brief dictation ({:.2f}s)", input.recording_secs);
    return not_polished();
  }
  const settings::AppSettings settings = models.settings();
  const bool use_server = settings.local_model_server_enabled;
  if (!use_server && !models.pack_installed()) {
    logging::debug(kLogTarget, "on-device polish skipped: pack not installed");
    return not_polished();
  }

  std::optional<std::string_view> surface;
  if (input.surface) surface = *input.surface;
  local_llm::ChatParams request =
      polish_request(prompts::build_polish_prompt(surface, input.context), std::string(input.text));
  const auto started = models.clock->monotonic();

  std::string answer;
  if (use_server) {
    auto reply = models.local_chat(settings.local_model_server_url, settings.local_model_server_model, request);
    if (!reply) {
      if (auto problem = model_app_problem(reply.error()))
        models.emit_to_main(kModelAppProblemEvent, nlohmann::json(std::string(*problem)));
      return failed("model app: " + reply.error().message());
    }
    answer = std::move(*reply);
  } else {
    auto reply = models.generate(request);
    if (!reply) return failed(reply.error().detailed());
    answer = std::move(*reply);
  }

  std::string cleaned = prompts::strip_llm_preamble(answer);
  if (cleaned.empty()) return failed("on-device polish returned nothing");
  if (!prompts::polish_result_acceptable(input.text, cleaned)) {
    logging::warn(kLogTarget, "on-device polish rejected: output {} chars from {} chars in", cleaned.size(),
                  input.text.size());
    return not_polished();
  }
  if (input.surface == "email") cleaned = prompts::format_email_layout(cleaned);
  if (logging::enabled(logging::Level::Debug, kLogTarget))
    logging::debug(kLogTarget, "on-device polish took {}",
                   local_llm::detail::duration_text(models.clock->monotonic() - started));
  return {PolishOutcome::Kind::Polished, std::move(cleaned)};
}

FinishedText finish_text(TextSteps steps, const PolishModels& models) {
  FinishedText out{std::move(steps.text), false};
  if (!steps.cloud_result_used) {
    PolishInput input{.text = out.text,
                      .context = steps.field ? prompts::polish_context_from_field(*steps.field) : prompts::PolishContext{},
                      .surface = steps.surface,
                      .recording_secs = steps.recording_secs,
                      .polish_on = steps.polish_on};
    PolishOutcome outcome = polish_on_device(input, models);
    switch (outcome.kind) {
      case PolishOutcome::Kind::Polished:
        out.text = std::move(outcome.text);
        out.had_polish = true;
        break;
      case PolishOutcome::Kind::Failed:
        if (outcome.text.find("still loading") != std::string::npos)
          logging::debug(kLogTarget, "on-device polish skipped: {}", outcome.text);
        else
          logging::warn(kLogTarget, "on-device polish failed, pasting raw: {}", outcome.text);
        break;
      case PolishOutcome::Kind::NotPolished: break;
    }
  }

  const bool polished = (steps.cloud_result_used && steps.polish_on) || out.had_polish;
  if (polished) logging::debug(kLogTarget, "post_process skipped: text already polished");
  else out.text = audio_toolkit::post_process::post_process_text(out.text);

  out.text = fit_to_cursor_context(std::move(out.text), steps.field);
  return out;
}

}  // namespace orvalo::actions
