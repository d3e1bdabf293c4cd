#include "managers/meeting/transcript_helpers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/session_commands.h"
#include "core/unicode.h"
#include "managers/cloud_stt/cloud_stt.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/records.h"
#include "shell/state.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
namespace text = audio_toolkit::text;

namespace {

constexpr std::string_view kNoSession = "Cloud meetings require sign-in (no auth session)";

// Free consumer mail services, one entry per domain, in their international form.
constexpr std::array<std::string_view, 18> kPersonalMailDomains = {
    "gmail.com",  "googlemail.com", "yahoo.com",  "outlook.com", "hotmail.com", "live.com",
    "mail.com",   "icloud.com",     "me.com",     "mac.com",     "aol.com",     "proton.me",
    "protonmail.com", "pm.me",      "hey.com",    "fastmail.com", "gmx.com",    "yandex.com",
};

// Second-level labels of country domains ("acme.co.uk" compares "acme").
constexpr std::array<std::string_view, 6> kSecondLevelLabels = {"com", "org", "net", "gov", "co", "ac"};

// Byte for byte with ASCII letters folded; texts of different length never match.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string replace_all(std::string_view in, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = in.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(in.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(in.substr(pos));
  return out;
}

// The letters and digits of `s`, lower-cased; `count` receives their number.
std::string alnum_key(std::string_view s, std::size_t* count = nullptr) {
  std::string kept;
  std::size_t n = 0;
  for (const auto& cp : text::decode(s)) {
    if (!text::is_alphanumeric(cp.value)) continue;
    kept.append(s.substr(cp.offset, cp.length));
    ++n;
  }
  if (count) *count = n;
  return text::to_lower(kept);
}

std::string_view column_name(SpeakerMapColumn column) {
  return column == SpeakerMapColumn::SpeakerNames ? "speaker_names" : "speaker_guesses";
}

std::expected<std::optional<std::string>, sqlite::Error> optional_text_column(sqlite::Database& db,
                                                                             std::string_view sql,
                                                                             std::string_view id) {
  return db.query_value<std::optional<std::string>>(sql, id);
}

