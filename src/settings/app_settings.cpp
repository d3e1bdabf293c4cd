#include "settings/app_settings.h"

#include <array>
#include <nlohmann/json.hpp>

namespace orvalo::settings {

namespace {

using json::DecodeError;
using json::Status;

// The record a missing key falls back to: a new record, except that the two lists whose built-in
// entries are restored elsewhere read as empty.
AppSettings missing_key_base() {
  AppSettings s;
  s.voice_commands.clear();
  s.smart_commands_apps.clear();
  return s;
}

}  // namespace

json::Decoded<AppSettings> AppSettings::from_object(const nlohmann::json& object) {
  constexpr auto fields = json::record_fields<AppSettings>();
  static_assert(fields.size() == kSettingsKeyCount);
  if (!object.is_object()) return std::unexpected(json::detail::invalid_type(object, "struct AppSettings"));

  AppSettings result = missing_key_base();
  std::array<bool, fields.size()> seen{};
  for (const auto& [raw_key, value] : object.items()) {
    bool repeated = false;
    const std::string_view key = json::detail::strip_duplicate_marker(raw_key, repeated);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (repeated || seen[i]) return std::unexpected(json::detail::duplicate_field(key));
      seen[i] = true;
      if (auto st = fields[i].decode(value, result); !st) return std::unexpected(std::move(st).error());
      break;
    }
    // A member that names no key is dropped.
  }
  return result;
}

json::Decoded<AppSettings> AppSettings::from_array(const nlohmann::json& array) {
  constexpr auto fields = json::record_fields<AppSettings>();
  if (!array.is_array()) return std::unexpected(json::detail::invalid_type(array, "struct AppSettings"));
  if (array.size() > fields.size())
    return std::unexpected(json::detail::invalid_length(array.size(), "fewer elements in array"));

  AppSettings result = missing_key_base();
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (auto st = fields[i].decode(array[i], result); !st) return std::unexpected(std::move(st).error());
  }
  return result;
}

std::string AppSettings::serialize() const { return json::encode(*this); }

std::string store_layout_text(const nlohmann::json& value) {
  // nlohmann keeps object members in a std::map, so they come out in ascending byte order;
  // its pretty form is "key": value with two-blank indentation and no final line break.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void to_store_value(const AppSettings& settings, nlohmann::json& out) {
  // The web form already holds every value in its final number and string form (shortest f32
  // digits, valid UTF-8); re-reading it sorts the members and keeps the numbers' digits.
  out = nlohmann::json::parse(settings.serialize());
}

std::string to_store_text(const AppSettings& settings) {
  nlohmann::json value;
  to_store_value(settings, value);
  return store_layout_text(value);
}

json::TypeShape describe_AppSettings(json::TypeRegistry& registry) { return json::describe<AppSettings>(registry); }

}  // namespace orvalo::settings

namespace orvalo::core::json {

Status Codec<settings::AppSettings>::decode(const nlohmann::json& v, settings::AppSettings& out) {
  auto read = v.is_array() ? settings::AppSettings::from_array(v) : settings::AppSettings::from_object(v);
  if (!read) return std::unexpected(std::move(read).error());
  out = std::move(*read);
  return {};
}

Status Codec<settings::LogLevel>::decode(const nlohmann::json& v, settings::LogLevel& out) {
  using settings::LogLevel;
  if (v.is_string()) {
    // The five names are ASCII and no other character lower-cases to one of their letters, so
    // ASCII lower-casing matches exactly what full Unicode lower-casing would.
    const auto& text = v.get_ref<const std::string&>();
    std::string lower = text;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto level = from_name(lower)) {
      out = *level;
      return {};
    }
    return std::unexpected(detail::unknown_variant(text, accepted));
  }
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    static constexpr std::array<LogLevel, 5> kByNumber = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info,
                                                          LogLevel::Warn, LogLevel::Error};
    const auto n = v.get<std::uint64_t>();
    if (n < 1 || n > 5) return std::unexpected(detail::invalid_value(v, "1-5"));
    out = kByNumber[n - 1];
    return {};
  }
  return std::unexpected(detail::invalid_type(v, "a string or integer representing log level"));
}

}  // namespace orvalo::core::json
