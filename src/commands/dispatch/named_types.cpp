// Generated once from the command table's named types; keep sorted by name (checked at start-up).
// Every named type that a command of the table takes or returns, with its describer, so that a
// row without a bound body is still described completely.
#include "commands/dispatch/named_types.h"

#include <algorithm>
#include <array>

#include "accessibility_diagnostic/types.h"
#include "accounts/types.h"
#include "agent_cli/types.h"
#include "audit_log/types.h"
#include "commands/app_commands.h"
#include "commands/audio.h"
#include "commands/local_model_server/types.h"
#include "commands/meetings/types.h"
#include "commands/support/types.h"
#include "commands/transcription/types.h"
#include "commands/types.h"
#include "e2e_keys/types.h"
#include "google_calendar/types.h"
#include "kill_switch/status_check.h"
#include "link_text/types.h"
#include "live_agent/types.h"
#include "managers/history/types.h"
#include "managers/mcp/types.h"
#include "managers/meeting/types.h"
#include "managers/model/model_info.h"
#include "mcp_clients/types.h"
#include "meeting_import/types.h"
#include "narration/types.h"
#include "omarchy/types.h"
#include "overlay/types.h"
#include "recovery/types.h"
#include "settings/app_settings.h"
#include "settings/enums.h"
#include "settings/records.h"
#include "settings_secrets/types.h"
#include "shortcut/types.h"
#include "vocab_import/types.h"
#include "voice_lab/types.h"
#include "zoom/types.h"

