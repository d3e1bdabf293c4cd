#include "calendar_sources/sources.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "calendar_sources/refreshed_token.h"
#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/unicode.h"
#include "google_calendar/calendar_api.h"
#include "google_calendar/upcoming.h"
#include "local_calendar/local_calendar.h"
#include "logging/log.h"
#include "platform/local_calendar.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"

namespace orvalo::calendar_sources {
namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "orvalo_app_lib::calendar_sources";
constexpr int kFullAccess = 3;

// The other account's settings with its sealed values opened, or none.
std::optional<json> read_account_settings(const std::filesystem::path& folder, const std::string& slot) {
  auto bytes = settings::read_whole_file(folder / "settings_store.json");
  if (!bytes) return std::nullopt;
  json root = json::parse(*bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto it = root.find("settings");
  if (it == root.end() || !it->is_object()) return std::nullopt;
  json values = *it;
  auto secrets = root.find("secrets");
  (void)settings_secrets::open_secret_fields(values, secrets == root.end() ? nullptr : &*secrets, slot);
  return values;
}

std::string text_of(const json& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<std::string, std::string> refresh_other(const OtherAccountTokens& account, const OtherFetchDeps& deps) {
  core::http::Request request;
  request.method = "POST";
  request.url = deps.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = core::http::form_urlencode({{"client_id", deps.client_id},
                                             {"client_secret", deps.client_secret},
                                             {"refresh_token", account.refresh_token},
                                             {"grant_type", "refresh_token"}});
  request.timeout = std::chrono::seconds(30);
  request.max_body_bytes = core::http::kJsonBodyLimit;
  auto& client = deps.client ? *deps.client : core::http::Client::shared();
  auto response = client.send(request);
  if (!response) return std::unexpected("token refresh failed: " + response.error().text());
  if (response->status < 200 || response->status > 299)
    return std::unexpected("token refresh error: " + std::to_string(response->status));
  json body;
  try {
    body = json::parse(response->body);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("token refresh parse failed: ") + e.what());
  }
  auto it = body.is_object() ? body.find("access_token") : body.end();
  if (!body.is_object() || it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("no access token in refresh response"));
  return it->get<std::string>();
}

// What the local branch's blocking job hands back.
struct LocalSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<MeetingsResult> result;
};

std::optional<MeetingsResult> local_branch(const MergeDeps& deps) {
  if (!deps.local_status || deps.local_status() != kFullAccess || !deps.local_fetch) return std::nullopt;
  auto slot = std::make_shared<LocalSlot>();
  std::stop_source stop;
  auto job = [slot, fetch = deps.local_fetch, token = stop.get_token()] {
    MeetingsResult result;
    try {
      result = fetch(token);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string("local calendar task failed: ") + e.what());
    } catch (...) {
      result = std::unexpected(std::string("local calendar task failed: unknown failure"));
    }
    std::lock_guard lock(slot->mutex);
    slot->result = std::move(result);
    slot->cv.notify_all();
  };
  if (deps.spawn_blocking) deps.spawn_blocking(std::move(job));
  else std::thread(std::move(job)).detach();
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, deps.local_timeout, [&] { return slot->result.has_value(); })) {
    stop.request_stop();  // the late read ends early; its answer would be dropped
    return MeetingsResult(std::unexpected(std::string(kLocalTimedOut)));
  }
  return std::move(slot->result);
}

}  // namespace

std::vector<OtherAccountTokens> read_google_tokens(const std::filesystem::path& data_dir, const std::string& current_slot) {
  std::vector<OtherAccountTokens> out;
  const auto registry = accounts::read_registry_or_empty(data_dir);
  for (const auto& [slot, folder] : accounts::other_account_dirs(registry, data_dir, current_slot)) {
    auto values = read_account_settings(folder, slot);
    if (!values) continue;
    auto connected = values->find("google_calendar_connected");
    if (connected == values->end() || !connected->is_boolean() || !connected->get<bool>()) continue;
    std::string refresh = text_of(*values, "gmail_refresh_token");
    if (refresh.empty()) continue;
    out.push_back({slot, folder, text_of(*values, "gmail_access_token"), std::move(refresh)});
  }
  return out;
}

std::vector<OtherAccountTokens> read_google_tokens() {
  auto data_dir = settings::app_data_dir();
  if (!data_dir) return {};
  const auto active = accounts::active_account_record();
  return read_google_tokens(*data_dir, active ? active->slot : std::string());
}

