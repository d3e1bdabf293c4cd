#include "local_server/local_server.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/http_status.h"
#include "core/json/codec.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "local_llm/duration_text.h"
#include "logging/log.h"
#include "network/url.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::local_server {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_server";

// The answer records: read by name, unknown members ignored, a repeated member rejected.
struct ResponseMessage {
  std::optional<std::string> content;  // missing or null: empty text
};
struct Choice {
  ResponseMessage message;
};
struct ChatResponse {
  std::vector<Choice> choices;
};

ORVALO_RECORD(ResponseMessage, "", ORVALO_FIELD(content));
ORVALO_RECORD(Choice, "", ORVALO_FIELD(message));
ORVALO_RECORD(ChatResponse, "", ORVALO_FIELD(choices));

// A text in double quotes with its quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  return out + "\"";
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using network::HostKind;
using network::parse_url;
using network::Url;

bool is_local(const Url& url) {
  switch (url.host_kind) {
    case HostKind::Domain: return url.host_ascii && url.host == "localhost";
    case HostKind::IPv4: return (url.ipv4 >> 24) == 127;
    case HostKind::IPv6: {
      const auto& a = url.ipv6;
      const bool zero_prefix = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
      if (zero_prefix && a[5] == 0 && a[6] == 0 && a[7] == 1) return true;  // ::1
      return zero_prefix && a[5] == 0xFFFF && (a[6] >> 8) == 127;            // ::ffff:127.x.y.z
    }
  }
  return false;
}

LocalServerError error(LocalServerError::Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

}  // namespace

std::string LocalServerError::message() const {
  switch (kind) {
    case Kind::NotLocal: return "address is not on this computer";
    case Kind::Invalid: return "not a valid address";
    case Kind::Unreachable: return "nothing answered: " + detail;
    case Kind::Timeout: return "timed out";
    case Kind::ModelMissing: return "the server has no model named " + debug_quoted(detail);
    case Kind::NoModel: return "no model chosen";
    case Kind::BadReply: return "unusable reply: " + detail;
  }
  return "unusable reply: " + detail;
}

std::string_view LocalServerError::code() const {
  static constexpr std::string_view kCodes[] = {"not_local", "invalid", "unreachable", "timeout",
                                                "model_missing", "no_model", "bad_reply"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kCodes) ? kCodes[i] : "bad_reply";
}

std::expected<std::string, LocalServerError> check_address(std::string_view input) {
  const auto trimmed = core::unicode_trim(input);
  if (trimmed.empty()) return std::unexpected(error(LocalServerError::Kind::Invalid));
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = parse_url(text);
  if (!url) return std::unexpected(error(LocalServerError::Kind::Invalid));
  if (!url->username.empty() || !url->password.empty()) return std::unexpected(error(LocalServerError::Kind::Invalid));
  if (url->host.empty()) return std::unexpected(error(LocalServerError::Kind::Invalid));
  if (!is_local(*url)) return std::unexpected(error(LocalServerError::Kind::NotLocal));
  url->query.reset();
  url->fragment.reset();
  while (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
  if (url->path.empty()) url->path = "/v1";
  return url->serialize();
}

std::expected<std::unique_ptr<core::http::Client>, std::string> build_client() {
  // The client never uses a proxy; requests below never ask it to follow a redirect.
  return std::make_unique<core::http::Client>();
}

LocalServerError classify_send_error(const core::http::Error& e) {
  if (e.is_timeout()) return error(LocalServerError::Kind::Timeout);
  if (e.is_connect()) return error(LocalServerError::Kind::Unreachable, e.text());
  return error(LocalServerError::Kind::BadReply, e.text());
}

std::string strip_reasoning(std::string_view text) {
  std::string out;
  while (true) {
    const auto open = text.find("<think>");
    if (open == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, open);
    const auto close = text.find("</think>", open + 7);
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + 8);
  }
}