namespace orvalo::commands {

namespace json = core::json;

namespace {

// One row of the lookup table: a type's name and the function that describes it. Both members are
// plain views or pointers, so the table can be a compile-time constant with no constructor to run
// at start-up and no storage to free. Nothing is described when the table is built. That work
// waits until describe_named_type picks a row and calls its pointer.
struct NamedType {
  // The key for both the sort check and the binary search. It is a view, not a copy, so it has to
  // refer to text that lives as long as the table. The rows use string literals, which last for
  // the whole program, and named_type_names relies on that when it hands these views to its
  // caller.
  std::string_view name;
  // A bare function pointer, so a describer can hold no state of its own and works only on the
  // registry passed to it. This gives every row the same type although each describer is built for
  // a different C++ type. A describer that needed captured data would not fit here.
  json::TypeShape (*describe)(json::TypeRegistry&);
};

// The element type and the row count are deduced from the initialisers, so a new row needs no size
// changed elsewhere, only the header that declares its type. Order is by character code, not
// alphabetical: capitals and digits come before small letters. So LLMPrompt precedes LastReadAloud
// ('L' is 76, 'a' is 97), ImportSource precedes ImportedVocab, and E2eKeys precedes EmailClient. A
// name that is the start of another comes first, as Meeting does before MeetingActionItem.
// AppSettings is the one row that names a describer of its own instead of an instance of the
// json::describe template.
constexpr std::array kNamedTypes = {
    NamedType{"AccessibilityDiagnostic", &json::describe<::orvalo::accessibility_diagnostic::AccessibilityDiagnostic>},
    NamedType{"AccountListItem", &json::describe<::orvalo::accounts::AccountListItem>},
    NamedType{"ActiveAccountInfo", &json::describe<::orvalo::accounts::ActiveAccountInfo>},
    NamedType{"AgentTarget", &json::describe<::orvalo::agent_cli::AgentTarget>},
    NamedType{"AllowedApp", &json::describe<::orvalo::settings::AllowedApp>},
    NamedType{"AppIconRecord", &json::describe<::orvalo::managers::history::AppIconRecord>},
    NamedType{"AppSettings", ::orvalo::settings::describe_AppSettings},
    NamedType{"AppStatus", &json::describe<::orvalo::kill_switch::AppStatus>},
    NamedType{"AppStyleMapping", &json::describe<::orvalo::settings::AppStyleMapping>},
    NamedType{"Attendee", &json::describe<::orvalo::google_calendar::Attendee>},
    NamedType{"AudioContainer", &json::describe<::orvalo::narration::AudioContainer>},
    NamedType{"AudioDevice", &json::describe<::orvalo::commands::AudioDevice>},
    NamedType{"AuditEntry", &json::describe<::orvalo::audit_log::AuditEntry>},
    NamedType{"AutoSubmitKey", &json::describe<::orvalo::settings::AutoSubmitKey>},
    NamedType{"BindingResponse", &json::describe<::orvalo::shortcut::BindingResponse>},
    NamedType{"BinnedMeeting", &json::describe<::orvalo::managers::meeting::BinnedMeeting>},
    NamedType{"ClipboardHandling", &json::describe<::orvalo::settings::ClipboardHandling>},
    NamedType{"CloudMeetingRestore", &json::describe<::orvalo::managers::meeting::CloudMeetingRestore>},
    NamedType{"CloudSegmentRestore", &json::describe<::orvalo::managers::meeting::CloudSegmentRestore>},
    NamedType{"CommandActionType", &json::describe<::orvalo::settings::CommandActionType>},
    NamedType{"ContactProfile", &json::describe<::orvalo::google_calendar::ContactProfile>},
    NamedType{"CorpusChatAnswer", &json::describe<::orvalo::managers::meeting::CorpusChatAnswer>},
    NamedType{"CorpusSource", &json::describe<::orvalo::managers::meeting::CorpusSource>},
    NamedType{"CorrectionCardData", &json::describe<::orvalo::overlay::CorrectionCardData>},
    NamedType{"CustomSounds", &json::describe<::orvalo::commands::CustomSounds>},
    NamedType{"CustomTransform", &json::describe<::orvalo::settings::CustomTransform>},
    NamedType{"DictionaryEntry", &json::describe<::orvalo::settings::DictionaryEntry>},
    NamedType{"DisambiguationMode", &json::describe<::orvalo::settings::DisambiguationMode>},
    NamedType{"E2eKeys", &json::describe<::orvalo::e2e_keys::E2eKeys>},
    NamedType{"EmailClient", &json::describe<::orvalo::settings::EmailClient>},
    NamedType{"EngineType", &json::describe<::orvalo::managers::model::EngineType>},
    NamedType{"ExportFile", &json::describe<::orvalo::commands::ExportFile>},
    NamedType{"ExportFormat", &json::describe<::orvalo::narration::ExportFormat>},
    NamedType{"FollowUpDraft", &json::describe<::orvalo::managers::meeting::FollowUpDraft>},
    NamedType{"FollowUpRecipient", &json::describe<::orvalo::managers::meeting::FollowUpRecipient>},
    NamedType{"GemmaStatus", &json::describe<::orvalo::commands::GemmaStatus>},
    NamedType{"GoogleCalendarAccount", &json::describe<::orvalo::settings::GoogleCalendarAccount>},
    NamedType{"GoogleCalendarConnection", &json::describe<::orvalo::google_calendar::GoogleCalendarConnection>},
    NamedType{"GranolaImportReport", &json::describe<::orvalo::commands::meetings::GranolaImportReport>},
    NamedType{"HistoryEntriesPage", &json::describe<::orvalo::managers::history::HistoryEntriesPage>},
    NamedType{"HistoryEntry", &json::describe<::orvalo::managers::history::HistoryEntry>},
    NamedType{"ImplementationChangeResult", &json::describe<::orvalo::shortcut::ImplementationChangeResult>},
    NamedType{"ImportPreview", &json::describe<::orvalo::meeting_import::ImportPreview>},
    NamedType{"ImportSource", &json::describe<::orvalo::meeting_import::ImportSource>},
    NamedType{"ImportedVocab", &json::describe<::orvalo::vocab_import::ImportedVocab>},
    NamedType{"IntegrationPreferences", &json::describe<::orvalo::settings::IntegrationPreferences>},
    NamedType{"KeyboardImplementation", &json::describe<::orvalo::settings::KeyboardImplementation>},
    NamedType{"LLMPrompt", &json::describe<::orvalo::settings::LLMPrompt>},
    NamedType{"LastReadAloud", &json::describe<::orvalo::commands::LastReadAloud>},
    NamedType{"LinkText", &json::describe<::orvalo::link_text::LinkText>},
    NamedType{"LiveAgentInfo", &json::describe<::orvalo::live_agent::LiveAgentInfo>},
    NamedType{"LiveSession", &json::describe<::orvalo::live_agent::LiveSession>},
    NamedType{"LocalModelServerTest", &json::describe<::orvalo::commands::local_model_server::LocalModelServerTest>},
    NamedType{"LocalVoice", &json::describe<::orvalo::commands::LocalVoice>},
    NamedType{"LogLevel", &json::describe<::orvalo::settings::LogLevel>},
    NamedType{"McpClientState", &json::describe<::orvalo::mcp_clients::McpClientState>},
    NamedType{"McpServerConfig", &json::describe<::orvalo::settings::McpServerConfig>},
    NamedType{"McpServerInfo", &json::describe<::orvalo::managers::mcp::McpServerInfo>},
    NamedType{"McpToolInfo", &json::describe<::orvalo::managers::mcp::McpToolInfo>},
    NamedType{"McpToolResult", &json::describe<::orvalo::managers::mcp::McpToolResult>},
    NamedType{"Meeting", &json::describe<::orvalo::managers::meeting::Meeting>},
    NamedType{"MeetingActionItem", &json::describe<::orvalo::managers::meeting::MeetingActionItem>},
    NamedType{"MeetingAttendee", &json::describe<::orvalo::managers::meeting::MeetingAttendee>},
    NamedType{"MeetingChatTurn", &json::describe<::orvalo::managers::meeting::MeetingChatTurn>},
    NamedType{"MeetingDetail", &json::describe<::orvalo::managers::meeting::MeetingDetail>},
    NamedType{"MeetingNotchFrame", &json::describe<::orvalo::overlay::MeetingNotchFrame>},
    NamedType{"MeetingOverlayState", &json::describe<::orvalo::commands::meetings::MeetingOverlayState>},
    NamedType{"MeetingPromptData", &json::describe<::orvalo::overlay::MeetingPromptData>},
    NamedType{"MeetingSection", &json::describe<::orvalo::managers::meeting::MeetingSection>},
    NamedType{"MeetingSegment", &json::describe<::orvalo::managers::meeting::MeetingSegment>},
    NamedType{"ModelInfo", &json::describe<::orvalo::managers::model::ModelInfo>},
    NamedType{"ModelLoadStatus", &json::describe<::orvalo::commands::transcription::ModelLoadStatus>},
    NamedType{"ModelUnloadTimeout", &json::describe<::orvalo::settings::ModelUnloadTimeout>},
    NamedType{"NarrationProgress", &json::describe<::orvalo::voice_lab::NarrationProgress>},
    NamedType{"OmarchyPalette", &json::describe<::orvalo::omarchy::OmarchyPalette>},
    NamedType{"OmarchyWidgetStatus", &json::describe<::orvalo::omarchy::OmarchyWidgetStatus>},
    NamedType{"OverlayPosition", &json::describe<::orvalo::settings::OverlayPosition>},
    NamedType{"OverlayStyle", &json::describe<::orvalo::settings::OverlayStyle>},
    NamedType{"PasteMethod", &json::describe<::orvalo::settings::PasteMethod>},
    NamedType{"PolishLevel", &json::describe<::orvalo::settings::PolishLevel>},
    NamedType{"PostProcessProvider", &json::describe<::orvalo::settings::PostProcessProvider>},
    NamedType{"PreviewRow", &json::describe<::orvalo::meeting_import::PreviewRow>},
    NamedType{"QuickAskTarget", &json::describe<::orvalo::settings::QuickAskTarget>},
    NamedType{"QuickAskTargets", &json::describe<::orvalo::agent_cli::QuickAskTargets>},
    NamedType{"ReadingPanelLayout", &json::describe<::orvalo::settings::ReadingPanelLayout>},
    NamedType{"RecordingRetentionPeriod", &json::describe<::orvalo::settings::RecordingRetentionPeriod>},
    NamedType{"RecoveryInfo", &json::describe<::orvalo::recovery::RecoveryInfo>},
    NamedType{"RestoredHistoryEntry", &json::describe<::orvalo::managers::history::RestoredHistoryEntry>},
    NamedType{"ScreenshotInput", &json::describe<::orvalo::vocab_import::ScreenshotInput>},
    NamedType{"ScreenshotReading", &json::describe<::orvalo::vocab_import::ScreenshotReading>},
    NamedType{"ScrubReport", &json::describe<::orvalo::commands::support::ScrubReport>},
    NamedType{"SecretStorage", &json::describe<::orvalo::settings_secrets::SecretStorage>},
    NamedType{"ShortcutBinding", &json::describe<::orvalo::settings::ShortcutBinding>},
    NamedType{"SmartCommandApp", &json::describe<::orvalo::settings::SmartCommandApp>},
    NamedType{"SmartCommandsModelInfo", &json::describe<::orvalo::commands::SmartCommandsModelInfo>},
    NamedType{"Snippet", &json::describe<::orvalo::settings::Snippet>},
    NamedType{"SoundTheme", &json::describe<::orvalo::settings::SoundTheme>},
    NamedType{"SwitchReadiness", &json::describe<::orvalo::accounts::SwitchReadiness>},
    NamedType{"SystemAgent", &json::describe<::orvalo::omarchy::SystemAgent>},
    NamedType{"SystemAgentStatus", &json::describe<::orvalo::omarchy::SystemAgentStatus>},
    NamedType{"TaskServicePreference", &json::describe<::orvalo::settings::TaskServicePreference>},
    NamedType{"TextStyle", &json::describe<::orvalo::settings::TextStyle>},
    NamedType{"TranscriptionMode", &json::describe<::orvalo::settings::TranscriptionMode>},
    NamedType{"TtsProvider", &json::describe<::orvalo::settings::TtsProvider>},
    NamedType{"TtsVoiceOption", &json::describe<::orvalo::commands::TtsVoiceOption>},
    NamedType{"TypingTool", &json::describe<::orvalo::settings::TypingTool>},
    NamedType{"UpcomingMeeting", &json::describe<::orvalo::google_calendar::UpcomingMeeting>},
    NamedType{"VocabImportReport", &json::describe<::orvalo::vocab_import::VocabImportReport>},
    NamedType{"VocabReplacement", &json::describe<::orvalo::vocab_import::VocabReplacement>},
    NamedType{"VocabScreenshotStatus", &json::describe<::orvalo::vocab_import::VocabScreenshotStatus>},
    NamedType{"VocabSnippet", &json::describe<::orvalo::vocab_import::VocabSnippet>},
    NamedType{"VoiceCommand", &json::describe<::orvalo::settings::VoiceCommand>},
    NamedType{"VoiceLabCatalog", &json::describe<::orvalo::voice_lab::VoiceLabCatalog>},
    NamedType{"VoiceLabPreviewEvent", &json::describe<::orvalo::voice_lab::VoiceLabPreviewEvent>},
    NamedType{"VoiceLabRequest", &json::describe<::orvalo::voice_lab::VoiceLabRequest>},
    NamedType{"VoiceLabTake", &json::describe<::orvalo::voice_lab::VoiceLabTake>},
    NamedType{"VoiceLabVoice", &json::describe<::orvalo::voice_lab::VoiceLabVoice>},
    NamedType{"ZoomInstance", &json::describe<::orvalo::zoom::ZoomInstance>},
    NamedType{"ZoomStatus", &json::describe<::orvalo::zoom::ZoomStatus>},
};
// Evaluated by the compiler, so a row in the wrong place stops the build. The binary search in
// describe_named_type depends on this order: with a misplaced row it could step past a name that
// is present and report it as unknown. The check uses the same comparison and the same projection
// as the search, and the two must stay alike. Equal neighbours count as sorted, so a repeated name
// passes here, and the search would then reach only the first of the two rows.
static_assert(std::ranges::is_sorted(kNamedTypes, {}, &NamedType::name), "keep the table sorted by name");

}  // namespace

// Finds the row by binary search and lets its describer do the work, so the shape returned is
// whatever that describer produces with the given registry. The match is exact and case-sensitive:
// "meeting" does not find Meeting. An unknown name returns before any describer runs, which leaves
// the registry unchanged. The channel type is not a row of this table, so "Channel" gives nullopt
// here, and its shape comes from describe_channel instead.
std::optional<json::TypeShape> describe_named_type(std::string_view name, json::TypeRegistry& registry) {
  // Yields the first row whose name is not less than the wanted one, which is not yet a match. The
  // projection compares the name member directly with the argument, so no temporary row has to be
  // built. With 119 rows this takes about seven comparisons.
  auto it = std::ranges::lower_bound(kNamedTypes, name, {}, &NamedType::name);
  // The end test must come first, because a name that sorts after ZoomStatus, such as "Zzz",
  // leaves the iterator past the last row, where it may not be read. The second test rejects a
  // near miss: "MeetingX" lands on ModelInfo, the next name in order, and an empty name lands on
  // AccessibilityDiagnostic. Without it the caller would get the shape of a different type.
  if (it == kNamedTypes.end() || it->name != name) return std::nullopt;
  // The only place where a describer from the table is called. The registry is passed on by
  // reference, so whatever the describer adds to it is there for the caller and for later lookups
  // with the same registry.
  return it->describe(registry);
}

// Reads the same table as the lookup, so each name returned here is one that describe_named_type
// can resolve, and a new row shows up in both without further change. The order is simply that of
// the rows, which the compile-time check guarantees, so nothing is sorted here. The caller owns
// the vector, while the text behind its views belongs to the table's literals and stays valid
// after the vector is gone.
std::vector<std::string_view> named_type_names() {
  std::vector<std::string_view> out;
  // Copies only the view, a pointer and a length, and calls no describer, so listing the names
  // needs no registry and registers nothing.
  for (const auto& t : kNamedTypes) out.push_back(t.name);
  return out;
}

}  // namespace orvalo::commands