// The lines of `rest` one at a time; a "\r" before the "\n" belongs to the break.
std::optional<std::string_view> take_line(std::string_view& rest, bool& ended) {
  if (ended) return std::nullopt;
  const auto nl = rest.find('\n');
  std::string_view line = nl == std::string_view::npos ? rest : rest.substr(0, nl);
  if (nl == std::string_view::npos) {
    ended = true;
    rest = {};
  } else {
    rest.remove_prefix(nl + 1);
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void trim_start_repeated(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

}  // namespace

SpeakerMap load_meeting_json_map(sqlite::Database& db, SpeakerMapColumn column, std::string_view meeting_id) {
  const std::string sql = "SELECT " + std::string(column_name(column)) + " FROM meetings WHERE id = ?1";
  auto value = optional_text_column(db, sql, meeting_id);
  if (!value || !*value) return {};
  auto parsed = parse_speaker_map(**value);
  return parsed ? std::move(*parsed) : SpeakerMap{};
}

std::expected<std::optional<std::string>, sqlite::Error> load_meeting_attendees_json(sqlite::Database& db,
                                                                                    std::string_view meeting_id) {
  return optional_text_column(db, "SELECT attendees FROM meetings WHERE id = ?1", meeting_id);
}

std::expected<std::optional<std::string>, sqlite::Error> load_meeting_continues(sqlite::Database& db,
                                                                               std::string_view meeting_id) {
  return optional_text_column(db, "SELECT continues FROM meetings WHERE id = ?1", meeting_id);
}

std::optional<std::string> continued_meeting_transcript(std::optional<std::string_view> earlier_id,
                                                        const fs::path& db_path) {
  if (!earlier_id) return std::nullopt;
  auto transcript = build_labelled_transcript(db_path, *earlier_id);
  if (!transcript) return std::nullopt;
  return std::move(*transcript);
}

std::string segment_label(const SpeakerMap& speakers, std::string_view speaker,
                          const std::optional<std::string>& speaker_name, std::optional<bool> zoom_origin) {
  if (!zoom_origin.value_or(false) && speaker_name) return *speaker_name;
  if (!speakers.empty()) {
    if (auto it = speakers.find(std::string(speaker)); it != speakers.end()) return it->second;
  }
  if (speaker == "you") return "You";
  if (speaker.size() >= 5 && speaker.starts_with("them:")) return "Speaker " + std::string(speaker.substr(5));
  return "Them";
}

std::expected<std::string, sqlite::Error> transcript_line_for_segment(const SpeakerMap& speakers,
                                                                      const sqlite::Statement& row) {
  auto speaker = row.get<std::string>(0);
  if (!speaker) return std::unexpected(std::move(speaker).error());
  auto words = row.get<std::string>(1);
  if (!words) return std::unexpected(std::move(words).error());
  auto name = row.get<std::optional<std::string>>(2);
  if (!name) return std::unexpected(std::move(name).error());
  auto zoom = row.get<std::optional<bool>>(3);
  if (!zoom) return std::unexpected(std::move(zoom).error());
  return "[" + segment_label(speakers, *speaker, *name, *zoom) + "] " + *words;
}

std::optional<std::string> them_speaker_label(std::optional<std::string_view> number) {
  if (!number) return std::nullopt;
  return "them:" + std::string(*number);
}

std::vector<std::string> speaker_display_labels(sqlite::Statement& rows) {
  std::vector<std::string> out;
  while (true) {
    auto more = rows.step();
    if (!more || !*more) break;
    auto value = rows.get<std::string>(0);
    if (!value) continue;
    out.push_back(replace_all(*value, "them:", "Speaker "));
  }
  return out;
}

std::vector<std::string> folder_name_rows(sqlite::Statement& rows, std::size_t limit) {
  std::vector<std::string> out;
  while (out.size() < limit) {
    auto more = rows.step();
    if (!more || !*more) break;
    auto value = rows.get<std::string>(0);
    if (!value || is_generic_folder_name(*value)) continue;
    out.push_back(std::move(*value));
  }
  return out;
}

std::vector<std::string> list_meeting_folder_names(const fs::path& db_path) {
  auto db = history::open_connection(db_path);
  if (!db) return {};
  auto stmt = db->prepare(
      "SELECT DISTINCT folder FROM meetings WHERE folder IS NOT NULL AND folder != '' ORDER BY folder COLLATE NOCASE");
  if (!stmt) return {};
  return folder_name_rows(*stmt, kFolderNameLimit);
}

std::vector<std::string> attendee_domains(std::span<const std::string> emails, std::optional<std::string_view> excluded) {
  std::vector<std::string> out;
  for (const auto& email : emails) {
    const auto at = email.rfind('@');
    if (at == std::string::npos) continue;
    std::string domain = text::to_lower(std::string_view(email).substr(at + 1));
    if (domain.empty() || (excluded && domain == *excluded) || is_personal_email_domain(domain)) continue;
    out.push_back(std::move(domain));
  }
  return out;
}

std::expected<cloud_auth::AuthSession, std::string> cloud_meetings_session(const shell::StateMap& state) {
  auto slot = state.try_get<cloud_auth::ManagedAuthSession>();
  if (!slot) return std::unexpected(std::string(kNoSession));
  auto session = slot->get();
  if (!session) return std::unexpected(std::string(kNoSession));
  return std::move(*session);
}

std::optional<std::string> email_domain_from_token(std::string_view token) {
  auto claims = cloud_auth::decode_jwt_claims(token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto it = claims->find("email");
  if (it == claims->end() || !it->is_string()) return std::nullopt;
  const auto& email = it->get_ref<const std::string&>();
  const auto at = email.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  return text::to_lower(std::string_view(email).substr(at + 1));
}

std::optional<std::string> display_name_from_token(std::string_view token) {
  auto claims = cloud_auth::decode_jwt_claims(token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto meta = claims->find("user_metadata");
  if (meta == claims->end() || !meta->is_object()) return std::nullopt;
  for (const char* key : {"full_name", "name", "display_name"}) {
    auto v = meta->find(key);
    if (v == meta->end() || !v->is_string()) continue;
    const auto words = text::split_whitespace(core::unicode_trim(v->get_ref<const std::string&>()));
    if (words.empty()) return std::nullopt;
    return std::string(words.front());
  }
  return std::nullopt;
}

std::optional<std::string> signed_in_email_domain(const shell::StateMap& state) {
  auto session = cloud_meetings_session(state);
  if (!session) return std::nullopt;
  return email_domain_from_token(session->access_token);
}

std::optional<std::string> signed_in_display_name(const shell::StateMap& state) {
  auto session = cloud_meetings_session(state);
  if (!session) return std::nullopt;
  return display_name_from_token(session->access_token);
}

bool is_personal_email_domain(std::string_view domain) {
  return std::find(kPersonalMailDomains.begin(), kPersonalMailDomains.end(), domain) != kPersonalMailDomains.end();
}

std::optional<std::string> validated_company_domain(std::optional<std::string_view> company_name,
                                                    std::optional<std::string_view> company_domain,
                                                    std::optional<double> confidence, std::string_view title,
                                                    std::string_view transcript) {
  if (!company_name || !company_domain) return std::nullopt;
  const std::string_view name = core::unicode_trim(*company_name);
  const std::string domain = text::to_lower(core::unicode_trim(*company_domain));
  if (name.size() < 2 || domain.empty() || is_personal_email_domain(domain) || !confidence ||
      !(*confidence >= kCompanyConfidenceThreshold))
    return std::nullopt;

  // The name, or a leading part of a name of three words or more, must occur in the title or the
  // transcript.
  std::string evidence(title);
  evidence += '\n';
  evidence += transcript;
  evidence = text::to_lower(evidence);
  bool found = evidence.find(text::to_lower(name)) != std::string::npos;
  if (!found) {
    const auto words = text::split_whitespace(name);
    for (std::size_t n = words.size() >= 3 ? words.size() - 1 : 0; n >= 2 && !found; --n) {
      std::string prefix;
      for (std::size_t i = 0; i < n; ++i) {
        if (i) prefix += ' ';
        prefix += words[i];
      }
      found = evidence.find(text::to_lower(prefix)) != std::string::npos;
    }
  }
  if (!found) return std::nullopt;

  std::size_t name_chars = 0;
  const std::string name_key = alnum_key(name, &name_chars);

  std::vector<std::string_view> labels;
  std::string_view rest = domain;
  while (true) {
    const auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels.size() < 2 || std::any_of(labels.begin(), labels.end(), [](auto l) { return l.empty(); }))
    return std::nullopt;
  std::string_view label = labels[labels.size() - 2];
  if (labels.size() > 2 &&
      std::find(kSecondLevelLabels.begin(), kSecondLevelLabels.end(), label) != kSecondLevelLabels.end())
    label = labels[labels.size() - 3];
  std::size_t label_chars = 0;
  const std::string label_key = alnum_key(label, &label_chars);
  if (label_chars < 3) return std::nullopt;

  if (name_key.starts_with(label_key) || (name_chars >= 4 && label_key.starts_with(name_key))) return domain;
  return std::nullopt;
}

bool is_generic_folder_name(std::string_view name) {
  return ascii_iequals(name, "personal") || ascii_iequals(name, "business");
}

std::optional<std::string> drop_generic_folder_name(std::optional<std::string_view> name) {
  if (!name || name->empty() || is_generic_folder_name(*name)) return std::nullopt;
  return std::string(*name);
}

std::optional<std::string> match_existing_folder(std::optional<std::string_view> name,
                                                 std::span<const std::string> existing) {
  if (!name) return std::nullopt;
  for (const auto& folder : existing) {
    if (ascii_iequals(folder, *name)) return folder;
  }
  return std::nullopt;
}

std::optional<MeetingActionItem> next_action_item_line(std::string_view& rest) {
  bool ended = rest.empty();
  while (auto raw = take_line(rest, ended)) {
    std::string_view line = core::unicode_trim(*raw);
    if (line.size() < 2) continue;
    if (line.starts_with("- ") || line.starts_with("* ")) {
      line.remove_prefix(2);
    } else if (line.starts_with("\u2022 ")) {
      line.remove_prefix(4);
    } else {
      continue;
    }
    trim_start_repeated(line, "[ ]");
    trim_start_repeated(line, "[x]");
    trim_start_repeated(line, "[X]");
    line = core::unicode_trim(line);
    if (line.empty()) continue;
    std::string_view bare = line;
    while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
    const std::string lower = text::to_lower(bare);
    if (lower == "n/a" || lower == "none" || lower.starts_with("no action")) continue;
    return MeetingActionItem{std::string(line), false};
  }
  return std::nullopt;
}

std::optional<std::size_t> next_listed_number(std::string_view& rest, std::uint64_t limit) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (true) {
    const auto begin = std::find_if(rest.begin(), rest.end(), is_digit);
    if (begin == rest.end()) {
      rest = {};
      return std::nullopt;
    }
    const auto end = std::find_if_not(begin, rest.end(), is_digit);
    std::uint64_t n = 0;
    const auto parsed = std::from_chars(&*begin, &*begin + (end - begin), n);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.begin()));
    if (parsed.ec != std::errc{}) continue;  // beyond 64 bits
    if (n == 0 || n >= limit) continue;
    return static_cast<std::size_t>(n - 1);
  }
}

std::optional<std::string_view> next_notes_line(std::span<const std::string_view>& lines) {
  while (!lines.empty()) {
    const std::string_view line = lines.front();
    lines = lines.subspan(1);
    const std::string_view trimmed = core::unicode_trim(line);
    if (trimmed.empty() || trimmed == kNotesPlaceholderLine) continue;
    return core::unicode_trim_end(line);
  }
  return std::nullopt;
}

std::string cloud_worker_error(std::string_view label, long status, const std::expected<std::string, std::string>& body) {
  const std::string empty;
  const std::string& bytes = body ? *body : empty;
  auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    auto it = parsed.find("error");
    if (it != parsed.end() && it->is_string()) {
      const auto& code = it->get_ref<const std::string&>();
      if (code.size() >= 8 && code.starts_with("meeting_")) return code;
    }
  }
  return std::string(label) + " returned " + cloud_stt::status_text(status);
}

}  // namespace orvalo::managers::meeting