std::string chat_body(std::string_view model, const ChatParams& params) {
  // nlohmann::json keeps object members in a std::map: byte-wise sorted names.
  nlohmann::json body = nlohmann::json::object();
  body["max_tokens"] = params.max_tokens;
  body["messages"] = local_llm::messages_json(params.messages);
  body["model"] = std::string(model);
  body["stream"] = false;
  const double temperature = static_cast<double>(params.temperature);
  if (std::isfinite(temperature)) body["temperature"] = temperature;
  else body["temperature"] = nullptr;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, LocalServerError> chat(std::string_view base, std::string_view model_name, const ChatParams& params) {
  const std::string model(core::unicode_trim(model_name));
  if (model.empty()) return std::unexpected(error(LocalServerError::Kind::NoModel));
  // The address is checked again and the request goes to its serialised form, so the host that
  // was judged local is the host that libcurl contacts.
  auto checked = check_address(base);
  if (!checked) return std::unexpected(checked.error());
  const std::string body = chat_body(model, params);
  const auto started = std::chrono::steady_clock::now();

  auto client = build_client();
  if (!client) return std::unexpected(error(LocalServerError::Kind::BadReply, client.error()));

  std::string url = *checked;
  while (!url.empty() && url.back() == '/') url.pop_back();
  core::http::Request req;
  req.method = "POST";
  req.url = url + "/chat/completions";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  req.follow_redirects = false;
  // One deadline for the whole exchange; connecting may not take longer either.
  req.timeout = params.timeout.count() > 0 ? params.timeout : std::chrono::milliseconds(1);
  req.connect_timeout = req.timeout;
  req.max_body_bytes = core::http::kChatBodyLimit;

  auto res = (*client)->send(req);
  if (!res) return std::unexpected(classify_send_error(res.error()));
  if (!res->ok()) {
    const std::string lower = lowered(res->body);
    if (lower.find("model") != std::string::npos &&
        (res->status == 404 || lower.find("not found") != std::string::npos || lower.find("not loaded") != std::string::npos))
      return std::unexpected(error(LocalServerError::Kind::ModelMissing, model));
    return std::unexpected(
        error(LocalServerError::Kind::BadReply, "http " + core::http::status_text(res->status) + ": " + core::error_body_excerpt(res->body)));
  }

  auto parsed = core::json::decode_text<ChatResponse>(res->body);
  if (!parsed) return std::unexpected(error(LocalServerError::Kind::BadReply, parsed.error().message));
  std::string content;
  if (!parsed->choices.empty() && parsed->choices.front().message.content)
    content = std::move(*parsed->choices.front().message.content);
  std::string result(core::unicode_trim(strip_reasoning(content)));
  logging::debug(kTarget, "local model server answered in {} ({} chars)",
                 local_llm::detail::duration_text(std::chrono::steady_clock::now() - started), result.size());
  return result;
}

bool spawn_warm_up(std::string base, std::string_view model_name, const Spawn& spawn) {
  std::string model(core::unicode_trim(model_name));
  if (model.empty()) return false;
  spawn([base = std::move(base), model = std::move(model)] {
    ChatParams params{.messages = {ChatMessage::user("Hi")},
                      .timeout = std::chrono::seconds(120),
                      .temperature = 0.2f,
                      .max_tokens = 1};
    auto answer = chat(base, model, params);
    if (!answer) logging::debug(kTarget, "local model server warm-up: {}", answer.error().message());
  });
  return true;
}

Spawn runtime_spawn(std::shared_ptr<runtime::Runtime> runtime) {
  return [runtime = std::move(runtime)](std::function<void()> task) {
    if (runtime) runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
  };
}

bool warm_up(const settings::AppSettings& settings, const Spawn& spawn) {
  if (!settings.ai_polish_enabled || !settings.local_model_server_enabled) return false;
  auto base = check_address(settings.local_model_server_url);
  if (!base) return false;
  return spawn_warm_up(std::move(*base), settings.local_model_server_model, spawn);
}

void warm_up(shell::App& app) {
  warm_up(settings::get_settings(), runtime_spawn(app.state().try_get<orvalo::runtime::Runtime>()));
}

}  // namespace orvalo::local_server
