/*
 * Checks the user's model app over its HTTP interface, once by asking which models it offers and
 * once by timing a real polish of the sample text. Both paths pass the address through
 * `check_address` first and go on with the base it returns, so a refused address causes no
 * request. The command functions at the end supply the deadline or the stored settings, and the
 * inner functions do the work on explicit inputs. Failures are reduced to short status codes, and
 * no state is kept between calls.
 */
#include "commands/local_model_server/local_model_server.h"

#include <algorithm>
#include <limits>

#include "core/json/codec.h"
#include "local_server/local_server.h"
#include "logging/log.h"
#include "prompts/polish_checks.h"
#include "prompts/polish_prompt.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace orvalo::commands {
namespace local_model_server {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::local_model_server";

// These two records hold the part of the models reply that is read, shaped like
// {"data":[{"id":"m1"},{"id":"m2"}]}. They must be described to the codec below before
// `list_models` can decode into them.
struct ModelEntry {
  std::string id;
};
struct ModelList {
  std::vector<ModelEntry> data;
};
ORVALO_RECORD(ModelEntry, "", ORVALO_FIELD(id));
ORVALO_RECORD(ModelList, "", ORVALO_FIELD(data));

std::string code_of(const ::orvalo::local_server::LocalServerError& e) { return std::string(e.code()); }

}  // namespace

// Counts runs of characters between ASCII white space, so "a  b" is two words and a long text
// without any ASCII space is one.
std::uint32_t token_budget(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  // Widening before the multiplication keeps a huge word count from wrapping around. The 17 words
  // of the sample give 51, raised to 64; 100 words give 300; 683 give 2049, cut to 2048.
  const std::uint64_t budget = std::uint64_t{words} * 3;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget, 64, 2048));
}

std::expected<std::vector<std::string>, std::string> list_models(const std::string& url, std::chrono::milliseconds timeout) {
  auto base = ::orvalo::local_server::check_address(url);
  if (!base) return std::unexpected(code_of(base.error()));
  auto client = ::orvalo::local_server::build_client();
  if (!client) return std::unexpected(std::string("bad_reply"));
  // Trailing slashes are dropped so that a base ending in "/v1/" is asked for "/v1/models" and not
  // "/v1//models".
  std::string address = *base;
  while (!address.empty() && address.back() == '/') address.pop_back();
  core::http::Request req;
  req.method = "GET";
  req.url = address + "/models";
  // Only this address went through the check above; following a redirect could lead to one that
  // did not.
  req.follow_redirects = false;
  req.timeout = timeout;
  req.connect_timeout = timeout;
  auto res = (*client)->send(req);
  if (!res) return std::unexpected(code_of(::orvalo::local_server::classify_send_error(res.error())));
  if (!res->ok()) return std::unexpected(std::string("bad_reply"));
  // A reply that arrives with a good status but does not decode as the expected list counts as
  // "bad_reply", just like a bad status.
  auto list = core::json::decode_text<ModelList>(res->body);
  if (!list) return std::unexpected(std::string("bad_reply"));
  std::vector<std::string> names;
  for (auto& entry : list->data) names.push_back(std::move(entry.id));
  // `unique` removes only equal neighbours, so the sort has to come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Runs one chat with the polish prompt on the sample and accepts the answer only if it passes the
// polish checks, so an app that answers with unusable text still fails the test.
std::expected<LocalModelServerTest, std::string> test_model_app(const settings::AppSettings& settings) {
  auto base = ::orvalo::local_server::check_address(settings.local_model_server_url);
  if (!base) return std::unexpected(code_of(base.error()));
  const std::string prompt = prompts::build_polish_prompt(std::nullopt, prompts::PolishContext{});
  ::orvalo::local_server::ChatParams params{
      .messages = {::orvalo::local_server::ChatMessage::system(prompt),
                   ::orvalo::local_server::ChatMessage::user(kLocalModelServerSample)},
      .timeout = std::chrono::seconds(120),
      .temperature = 0.2f,
      .max_tokens = token_budget(kLocalModelServerSample)};
  // The steady clock does not jump when the system time is set, and the span covers the chat call
  // alone, without the prompt building before it or the checks after it.
  const auto started = std::chrono::steady_clock::now();
  auto answer = ::orvalo::local_server::chat(*base, settings.local_model_server_model, params);
  if (!answer) {
    // The caller gets only the short code, so the full message is kept in the log.
    logging::info(kTarget, "model app test failed: {}", answer.error().message());
    return std::unexpected(code_of(answer.error()));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Fits the count into the 32-bit field: a longer wait than 4,294,967,295 ms would be reported as
  // that maximum instead of wrapping to a small number.
  const auto took_ms = static_cast<std::uint32_t>(
      std::clamp<long long>(ms, 0, static_cast<long long>(std::numeric_limits<std::uint32_t>::max())));
  // The preamble goes first, so the checks judge the text that is returned; an answer that is
  // nothing but preamble ends up empty and is "rejected".
  std::string text = prompts::strip_llm_preamble(*answer);
  if (text.empty() || !prompts::polish_result_acceptable(kLocalModelServerSample, text))
    return std::unexpected(std::string("rejected"));
  return LocalModelServerTest{.text = std::move(text), .took_ms = took_ms};
}

}  // namespace local_model_server

std::expected<std::vector<std::string>, std::string> local_model_server_models(std::string url) {
  return local_model_server::list_models(url, std::chrono::seconds(5));
}

// Reads the settings at each call, so a change counts here only once it has been stored.
std::expected<local_model_server::LocalModelServerTest, std::string> local_model_server_test() {
  return local_model_server::test_model_app(settings::get_settings());
}

void register_local_model_server_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::local_model_server_models>(&local_model_server_models);
  bodies.bind<CommandId::local_model_server_test>(&local_model_server_test);
}

}  // namespace orvalo::commands
