/*
 * Drives what the user hears and sees around a coding agent's turn. At the start, the
 * acknowledgement goes to speech and the panel gets a "working" phase, with a disk hint if neither
 * the access test nor the stored dismissal rules it out. The chat turn then runs through the
 * runtime while the caller waits. Its reply or error text can be passed to the text tests here,
 * which work on ASCII lower-cased copies, so their phrase tables must stay in lower case.
 */
#include "quick_ask/agent_feedback.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accessibility_diagnostic/diagnostic.h"
#include "core/unicode.h"
#include "quick_ask/agent_panel.h"
#include "runtime/await_blocking.h"
#include "settings/store.h"
#include "tts/quick_ask_speech.h"

namespace orvalo::quick_ask {
namespace {

constexpr std::string_view kDiskPromptKey = "agent_disk_prompt_dismissed";

// The position is the agent kind's number, so reordering entries renames agents; the last entry
// also serves every larger number.
constexpr std::string_view kDisplayNames[] = {"Claude Code", "Codex",    "Gemini CLI", "OpenCode",
                                              "Hermes",      "OpenClaw", "Grok",       "Muse Code"};

constexpr std::string_view kSignInMarks[] = {
    "failed to authenticate", "/login",         "oauth session expired", "oauth token has expired",
    "invalid api key",        "not logged in",  "authentication_error",  "codex login",
    "missing bearer or basic authentication",
};

constexpr std::string_view kOfferPhrases[] = {
    "anything else", "something else",  "anything more",        "what else",    "help you with",
    "help with",     "can i do for you", "need anything",       "else you need", "else i can",
    "else you'd like", "else you would like", "that all",       "is that it",
};

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact whatever the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An unopenable store and an absent key both come back as errors, which the caller treats as "not
// dismissed".
std::expected<nlohmann::json, std::string> stored_dismissal() {
  auto store = settings::settings_store_at(settings::kTopStoreName);
  if (!store) return std::unexpected(store.error());
  auto value = settings::store_get(**store, kDiskPromptKey);
  if (!value) return std::unexpected(std::string("missing"));
  return *value;
}

}  // namespace

std::size_t acknowledgement_index(std::string_view question) {
  std::uint64_t sum = 0;
  // Bytes are summed as unsigned, so non-ASCII text cannot add negative values. "Hi" gives 72 +
  // 105 = 177, and 177 % 4 = 1 picks the second sentence.
  for (unsigned char c : question) sum += c;
  return static_cast<std::size_t>(sum % std::size(kAcknowledgements));
}

void speak_agent_acknowledgement(tts::QuickAskSpeech* speech, std::string_view question, shell::App& app,
                                 const DiskHintProbe& probe) {
  if (speech) tts::quick_ask_reply_in_panel(*speech, kAcknowledgements[acknowledgement_index(question)]);
  emit_agent_panel(app, {{"type", "phase"}, {"phase", "working"}});
  const bool granted =
      probe.has_full_disk_access ? probe.has_full_disk_access() : accessibility_diagnostic::has_full_disk_access();
  if (granted) return;
  const auto dismissed = probe.dismissed ? probe.dismissed() : stored_dismissal();
  // The type is tested before get<bool>(), which throws on a non-boolean. A stored string "true"
  // therefore still shows the hint.
  if (dismissed && dismissed->is_boolean() && dismissed->get<bool>()) return;
  emit_agent_panel(app, {{"type", "disk"}});
}

std::string_view agent_kind_display_name(std::uint8_t kind) {
  return kDisplayNames[kind < std::size(kDisplayNames) ? kind : std::size(kDisplayNames) - 1];
}

std::expected<std::string, std::string> run_agent_task(runtime::Runtime* runtime, const ChatTurn& chat_turn,
                                                       ChatTurnRequest request) {
  // The closure owns a copy of the function and the moved request, so the task does not depend on
  // the caller's references.
  auto ran = runtime::await_blocking(runtime, [chat_turn, request = std::move(request)] { return chat_turn(request); });
  if (!ran) return std::unexpected(fmt::format("agent task failed: {}", ran.error()));
  // Only the outer result is unwrapped here; the chat turn's own error text passes through without
  // the prefix.
  return std::move(*ran);
}

bool is_agent_sign_in_error(std::string_view error) {
  const auto lower = ascii_lower(error);
  for (auto mark : kSignInMarks)
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

std::string agent_signed_out_answer(std::uint8_t kind) {
  const auto name = agent_kind_display_name(kind);
  std::string hint;
  // Each hint has no final full stop, because the sentence below continues it with ", then ask me
  // again."
  if (kind == 0) hint = "Open a terminal, type claude, then type /login to sign back in";
  else if (kind == 1) hint = "Open a terminal and type codex login to sign back in";
  else hint = fmt::format("Open {} in a terminal and sign back in", name);
  return fmt::format("{} is signed out, so I couldn't answer that. {}, then ask me again.", name, hint);
}

bool answer_ends_with_open_offer(std::string_view answer) {
  answer = core::unicode_trim(answer);
  std::string_view last = answer;
  std::size_t start = 0;
  while (start <= answer.size()) {
    auto end = answer.find_first_of(".!\n", start);
    if (end == std::string_view::npos) end = answer.size();
    const auto piece = core::unicode_trim(answer.substr(start, end - start));
    // Blank pieces are skipped, so trailing punctuation or newlines do not replace the last real
    // sentence. An empty answer leaves this empty and returns true.
    if (!piece.empty()) last = piece;
    start = end + 1;
  }
  const auto lower = ascii_lower(last);
  if (lower.find('?') == std::string::npos) return true;
  for (auto phrase : kOfferPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

nlohmann::json option_items(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto items = nlohmann::json::array();
  for (const auto& [label, value] : pairs) {
    nlohmann::json i18n = nullptr;
    if (value == "Yes") i18n = "yes";
    else if (value == "No") i18n = "no";
    items.push_back({{"label", label}, {"value", value}, {"i18n", std::move(i18n)}});
  }
  return items;
}

}  // namespace orvalo::quick_ask
