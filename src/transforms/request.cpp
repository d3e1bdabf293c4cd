/*
 * Rewrites a text with a chosen transform, on the device's own model or through the cloud service.
 * request_transform picks the route from the transcription mode, the network state and the
 * installed pack; both routes pass their answer through clean_transform_output, and an answer with
 * nothing left becomes an error. Failures are folded into the kinds of TransformError, which its
 * methods turn into fixed strings for callers. Outside services are reached through the functions
 * of a RequestEnvironment, so the routing can run against substitutes.
 */
#include "transforms/request.h"

#include <array>

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/endpoints.h"
#include "core/unicode.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "network/reachability.h"
#include "settings/settings_store.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;
namespace text = audio_toolkit::text;

constexpr std::string_view kTarget = "orvalo_app_lib::transforms";

#include "transforms/transform_prompts.inc"

constexpr auto kRetryPause = 600ms;

// The input goes along so that the clean-up can leave alone quotes or fences that the user's own
// text already began with.
std::expected<std::string, TransformError> cleaned(std::string_view output, std::string_view input) {
  auto result = clean_transform_output(output, input);
  if (!result) return std::unexpected(TransformError::failed("empty answer"));
  return std::move(*result);
}

std::expected<std::string, TransformError> on_device(RequestEnvironment& env, const TransformKind& kind,
                                                     const std::string& input) {
  // In Local mode this is the first check of the pack; the offline route has already made it.
  if (!env.pack_installed()) return std::unexpected(TransformError::of(TransformError::Kind::OnDevicePackMissing));
  auto answer = env.generate(on_device_request(kind, input));
  if (!answer) return std::unexpected(TransformError::failed("on-device: " + answer.error().text()));
  return cleaned(*answer, input);
}

std::expected<std::string, TransformError> in_cloud(RequestEnvironment& env, const TransformKind& kind,
                                                    const std::string& input) {
  const std::string url = cloud_auth::cloud_service_url("/transform");
  nlohmann::ordered_json body = {{"text", input}, {"transform", std::string(kind.wire_name())}};
  // The built-in transforms send only their wire name; the instruction is added for Custom alone.
  if (kind.tag == TransformKind::Tag::Custom) body["instruction"] = kind.custom.instruction;
  const std::string payload = body.dump();
  // Holds references to `url` and `payload`, which live until both possible sends are over. It
  // builds a fresh request at each call, so the retry can use it again.
  const cloud_auth::RequestBuilder build = [&](core::http::Client&) -> std::expected<core::http::Request, std::string> {
    core::http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = payload;
    request.timeout = 90s;
    request.max_body_bytes = core::http::kChatBodyLimit;
    return request;
  };

  auto outcome = env.send(build);
  // Only a failure to connect is retried among the network errors: the service never received that
  // request, so sending it again repeats no work.
  const bool connect_failed = !outcome && outcome.error().kind == cloud_auth::CloudError::Kind::Network &&
                              outcome.error().transport && outcome.error().transport->is_connect();
  // These gateway and availability statuses get the same second try; a 500 does not.
  const bool worker_busy = outcome && (outcome->status == 502 || outcome->status == 503 || outcome->status == 504);
  if (connect_failed || worker_busy) {
    if (connect_failed) logging::info(kTarget, "transform: connection failed \u2014 retrying once");
    else logging::info(kTarget, "transform: worker {} \u2014 retrying once", outcome->status);
    env.sleeper->sleep_for(kRetryPause);
    // Our own failed connection opened the unreachable window; the retry is what tries again.
    if (connect_failed) env.clear_recent_failure();
    // The second outcome replaces the first and is final, whatever it is.
    outcome = env.send(build);
  }

  if (!outcome) {
    // Each listed kind returns, and the code below relies on that when it reads the status without
    // another test.
    switch (outcome.error().kind) {
      case cloud_auth::CloudError::Kind::SignedOut:
      case cloud_auth::CloudError::Kind::RefreshFailed:
        return std::unexpected(TransformError::of(TransformError::Kind::SignInRequired));
      case cloud_auth::CloudError::Kind::Offline:
        return std::unexpected(TransformError::of(TransformError::Kind::Offline));
      case cloud_auth::CloudError::Kind::Build:
      case cloud_auth::CloudError::Kind::Network:
        return std::unexpected(TransformError::failed("request: " + outcome.error().text()));
    }
  }
  const long status = outcome->status;
  if (status == 401) return std::unexpected(TransformError::of(TransformError::Kind::SignInRequired));
  if (status == 413) return std::unexpected(TransformError::of(TransformError::Kind::TooLong));
  // Takes in a 502, 503 or 504 that survived the retry, and also success codes other than 200,
  // since only 200 is expected to carry an answer.
  if (status != 200) return std::unexpected(TransformError::failed(fmt::format("worker {}", status)));
  std::string answer;
  // The checks give a missing or mistyped field its own message; the catch is for a body that is
  // not valid JSON.
  try {
    auto parsed = nlohmann::json::parse(outcome->body);
    if (!parsed.is_object() || !parsed.contains("text")) {
      return std::unexpected(TransformError::failed("response: missing field `text`"));
    }
    if (!parsed["text"].is_string()) return std::unexpected(TransformError::failed("response: `text` is not a string"));
    answer = parsed["text"].get<std::string>();
  } catch (const std::exception& e) {
    return std::unexpected(TransformError::failed(std::string("response: ") + e.what()));
  }
  return cleaned(answer, input);
}

}  // namespace

