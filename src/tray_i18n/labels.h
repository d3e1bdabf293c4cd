// The texts of the tray menu in each interface language: a table of 17 languages built once on
// first use and never changed afterwards. Seven texts are translated; the others are English in
// every language. Placeholders are literal markers: "{{t}}" (a duration text), "{{h}}", "{{m}}",
// "{{s}}" (whole hours, minutes, seconds).
//
//   auto labels = tray::tray_labels("pt-BR");   // Portuguese: "pt-BR" -> "pt"
//   item.text = labels.quit;
//
// Thread-safety: the table is built once under a static initialiser; lookups copy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::tray {

struct TrayLabels {
  std::string auto_detect;
  std::string cancel;
  std::string check_updates;
  std::string copy_last_transcript;
  std::string dictation_language;
  std::string join_meeting;
  std::string more_languages;
  std::string next_meeting_soon;
  std::string duration_hours_minutes;
  std::string duration_minutes;
  std::string duration_seconds;
  std::string next_meeting_later;
  std::string next_meeting_in_progress;
  std::string next_meeting_time_left;
  std::string quit;
  std::string record_meeting;
  std::string settings;
  std::string show_last_transcript;
  std::string show_next_meeting;
  std::string skip_meeting;
  std::string unload_model;

  bool operator==(const TrayLabels&) const = default;
};

// The English texts.
TrayLabels english_tray_labels();
// The label table (language code -> labels); built on first use.
const std::map<std::string, TrayLabels, std::less<>>& build_tray_label_table();
// The labels for `language`: the whole code, else the code up to its first '-' or '_', else
// English. No language: English.
TrayLabels tray_labels(std::optional<std::string_view> language);

}  // namespace orvalo::tray
