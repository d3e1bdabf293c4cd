/*
 * Carries out the four tools that act on the desktop: pasting, drafting mail, opening an address
 * and starting an application. Each handler checks its arguments, acts through the callbacks and
 * services in the environment, and returns a sentence for the model whether it worked or not. Mail
 * drafts and web addresses end in the same system opener. open_url and open_app also write their
 * own audit records and may ask the user, and in both the checks come before the prompt, so the
 * user is not asked about a request that would be refused anyway.
 */
#include "builtin_tools/desktop_tools.h"

#include <algorithm>
#include <fmt/format.h>

#include "audio_toolkit/text/unicode.h"
#include "builtin_tools/builtin_tools.h"
#include "builtin_tools/code_capable_apps.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "network/url.h"
#include "settings/default_bindings.h"

namespace orvalo::builtin_tools {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::builtin_tools";
using audit_log::AuditDecision;
using nlohmann::json;
namespace text = audio_toolkit::text;

void audit(const ToolEnvironment& env, std::string_view tool, const json& arguments, AuditDecision decision,
           std::optional<std::string> reason = std::nullopt) {
  audit_log::audit_log_append(tool, arguments, decision, reason, env.audit);
}

// Plain comparisons rather than the C library's tests: they ignore the locale and are defined for
// negative char values, so bytes of non-ASCII characters are neither letters nor digits.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme a URL parser would read at the start of `address` (leading and trailing C0 controls
// and spaces dropped, tabs and line breaks ignored), lower-cased; none when it has no scheme.
std::optional<std::string> leading_scheme(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  std::string scheme;
  for (char c : address) {
    // Skipped rather than refused, so a scheme split by a tab, "java\tscript:x", is still read as
    // "javascript".
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // Whatever precedes the first colon counts as the scheme: "localhost:8080" gives "localhost",
    // which open_url then refuses. A colon with nothing before it gives none.
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional(scheme);
    // The first character must be a letter; digits and + - . are accepted only after it. "docs/x"
    // stops at the slash and has no scheme.
    const bool allowed = is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return std::nullopt;
}

// The ellipsis comes on top of the limit: with limit 3, "abcde" becomes "abc…", unlike clip_text
// in the tree probe, which counts it.
std::string first_chars_with_ellipsis(const std::string& value, std::size_t limit) {
  if (text::char_count(value) <= limit) return value;
  return text::first_chars(value, limit) + "\u2026";
}

bool allowed_name_character(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == ' ' || c == '&' || c == '\'' || c == '+' || c == '-' ||
         c == '.';
}

std::optional<std::string> non_empty(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional(value);
}

// The last step of both ways through open_app, reached only after the deny-list checks. The id is
// preferred when there is one; the name then serves only for messages.
std::string launch(const ToolEnvironment& env, const json& arguments, const std::string& name,
                   const std::optional<std::string>& id) {
  // Written before the start is tried, so an "allowed" record says the launch was permitted, not
  // that it succeeded.
  audit(env, "open_app", arguments, AuditDecision::Allowed);
  logging::info(kTarget, "open_app: launching name='{}' bundle='{}'", name, id.value_or(""));
  const auto started = id ? env.apps->launch_by_id(*id) : env.apps->launch_by_name(name);
  // Two different failures: `!started` is an error from the launcher, while `!*started` is a
  // launcher that ran but did not find the application.
  if (!started) return fmt::format("Failed to launch {}: {}", name, started.error());
  if (!*started) return fmt::format("Rejected: '{}' is not installed on this computer, or couldn't be resolved.", name);
  return fmt::format("Opened {}.", name);
}

}  // namespace

std::string paste_text(const json& arguments, const ToolEnvironment& env) {
  const auto value = text_argument(arguments, "text");
  if (!value) return "Error: missing 'text' argument";
  // Checked before pasting because the answer has to steer the model: it is told to ask the user
  // for a place instead of trying again.
  if (!env.has_captured_text_field()) {
    return "No focused text field detected \u2014 the text cannot be pasted anywhere. Ask the user where they want "
           "this text placed (e.g. 'Which app or field should I paste into?') and use compose_email or another tool "
           "if appropriate.";
  }
  // Only the length in bytes is logged here, not the text.
  logging::info(kTarget, "builtin paste_text: {} chars", value->size());
  const auto pasted = env.paste(*value);
  if (!pasted) return fmt::format("Paste failed: {}", pasted.error());
  return "Text pasted successfully.";
}

// Each part is encoded by itself, so an "&" or "?" in it cannot begin another field: no recipient,
// subject "Q&A" and body "x y" give "mailto:?subject=Q%26A&body=x%20y". Commas stay plain, which
// keeps a list of recipients separated.
std::string build_mailto(std::string_view to, std::string_view subject, std::string_view body) {
  if (to.empty()) {
    return fmt::format("mailto:?subject={}&body={}", percent_encode_component(subject), percent_encode_component(body));
  }
  return fmt::format("mailto:{}?subject={}&body={}", percent_encode_component(to), percent_encode_component(subject),
                     percent_encode_component(body));
}

// No argument is required: a missing one, or one that is not a string, becomes an empty field in
// the draft. Only the address differs between mail clients; all three are handed to the system
// opener.
std::string compose_email(const json& arguments, const ToolEnvironment& env) {
  const std::string to = text_argument(arguments, "to").value_or("");
  const std::string subject = text_argument(arguments, "subject").value_or("");
  const std::string body = text_argument(arguments, "body").value_or("");
  logging::info(kTarget, "builtin compose_email to='{}' subject='{}' body_chars={}", text::text_len_for_log(to),
                text::text_len_for_log(subject), body.size());
  std::string address;
  switch (env.settings->get_settings().email_client) {
    case settings::EmailClient::System:
      address = build_mailto(to, subject, body);
      break;
    case settings::EmailClient::Outlook:
      address = fmt::format("{}/mail/0/deeplink/compose?to={}&subject={}&body={}", env.hosts->outlook,
                            percent_encode_component(to), percent_encode_component(subject),
                            percent_encode_component(body));
      break;
    case settings::EmailClient::Gmail:
      address = fmt::format("{}/mail/?view=cm&to={}&su={}&body={}", env.hosts->gmail, percent_encode_component(to),
                            percent_encode_component(subject), percent_encode_component(body));
      break;
  }
  return open_with_system(address, env);
}

// Makes no checks of its own, so callers must pass an address they have built or vetted. The
// opener and the address are separate arguments of the child. A child that could not be run and
// one that ended with a nonzero code give different texts.
std::string open_with_system(const std::string& address, const ToolEnvironment& env) {
  const auto ran = env.run_child({std::string(kSystemOpener), address});
  if (!ran) return fmt::format("Failed to launch {}: {}", kSystemOpener, ran.error());
  if (*ran == 0) return "Opened successfully.";
  return fmt::format("{} returned exit code {}", kSystemOpener, *ran);
}

// Every path writes exactly one audit record: denied for a missing or refused address,
// user-rejected or user-confirmed after the prompt.
std::string open_url(const json& arguments, const ToolEnvironment& env) {
  const auto address = text_argument(arguments, "url");
  if (!address) {
    audit(env, "open_url", arguments, AuditDecision::Denied, "missing url argument");
    return "Error: missing 'url' argument";
  }
  // Records the refusal and builds the model's text from the same reason, so the log and the
  // answer agree. `warn` adds a log warning; a missing host goes without one.
  const auto reject = [&](const std::string& reason, bool warn) {
    if (warn) logging::warn(kTarget, "open_url rejected: {}", reason);
    audit(env, "open_url", arguments, AuditDecision::Denied, reason);
    return fmt::format("URL rejected: {}", reason);
  };
  // Comes first so that an oversized text is neither parsed nor shown. The advice to shorten it is
  // added to the answer only, not to the recorded reason.
  if (address->size() > kMaxUrlBytes) {
    const std::string reason = fmt::format("URL exceeds {}-char limit ({} chars)", kMaxUrlBytes, address->size());
    return reject(reason, true) + ". Shorten the URL or ask the user to paste it directly.";
  }
  // The parser here reads only http and https; any other scheme a URL can carry is named as such.
  if (auto scheme = leading_scheme(*address); scheme && *scheme != "http" && *scheme != "https") {
    return reject(fmt::format("URL scheme '{}' not allowed (only http/https)", *scheme), true);
  }
  // A text without any scheme passes the check above and is left for the parser to judge.
  const auto url = network::parse_url(*address);
  if (!url) return reject(fmt::format("URL parse failed: {}", url.error()), true);
  if (url->host.empty()) return reject("URL has no host", false);

  // What the user is shown and what is opened are the same parsed address.
  const std::string serialized = url->serialize();
  // The address may be clipped for display, but the host is passed separately and in full, so a
  // long path cannot push it out of the prompt.
  const bool allowed = env.ask_permission(PermissionPrompt{next_prompt_id(), "open_url", "overlay.permission.openUrl.title",
                                                           url->host, first_chars_with_ellipsis(serialized, kPromptUrlChars)});
  if (!allowed) {
    logging::info(kTarget, "open_url: user declined {}", serialized);
    audit(env, "open_url", arguments, AuditDecision::UserRejected);
    return "User declined to open the URL.";
  }
  // Recorded before the opener runs: it states the user's decision, and a failed opening does not
  // change it.
  audit(env, "open_url", arguments, AuditDecision::UserConfirmed);
  logging::info(kTarget, "open_url (user confirmed): {}", serialized);
  return open_with_system(serialized, env);
}

// `lowered` must already have gone through text::to_lower, since only the entries are lower-cased
// here. The first match in list order wins. The entry is returned as a copy, so it does not depend
// on how long the list lives.
std::optional<settings::AllowedApp> find_allowed_app(const std::vector<settings::AllowedApp>& apps,
                                                     std::string_view lowered) {
  for (const auto& app : apps) {
    if (text::to_lower(app.name) == lowered) return app;
    // An entry without an id can be found by its name only.
    if (!app.bundle_id.empty() && text::to_lower(app.bundle_id) == lowered) return app;
  }
  return std::nullopt;
}

// Turns a display name into an id fit to be checked, shown and stored. Surrounding white space is
// dropped, but an unexpected character inside refuses the whole id instead of being removed:
// "org.gnome.Maps\n" gives "org.gnome.Maps", while "a/b" gives none.
std::optional<std::string> resolve_bundle_id(const std::string& name, const ToolEnvironment& env) {
  auto id = env.apps->resolve_id(name);
  if (!id || !core::is_valid_utf8(*id)) return std::nullopt;
  const std::string trimmed(core::unicode_trim(*id));
  if (trimmed.empty()) return std::nullopt;
  const bool clean = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '_';
  });
  if (!clean) return std::nullopt;
  return trimmed;
}