std::string_view TransformKind::wire_name() const {
  switch (tag) {
    case Tag::Polish: return "polish";
    case Tag::PromptEngineer: return "prompt_engineer";
    case Tag::Custom: return "custom";
  }
  return "polish";
}

// Only a custom transform carries a name of its own; for the built-in ones the caller gets nothing
// and has to supply the label.
std::optional<std::string> TransformKind::display_name() const {
  if (tag == Tag::Custom) return custom.name;
  return std::nullopt;
}

std::string_view TransformError::reason() const {
  switch (kind) {
    case Kind::NoSelection: return "no_selection";
    case Kind::TooLong: return "too_long";
    case Kind::SignInRequired: return "sign_in";
    case Kind::OnDevicePackMissing: return "needs_pack";
    case Kind::Offline: return "offline";
    case Kind::Failed: return "failed";
  }
  return "failed";
}

std::string_view TransformError::overlay_key() const {
  switch (kind) {
    case Kind::NoSelection: return "overlay.transform.noSelection";
    case Kind::TooLong: return "overlay.transform.tooLong";
    case Kind::SignInRequired: return "overlay.transform.signIn";
    case Kind::OnDevicePackMissing: return "overlay.transform.needsPack";
    // This key lies outside the overlay.transform group that the other kinds use.
    case Kind::Offline: return "offline.connect";
    case Kind::Failed: return "overlay.transform.failed";
  }
  return "overlay.transform.failed";
}

std::string_view TransformError::name() const {
  switch (kind) {
    case Kind::NoSelection: return "NoSelection";
    case Kind::TooLong: return "TooLong";
    case Kind::SignInRequired: return "SignInRequired";
    case Kind::OnDevicePackMissing: return "OnDevicePackMissing";
    case Kind::Offline: return "Offline";
    case Kind::Failed: return "Failed";
  }
  return "Failed";
}

RequestEnvironment default_request_environment() {
  // Static because the environment keeps only a pointer to it and is returned by value.
  static core::RealSleeper sleeper;
  RequestEnvironment env;
  env.settings = [] { return settings::get_settings(); };
  env.offline_reason = [] { return network::offline_reason(); };
  env.pack_installed = [] { return local_llm::pack_installed(); };
  env.send = [](const cloud_auth::RequestBuilder& build) {
    return cloud_auth::send_authenticated(cloud_auth::CloudFeature::Transforms, true, build);
  };
  env.generate = [](const local_llm::ChatParams& params) { return gemma::generate(params, true); };
  env.clear_recent_failure = [] { network::Reachability::global().clear_recent_failure(); };
  env.sleeper = &sleeper;
  return env;
}

std::expected<std::string, TransformError> request_transform(const TransformKind& kind, const std::string& text) {
  auto env = default_request_environment();
  return request_transform(env, kind, text);
}

std::expected<std::string, TransformError> request_transform(RequestEnvironment& env, const TransformKind& kind,
                                                             const std::string& text) {
  const auto s = env.settings();
  // The dictation mode wins when it is set; otherwise the general transcription mode applies.
  const auto mode = s.dictation_transcription_mode.value_or(s.transcription_mode);
  // Local mode never falls back to the cloud: without the pack the caller gets
  // OnDevicePackMissing.
  if (mode == settings::TranscriptionMode::Local) return on_device(env, kind, text);
  // Both conditions are needed. Offline without the pack still takes the cloud route, whose send
  // can then report Offline.
  if (env.offline_reason() && env.pack_installed()) {
    logging::info(kTarget, "transform: offline; using the on-device pack");
    return on_device(env, kind, text);
  }
  return in_cloud(env, kind, text);
}