OtherFetchDeps default_other_fetch_deps() {
  const auto config = cloud_auth::cloud_config();
  OtherFetchDeps deps;
  deps.fetch = [](const std::string& token) { return google_calendar::fetch_account_events(token); };
  deps.token_url = config.google_token_base + "/token";
  deps.client_id = config.google_client_id;
  deps.client_secret = config.google_client_secret;
  return deps;
}

std::pair<std::string, MeetingsResult> fetch_other_account(const OtherAccountTokens& account, const OtherFetchDeps& deps) {
  if (!account.access_token.empty()) {
    auto events = deps.fetch(account.access_token);
    if (events || events.error() != google_calendar::kUnauthorized) return {account.slot, std::move(events)};
  }
  auto token = refresh_other(account, deps);
  if (!token) return {account.slot, std::unexpected(token.error())};
  cache_refreshed_token({account.slot, account.folder}, *token);
  return {account.slot, deps.fetch(*token)};
}

void absorb(Merge& merge, const std::string& label, const MeetingsResult& result, std::size_t& answered) {
  if (!result) {
    logging::warn(kTarget, "calendar_sources: {} failed ({})", label, result.error());
    merge.errors.push_back(label + ": " + result.error());
    return;
  }
  ++answered;
  std::size_t added = 0;
  for (const auto& meeting : *result) {
    auto key = std::pair(meeting.start_ms, core::unicode_lower(core::unicode_trim(meeting.title)));
    if (!merge.seen.insert(std::move(key)).second) continue;
    merge.meetings.push_back(meeting);
    ++added;
  }
  logging::info(kTarget, "calendar_sources: {} contributed {} events", label, added);
}

MergeDeps default_merge_deps(shell::Emitter* emitter) {
  MergeDeps deps;
  deps.this_account_connected = [] { return settings::get_settings().google_calendar_connected; };
  deps.this_account = [emitter] {
    return google_calendar::upcoming_meetings(google_calendar::default_upcoming_deps(emitter));
  };
  deps.other_tokens = [] { return read_google_tokens(); };
  deps.fetch_other = [](const OtherAccountTokens& account) {
    return fetch_other_account(account, default_other_fetch_deps());
  };
  deps.local_status = [] { return local_calendar::shared_store()->authorization_status(); };
  deps.local_fetch = [](std::stop_token stop) {
    return local_calendar::fetch_events(*local_calendar::shared_store(), nullptr, std::move(stop));
  };
  return deps;
}

std::optional<MeetingsResult> local_calendars(const MergeDeps& deps) { return local_branch(deps); }

google_calendar::UpcomingDeps upcoming_deps_with_local(shell::Emitter* emitter) {
  auto deps = google_calendar::default_upcoming_deps(emitter);
  deps.local = [emitter] { return local_calendars(default_merge_deps(emitter)); };
  return deps;
}

MeetingsResult upcoming_meetings(const MergeDeps& deps) {
  auto mine = std::async(std::launch::async, [&]() -> std::optional<MeetingsResult> {
    if (!deps.this_account_connected || !deps.this_account_connected() || !deps.this_account) return std::nullopt;
    return deps.this_account();
  });
  auto others = std::async(std::launch::async, [&] {
    std::vector<std::pair<std::string, MeetingsResult>> out;
    if (!deps.other_tokens || !deps.fetch_other) return out;
    std::vector<std::future<std::pair<std::string, MeetingsResult>>> fetches;
    for (const auto& account : deps.other_tokens())
      fetches.push_back(std::async(std::launch::async, [&deps, account] { return deps.fetch_other(account); }));
    for (auto& f : fetches) out.push_back(f.get());
    return out;
  });
  auto local = local_branch(deps);

  Merge merge;
  std::size_t answered = 0;
  if (auto result = mine.get()) absorb(merge, "this account's Google Calendar", *result, answered);
  for (const auto& [slot, result] : others.get()) absorb(merge, "account " + slot, result, answered);
  if (local) absorb(merge, "this computer's calendars", *local, answered);
  if (answered > 0) {
    std::stable_sort(merge.meetings.begin(), merge.meetings.end(),
                     [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start_ms < b.start_ms; });
    return std::move(merge.meetings);
  }
  if (merge.errors.empty()) return std::unexpected(std::string(kNoCalendar));
  std::string joined;
  for (const auto& e : merge.errors) joined += (joined.empty() ? "" : "; ") + e;
  return std::unexpected(joined);
}

}  // namespace orvalo::calendar_sources