// There are two ways to a launch. An application on the user's list starts without a question; any
// other must first resolve to an id, pass the deny-list under it and be confirmed by the user,
// after which it joins the list and later calls take the first way.
std::string open_app(const json& arguments, const ToolEnvironment& env) {
  const auto given = text_argument(arguments, "name");
  if (!given) {
    audit(env, "open_app", arguments, AuditDecision::Denied, "missing name argument");
    return "Error: missing 'name' argument";
  }
  const std::string name(core::unicode_trim(*given));
  // Measured after trimming, so a name of nothing but spaces counts as empty.
  if (name.empty() || name.size() > kMaxAppNameBytes) {
    const std::string reason = "name must be 1-64 characters";
    audit(env, "open_app", arguments, AuditDecision::Denied, reason);
    return fmt::format("Rejected: {}", reason);
  }
  if (!std::all_of(name.begin(), name.end(), allowed_name_character)) {
    const std::string reason = "name contains disallowed characters";
    // The name has just failed the character check, so it is logged through text_len_for_log; the
    // messages further down can print it because it passed.
    logging::warn(kTarget, "open_app rejected: {} for name='{}'", reason, text::text_len_for_log(name));
    audit(env, "open_app", arguments, AuditDecision::Denied, reason);
    return fmt::format("Rejected: {}", reason);
  }
  // Runs before the user's list is read, so an entry there cannot override it.
  if (is_code_capable_app(name)) {
    logging::warn(kTarget, "open_app DENIED (deny-list hit): {}", name);
    audit(env, "open_app", arguments, AuditDecision::Denied, "app is on the hardcoded shell-capable deny-list");
    return fmt::format("Rejected: '{}' cannot be opened by the agent because it can execute code. This cannot be "
                       "overridden.",
                       name);
  }

  const std::string lowered = text::to_lower(name);
  if (auto entry = find_allowed_app(env.settings->get_settings().allowed_apps, lowered)) {
    // The name alone is not enough: an entry called "Notes" whose id is "org.gnome.Terminal"
    // passes the first check and is stopped here.
    if (!entry->bundle_id.empty() && is_code_capable_app(entry->bundle_id)) {
      audit(env, "open_app", arguments, AuditDecision::Denied, "matched entry's bundle ID is on the deny-list");
      return fmt::format("Rejected: '{}' cannot be opened (deny-list).", name);
    }
    // An empty id becomes none, which makes launch go by the entry's name.
    return launch(env, arguments, entry->name, non_empty(entry->bundle_id));
  }

  const auto id = resolve_bundle_id(name, env);
  if (!id) {
    audit(env, "open_app", arguments, AuditDecision::Denied, "app not found on this Mac");
    return fmt::format("Rejected: '{}' is not installed on this computer, or couldn't be resolved.", name);
  }
  // Catches a harmless-looking name that resolves to a listed application, before the user is
  // asked about it.
  if (is_code_capable_app(*id)) {
    logging::warn(kTarget, "open_app DENIED (deny-list via bundle ID): name='{}' bundle='{}'", name, *id);
    audit(env, "open_app", arguments, AuditDecision::Denied, "resolved bundle ID is on the deny-list");
    return fmt::format("Rejected: '{}' cannot be opened (deny-list).", name);
  }
  const bool allowed =
      env.ask_permission(PermissionPrompt{next_prompt_id(), "open_app", "overlay.permission.openApp.title", name, *id});
  if (!allowed) {
    logging::info(kTarget, "open_app: user declined to authorize '{}'", name);
    audit(env, "open_app", arguments, AuditDecision::UserRejected);
    return fmt::format("User declined to authorize '{}'. They can approve it later in Settings \u2192 Agent.", name);
  }
  // Read again under the store's update lock right before the append, so a concurrent change stays.
  (void)env.settings->update_settings([&](settings::AppSettings& s) {
    // The list searched earlier may have changed while the prompt was open; looking again avoids a
    // second entry under the same name, whatever its letter case.
    const bool listed = std::any_of(s.allowed_apps.begin(), s.allowed_apps.end(),
                                    [&](const settings::AllowedApp& app) { return text::to_lower(app.name) == lowered; });
    if (!listed) s.allowed_apps.push_back(settings::AllowedApp{name, *id});
  });
  logging::info(kTarget, "open_app: added to allow-list via runtime prompt: {} ({})", name, *id);
  // This way leaves two records: the user's grant here and the "allowed" one that launch writes.
  audit(env, "open_app", arguments, AuditDecision::UserConfirmed, "runtime allow-list grant");
  return launch(env, arguments, name, id);
}

}  // namespace orvalo::builtin_tools