std::string system_prompt(const TransformKind& kind) {
  switch (kind.tag) {
    case TransformKind::Tag::Polish: return std::string(kPolishPrompt);
    case TransformKind::Tag::PromptEngineer: return std::string(kPromptEngineerPrompt);
    case TransformKind::Tag::Custom: break;
  }
  constexpr std::string_view placeholder = "{{INSTRUCTION}}";
  const std::string instruction(core::unicode_trim(kind.custom.instruction));
  std::string out;
  std::string_view rest = kCustomPrompt;
  // The search goes on in the template behind each placeholder, never in the inserted text. An
  // instruction that itself contains the placeholder therefore stays as written and cannot make
  // the loop endless.
  for (auto at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
    out.append(rest.substr(0, at));
    out.append(instruction);
    rest.remove_prefix(at + placeholder.size());
  }
  out.append(rest);
  return out;
}

// The tags mark where the user's text starts and ends; clean_transform_output removes them if the
// model repeats them.
std::string wrapped_user_message(std::string_view input) { return "<text>\n" + std::string(input) + "\n</text>"; }

std::uint32_t completion_limit(std::string_view input) {
  const std::size_t n = text::char_count(input);
  // Two tokens for each three characters begun, held between 700 and 4096: 100 characters give 68
  // and so 700, 3000 give 2000, and 10000 give 6668 and so 4096.
  const std::size_t doubled = 2 * ((n + 2) / 3);
  return static_cast<std::uint32_t>(std::max<std::size_t>(700, std::min<std::size_t>(4096, doubled)));
}

local_llm::ChatParams on_device_request(const TransformKind& kind, const std::string& input) {
  local_llm::ChatParams params;
  params.messages = {local_llm::ChatMessage::system(system_prompt(kind)),
                     local_llm::ChatMessage::user(wrapped_user_message(input))};
  params.temperature = 0.2f;
  params.max_tokens = completion_limit(input);
  params.timeout = 90s;
  return params;
}

// Peels the wrappers a model tends to add from the outside in: tags, a lead-in line, a code fence,
// quotes. The order matters, because a fence is recognised only once the lead-in before it is
// gone: "Here's the text:", a fence, "Hi" and a closing fence end up as "Hi".
std::optional<std::string> clean_transform_output(std::string_view output, std::string_view input) {
  std::string_view t = core::unicode_trim(output);
  // The two tags are removed independently, so an answer that was cut short and has only the
  // opening one is still stripped.
  if (t.size() >= 6 && t.starts_with("<text>")) t = core::unicode_trim_start(t.substr(6));
  if (t.size() >= 7 && t.ends_with("</text>")) t = core::unicode_trim_end(t.substr(0, t.size() - 7));

  if (const auto nl = t.find('\n'); nl != std::string_view::npos) {
    const auto first = text::to_lower(core::unicode_trim(t.substr(0, nl)));
    const auto rest = t.substr(nl + 1);
    static constexpr std::array<std::string_view, 9> kLeadIns = {"sure", "certainly", "of course", "okay", "ok",
                                                                 "here's", "here is", "here are", "below is"};
    bool lead_in = false;
    for (auto prefix : kLeadIns) lead_in = lead_in || first.starts_with(prefix);
    // The first line goes only if it starts with a known phrase, ends with a colon and has text
    // after it. "Sure thing" without a colon stays, and so does an answer that is nothing but such
    // a line.
    if (lead_in && first.ends_with(':') && !core::unicode_trim(rest).empty()) t = core::unicode_trim_start(rest);
  }

  const auto trimmed_input = core::unicode_trim(input);
  // Seven bytes are two fences and at least one byte between them, so the same backticks are not
  // taken for both ends.
  if (t.size() >= 7 && t.starts_with("```") && t.ends_with("```") && !trimmed_input.starts_with("```")) {
    const auto inner = t.substr(3, t.size() - 6);
    const auto nl = inner.find('\n');
    // Drops the rest of the opening fence's line, such as a language name; a fence on a single
    // line keeps all its contents.
    t = nl == std::string_view::npos ? inner : inner.substr(nl + 1);
  }

  constexpr std::string_view kLeft = "\u201C", kRight = "\u201D";
  // A lone quote mark both starts and ends with itself; without this test the length computed
  // below would wrap around.
  if (text::char_count(t) >= 2) {
    const bool straight = t.starts_with('"') && t.ends_with('"');
    const bool curly = t.starts_with(kLeft) && t.ends_with(kRight);
    // An input that opens with either style of quote keeps the quotes in the answer, even if the
    // answer uses the other style.
    const bool input_quoted = trimmed_input.starts_with('"') || trimmed_input.starts_with(kLeft);
    if ((straight || curly) && !input_quoted) {
      // The lengths are in bytes: one for a straight quote, three in UTF-8 for each curly one.
      const std::size_t head = straight ? 1 : kLeft.size();
      const std::size_t tail = straight ? 1 : kRight.size();
      t = t.substr(head, t.size() - head - tail);
    }
  }

  // Takes away whitespace that stood inside the fence or quotes. An answer made only of wrappers
  // becomes empty here and is reported as no answer.
  t = core::unicode_trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace orvalo::transforms
