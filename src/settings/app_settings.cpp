/*
 * Turns the application's settings record into JSON text and back, and produces the key-sorted,
 * indented form used for the store. One field list drives everything: the object reader looks
 * names up in it, the array reader uses its positions, and the record codec writes and describes
 * from it. Both readers start from the same fallback record and overwrite what the input supplies,
 * so a key left out is not an error but a bad value fails the whole read. Text for the store takes
 * a longer path, from the web form through a parsed JSON value to the final layout. The codec
 * specializations at the end plug the record into the generic JSON layer, and one of them reads
 * log levels as names or numbers.
 */
#include "settings/app_settings.h"

#include <array>
#include <nlohmann/json.hpp>

namespace orvalo::settings {

// The reflection block of the settings record: the keys in declaration order, which is also the
// order of the web form. Kept here so that only this file instantiates the 125-field codec.
ORVALO_RECORD(AppSettings, "",
    ORVALO_FIELD(bindings),
    ORVALO_FIELD(push_to_talk),
    ORVALO_FIELD(audio_feedback, json::kOptional),
    ORVALO_FIELD(audio_feedback_volume, json::kOptional),
    ORVALO_FIELD(sound_theme, json::kOptional),
    ORVALO_FIELD(start_hidden, json::kOptional),
    ORVALO_FIELD(autostart_enabled, json::kOptional),
    ORVALO_FIELD(update_checks_enabled, json::kOptional),
    ORVALO_FIELD(automatic_updates_enabled, json::kOptional, " Explicit opt-in; existing users continue to install updates manually."),
    ORVALO_FIELD(analytics_enabled, json::kOptional, " Usage analytics are opt-in: only Some(true) sends anything (PostHog or the events table), in either mode. None = never answered = off; it used to mean \"follow the mode\" (Cloud on), which `analyticsOn()` in the frontend no longer does. Only the user writes Some(_) — the Settings switch or the one-time ask (AnalyticsAskCard). Mode switches never do: None is what makes someone eligible for that ask. The type stays Option<bool> (field types are append-only)."),
    ORVALO_FIELD(selected_model, json::kOptional),
    ORVALO_FIELD(always_on_microphone, json::kOptional),
    ORVALO_FIELD(selected_microphone, json::kOptional),
    ORVALO_FIELD(clamshell_microphone, json::kOptional),
    ORVALO_FIELD(selected_output_device, json::kOptional),
    ORVALO_FIELD(translate_to_english, json::kOptional),
    ORVALO_FIELD(selected_language, json::kOptional),
    ORVALO_FIELD(language_shortcuts, json::kOptional, " Three user-defined language targets for global dictation shortcuts."),
    ORVALO_FIELD(overlay_position, json::kOptional),
    ORVALO_FIELD(overlay_style, json::kOptional),
    ORVALO_FIELD(debug_mode, json::kOptional),
    ORVALO_FIELD(log_level, json::kOptional),
    ORVALO_FIELD(custom_words, json::kOptional),
    ORVALO_FIELD(model_unload_timeout, json::kOptional),
    ORVALO_FIELD(word_correction_threshold, json::kOptional),
    ORVALO_FIELD(history_limit, json::kOptional | json::kPointerWidth),
    ORVALO_FIELD(recording_retention_period, json::kOptional),
    ORVALO_FIELD(paste_method, json::kOptional),
    ORVALO_FIELD(clipboard_handling, json::kOptional),
    ORVALO_FIELD(auto_submit, json::kOptional),
    ORVALO_FIELD(auto_submit_key, json::kOptional),
    ORVALO_FIELD(post_process_enabled, json::kOptional),
    ORVALO_FIELD(post_process_provider_id, json::kOptional),
    ORVALO_FIELD(post_process_providers, json::kOptional),
    ORVALO_FIELD(post_process_api_keys, json::kOptional),
    ORVALO_FIELD(post_process_models, json::kOptional),
    ORVALO_FIELD(post_process_prompts, json::kOptional),
    ORVALO_FIELD(post_process_selected_prompt_id, json::kOptional),
    ORVALO_FIELD(post_process_polish_level, json::kOptional),
    ORVALO_FIELD(mute_while_recording, json::kOptional),
    ORVALO_FIELD(duck_other_audio, json::kOptional, " Lower (Windows/Linux) or pause (macOS) OTHER apps' audio while Orvalo speaks or listens. Distinct from `mute_while_recording`, which mutes the output endpoint outright and would silence Orvalo's own voice. Defaults ON — macOS already paused Spotify and Music unconditionally before this setting existed, so an upgrade changes nothing."),
    ORVALO_FIELD(duck_level_percent, json::kOptional, " How far other apps drop while Orvalo speaks, as a PERCENTAGE of where they already were (33 = a third of their current volume). Relative, so it never raises an app the user had set quieter than the target. Adjustable because the right amount depends on the setup — the reporter runs 33 where Orvalo shipped 20, and found 20 too aggressive (2026-09-14)."),
    ORVALO_FIELD(append_trailing_space, json::kOptional),
    ORVALO_FIELD(app_language, json::kOptional),
    ORVALO_FIELD(experimental_enabled, json::kOptional),
    ORVALO_FIELD(agent_enabled, json::kOptional, " Master on/off for the agent feature (Quick Ask hotkey + Hey Orvalo wake word + agent-driven actions). Defaults to false: users have to opt in. When false, the Quick Ask shortcut isn't registered, the Hey Orvalo wake word doesn't hand off, and the rest of the agent UI is dimmed. Layered on top of `experimental_enabled` — both must be true for the agent to be active."),
    ORVALO_FIELD(keyboard_implementation, json::kOptional),
    ORVALO_FIELD(show_tray_icon, json::kOptional),
    ORVALO_FIELD(tray_next_meeting, json::kOptional, " Put the next calendar meeting and its countdown in the menu bar (macOS/Linux; the Windows shell has no tray title). Only ever visible when Google Calendar is connected, so defaulting it on cannot surprise anyone who has not already opted into calendar access."),
    ORVALO_FIELD(paste_delay_ms, json::kOptional),
    ORVALO_FIELD(typing_tool, json::kOptional),
    ORVALO_FIELD(external_script_path),
    ORVALO_FIELD(text_style, json::kOptional),
    ORVALO_FIELD(app_style_mappings, json::kOptional),
    ORVALO_FIELD(snippets, json::kOptional),
    ORVALO_FIELD(dictionary, json::kOptional),
    ORVALO_FIELD(voice_commands, json::kOptional),
    ORVALO_FIELD(vibe_coding_variable_recognition, json::kOptional),
    ORVALO_FIELD(vibe_coding_file_tagging, json::kOptional),
    ORVALO_FIELD(smart_commands_enabled, json::kOptional),
    ORVALO_FIELD(smart_commands_apps, json::kOptional, " App names that smart commands can route transcriptions to"),
    ORVALO_FIELD(mcp_servers, json::kOptional, " MCP server configurations"),
    ORVALO_FIELD(quick_ask_provider_id, json::kOptional),
    ORVALO_FIELD(quick_ask_target, json::kOptional, " See `QuickAskTarget`."),
    ORVALO_FIELD(quick_ask_command, json::kOptional, " The command behind `QuickAskTarget::Custom`: a program and its arguments, `{prompt}` standing for the user's words (appended as the last argument when absent). Split like a shell would, never run through one."),
    ORVALO_FIELD(quick_ask_open_agent_window, json::kOptional, " Omarchy only: hand the request to the designated agent's own terminal window even when Orvalo could run that agent headless and read the answer back. Off by default — the spoken answer is the point — but watching the agent work in its window is a legitimate preference"),
    ORVALO_FIELD(agent_remember_approvals, json::kOptional, " When the user allows something an agent asked to do, it is remembered so that the same request never asks again (changeable in Settings → Agent). Off: every Allow counts once. Either way, a request that sends, pays, publishes or deletes for good is asked every time (agent_ladder)."),
    ORVALO_FIELD(agent_allowed_requests, json::kOptional, " Requests the user allowed an agent with remembering on: `fetch:<host>` for a page from that site, `command:<exact command>` for a command (Claude Code and Muse Code share these), `muse:<subject>` for anything else Muse asked (approval_bridge, agent_cli/muse). Consulted only while `agent_remember_approvals` is on."),
    ORVALO_FIELD(quick_ask_calendar_direct, json::kOptional, " Claude Code answers only: when the quick first turn says a request only needs the user's calendar, Orvalo reads the calendars it can see itself and a quick turn says the answer, instead of the full agent looking it up through its own connector. On by default. The setting alone opens nothing — the gate is still `quick_ask_calendar_direct && a source Orvalo can actually read` (`calendar_sources::any_available`), so with no calendar connected and no local access this stays inert."),
    ORVALO_FIELD(tts_provider, json::kOptional),
    ORVALO_FIELD(email_client, json::kOptional),
    ORVALO_FIELD(gmail_access_token, json::kOptional),
    ORVALO_FIELD(gmail_refresh_token, json::kOptional),
    ORVALO_FIELD(tts_api_key, json::kOptional),
    ORVALO_FIELD(tts_voice, json::kOptional),
    ORVALO_FIELD(tts_voices_by_language, json::kOptional, " A Cloud Read Aloud voice remembered for each spoken language. The current `tts_voice` remains the active voice for older app versions."),
    ORVALO_FIELD(local_voice, json::kOptional, " The ON-DEVICE voice pack (Kokoro style-vector id, e.g. \"af_heart\"). Separate from `tts_voice` (the cloud catalog id) so switching modes never clobbers the other side's choice. Validated against `kokoro::VOICES` on read — an unknown id falls back to the default."),
    ORVALO_FIELD(read_aloud_show_text, json::kOptional, " Whether the read-aloud overlay grows to show the text with word-level highlighting while it reads (vs. staying a plain speaking pill)."),
    ORVALO_FIELD(read_aloud_panel_pinned, json::kOptional),
    ORVALO_FIELD(read_aloud_panel_layout, json::kOptional),
    ORVALO_FIELD(read_aloud_font_size, json::kOptional),
    ORVALO_FIELD(read_aloud_focus_mode, json::kOptional, " Focus mode on the reading panel: dim everything except the line currently being read. Toggled from the panel itself."),
    ORVALO_FIELD(read_aloud_speed, json::kOptional, " Playback speed for read-aloud (1.0 = normal). Cycled from the reading panel's rate chip; applied on this computer by the audio output sink, because the speech service has no speed parameter."),
    ORVALO_FIELD(read_aloud_banner_dismissed, json::kOptional, " One-time \"New: Read Aloud\" announcement banner in the main window. Defaults false so existing users updating to 1.2.0 see it once; set true on dismiss or when onboarding completes (new users learn about Read Aloud in the tutorial instead)."),
    ORVALO_FIELD(dismissed_intros, json::kOptional, " Intro cards the user has closed, by id (\"snippets\", \"dictionary\"). One list rather than a bool per card, so a new card needs no new setting. Account-scoped like the other banner flags."),
    ORVALO_FIELD(transforms_enabled, json::kOptional, " Transforms (rewrite the selected text with a shortcut) are opt-in: their shortcuts are only registered while this is on, because ⌥1–⌥5 type ¡ ™ £ ¢ ∞ on a Mac and a registered hotkey swallows the key."),
    ORVALO_FIELD(transforms, json::kOptional, " The user's own transforms, after the built-ins in shortcut order."),
    ORVALO_FIELD(read_aloud_transcription_mode, json::kOptional, " Where READ ALOUD voices come from, independent of the app-wide mode. None = follow `transcription_mode` (every existing install). This is a STANDING PREFERENCE set once in Settings -> Read Aloud, not a mode: the dashboard toggle stays the app's only mode switch. Read via `actions::read_aloud_mode`, never directly."),
    ORVALO_FIELD(dictation_transcription_mode, json::kOptional, " DICTATION's standing capture pin, same contract as the read-aloud and meetings ones: None = follow the app-wide mode; Some = a durable per-feature exception set in Settings. Read ONLY through `actions::dictation_mode` / `cloud_transcription_enabled`."),
    ORVALO_FIELD(read_aloud_cloud_notice_dismissed, json::kOptional, " The user has acknowledged the \"app is On-device but Read Aloud uses cloud voices\" mismatch. One flag shared by every surface that shows the notice (Read page banner, reading-panel pill): acknowledging it once anywhere is enough — the goal is awareness, not nagging."),
    ORVALO_FIELD(meetings_override_retired_notice, json::kOptional, " One-time notice that the standing Meetings capture override was retired AND the user's pin was more private than their app setting. Set only for that combination — see the migration in `get_settings`."),
    ORVALO_FIELD(read_aloud_shortcut_notice, json::kOptional, " One-time \"your Read Aloud shortcut moved\" notice. Set by the 1.5.8 migration below (NOT by default), so only installs whose binding was actually rewritten see it; cleared on dismiss."),
    ORVALO_FIELD(meeting_mode_overrides, json::kOptional, " Per-event capture overrides: calendar event id -> mode. Keyed per EVENT rather than being a standing mode override: an event happens once, so this can't rot the way \"all meetings are local, forever\" does — the failure that retired `meetings_transcription_mode`. An absent id means \"follow the app-wide mode\", so a user who never touches a row is unaffected and the default always tracks the global setting instead of being pinned to cloud. Overrides work in BOTH directions — a cloud meeting on an on-device app, or the reverse. Loosening is only dangerous when it's silent; an explicit per-meeting choice is not. Pruned against the live upcoming set on every write, so ids for events that have already happened don't accumulate."),
    ORVALO_FIELD(meetings_banner_dismissed, json::kOptional, " One-time \"New: Meeting notes\" announcement (see MeetingsBanner)."),
    ORVALO_FIELD(on_device_intelligence_banner_dismissed, json::kOptional, " The Home banner offering the on-device intelligence pack. Without this the pack is discoverable only by browsing Settings, so an On-Device Mode user gets raw dictation forever and never learns polish exists — the feature is invisible rather than absent."),
    ORVALO_FIELD(on_device_polish_enabled, json::kOptional, " Whether on-device polish runs. Defaults ON — someone who downloaded a 4 GB pack wants it; this exists so they can turn it OFF. A separate bool rather than an `Off` variant on `PolishLevel`, because field TYPES are append-only here: an older build reading `\"off\"` would fail to parse the enum, and a whole-struct parse failure is exactly what `salvage_settings()` exists to catch. A new bool with a default cannot do that. Installing the pack used to BE the opt-in, which left no off switch short of deleting 4 GB and downloading it again. Consenting to a download and wanting the feature on right now are different things."),
    ORVALO_FIELD(ai_polish_enabled, json::kOptional, " AI Polish, for every mode: WHETHER Orvalo cleans up what was said. The mode decides WHERE (the cloud, or this computer with the on-device pack) — never whether. This replaces two switches: `post_process_enabled` (Settings → Style), which nothing on the dictation path reads, and `on_device_polish_enabled`, which lived inside the download card. A new key defaults ON for everyone: it is absent on disk, so the default that the settings reader supplies for an absent key applies, and no marker migration is needed. Read ONLY through [`AppSettings::polish_enabled_for`]."),
    ORVALO_FIELD(cloud_polish_context_enabled, json::kOptional, " Whether Cloud AI Polish may receive selected text and text around the cursor from the destination app. The app-surface category is separate. Users can keep Polish on while declining to send document context."),
    ORVALO_FIELD(local_model_server_enabled, json::kOptional, " On-Device Mode polishes with a model app the person already runs (Ollama, LM Studio, llama.cpp's server) instead of the downloaded pack. Off for everyone who has not asked for it. Computer-wide, not per account: the app lives on this computer. See `local_server`."),
    ORVALO_FIELD(local_model_server_url, json::kOptional, " Where that app answers, OpenAI-style (`…/v1`). Only ever written through `local_server::check_address`, which refuses anything that is not this computer; read through it again before every request, so a hand-edited settings file cannot send words elsewhere either."),
    ORVALO_FIELD(local_model_server_model, json::kOptional, " The model to ask, by the app's own name for it (`llama3.2:3b`)."),
    ORVALO_FIELD(meetings_beta_banner_dismissed, json::kOptional, " \"Meetings is in beta — tell us what breaks\" notice shown inside the Meetings section until dismissed (see MeetingsBetaBanner). Retire it together with the sidebar BETA badge when Meetings graduates."),
    ORVALO_FIELD(linux_feedback_banner_dismissed, json::kOptional, " \"Orvalo for Linux is experimental — send feedback\" notice shown to Linux users until dismissed (see LinuxFeedbackBanner). Linux builds are unsigned, hotkeys/typing vary per compositor, and we want the bug reports; retire when the Linux port graduates."),
    ORVALO_FIELD(wayland_hotkey_hint_dismissed, json::kOptional, " Dismissal of the \"hotkeys need a compositor binding or evdev\" notice shown on Wayland when no backend could start (see WaylandHotkeyBanner). Users who choose compositor bindings dismiss it for good."),
    ORVALO_FIELD(hey_orvalo_enabled, json::kOptional, " When true, utterances transcribed via the regular transcribe hotkey that start with \"Hey Orvalo\" (or similar wake phrases) are routed into the Quick Ask agentic loop instead of being pasted."),
    ORVALO_FIELD(learn_words_from_edits, json::kOptional, " When true, Orvalo watches the field after a paste and, when it detects you correcting a word, proposes adding it to the dictionary (you confirm each one — nothing is learned silently). macOS only."),
    ORVALO_FIELD(use_sentence_rewrite_mode, json::kOptional, " Legacy setting retained for old stores. Whole-sentence replacement was retired because dictation must not edit text outside the selection."),
    ORVALO_FIELD(allowed_apps, json::kOptional, " User-authorized apps the Quick Ask agent may launch via `open_app`. Every entry should be reviewed by the user; shell-capable apps are refused at the settings-UI layer and at the tool-execution layer."),
    ORVALO_FIELD(integration_preferences, json::kOptional, " Preferences for routing voice actions to external services (Asana, Todoist, etc.) and how aggressively to prompt for disambiguation."),
    ORVALO_FIELD(transcription_mode, json::kOptional, " What the user chose: Cloud or Local"),
    ORVALO_FIELD(meetings_model, json::kOptional, " Meetings-only override of `selected_model` for ON-DEVICE meeting transcription. None = use the dictation model. Dictation wants low latency on short utterances; a meeting wants accuracy over an hour of multi-speaker audio, and they are rarely the same model. Read ONLY through `actions::meetings_model`."),
    ORVALO_FIELD(omarchy_widget_prompted, json::kOptional, " The one-time \"add the Omarchy bar widget?\" prompt was shown (Linux; set forever once shown or once the widget is installed)."),
    ORVALO_FIELD(meetings_transcription_mode, json::kOptional, " Meetings-only override of `transcription_mode`. None = follow the app-wide setting (dictation and meetings have different privacy shapes: a call can be sensitive on a day your dictation isn't). Retired in 1.5.8, RE-INTRODUCED in 1.6.5 as the standing leg under the per-meeting choices (prompt/event pins still win) — any pre-1.6.5 value was cleared by the `meetings_override_reintroduced` migration, so only deliberate post-reintroduction choices live here. Read ONLY through `actions::meetings_mode` / `cloud_meetings_enabled`."),
    ORVALO_FIELD(transcription_mode_onboarding_complete, json::kOptional, " Whether the user has completed the transcription mode onboarding choice"),
    ORVALO_FIELD(meetings_enabled, json::kOptional, " Master switch for the whole Meetings feature. Off = Orvalo never watches for calls, never prompts, never promotes meetings, and the Meetings section leaves the sidebar. Recordings already on disk are KEPT — turning it back on restores them untouched. Separate from `meetings_detect_apps`: that one is \"stop offering to record\", this one is \"I don't want this feature at all\". Collapsing them would mean a user who simply prefers starting recordings by hand never hears about Meetings again."),
    ORVALO_FIELD(meetings_detect_apps, json::kOptional, " Watch for running meeting apps (Zoom, Teams, …) and offer to record. Runs on macOS (pmset + mic attribution), Windows (ConsentStore) and Linux (PipeWire attribution via pactl; Hyprland titles for browser calls)."),
    ORVALO_FIELD(meetings_auto_file, json::kOptional, " After the AI notes land, file a meeting that has no folder yet into \"Business\" or \"Personal\" (the model classifies; the toast offers a one-tap move). Off = meetings stay unfiled until the user picks."),
    ORVALO_FIELD(meeting_stt_engine, json::kOptional, " Cloud meeting transcription engine: \"utterance\" (per-utterance Groq batch, the original pipeline) or \"soniox-stream\" (continuous Soniox real-time websocket — correct code-switching, transcript complete at meeting end). On-device mode always uses the utterance pipeline."),
    ORVALO_FIELD(meetings_detect_disabled_apps, json::kOptional, " Per-app opt-outs from meeting detection (kebab slugs, e.g. \"slack\"), set from the prompt's \"Don't detect this app\" menu item."),
    ORVALO_FIELD(google_calendar_connected, json::kOptional, " Whether the Google connection was granted the calendar.readonly scope (set from the token exchange's scope field). Shares tokens with Gmail."),
    ORVALO_FIELD(google_calendar_needs_reconnect, json::kOptional, " Google refused the stored refresh token (`invalid_grant`: revoked, or expired — OAuth clients in \"Testing\" publishing status get 7-day refresh tokens). Set by google_calendar::refresh_access_token, cleared by any fresh Google consent. Drives \"Reconnect\" copy in the UI — distinct from never-connected, which shows plain \"Connect\"."),
    ORVALO_FIELD(google_calendar_email, json::kOptional, " Email of the primary Google Calendar account (`gmail_*` tokens). Empty on connections made before we stored it; filled on the next successful token use."),
    ORVALO_FIELD(google_calendar_accounts, json::kOptional, " Extra Google accounts on this Orvalo account (work + personal). The first connection stays in `gmail_*` so existing stores keep loading; this list is append-only extras."),
    ORVALO_FIELD(slack_access_token, json::kOptional, " Slack user token (scopes users:read and users:read.email) for the workspace-roster avatar source. Empty = not connected. Minted by the web service's Slack callback and delivered via the local OAuth server."),
    ORVALO_FIELD(slack_team_name, json::kOptional, " Workspace name shown on the Connections card (after \"Connected — \")."));



namespace {

using json::DecodeError;
using json::Status;

// The record a missing key falls back to: a new record, except that the two lists whose built-in
// entries are restored elsewhere read as empty.
AppSettings missing_key_base() {
  // Starts from the defaults of a new record, so a setting added later takes its declared default
  // when older input lacks its key. Both readers begin here, which keeps the object and array
  // forms in agreement about absent values.
  AppSettings s;
  // Clearing matters only when the input has no such key, since a value that is present is decoded
  // into the record afterwards. Without it, reading an empty object would already yield the
  // built-in entries, and the step that restores them elsewhere could not tell that the input held
  // none. As a result, reading {} is not the same as constructing a new record.
  s.voice_commands.clear();
  s.smart_commands_apps.clear();
  return s;
}

}  // namespace

// Reads the named form. Each member is matched against the field list and decoded into a local
// record that starts as the fallback. Absence is never checked at the end, so even a field listed
// without kOptional, such as bindings, keeps its fallback value when its key is missing. For
// example, {"debug_mode": true, "foo": 1} gives the fallback record with debug_mode set to true,
// and foo has no effect.
json::Decoded<AppSettings> AppSettings::from_object(const nlohmann::json& object) {
  // This has to be a constant expression, because its size is used below both in the static_assert
  // and as the length of the seen array.
  constexpr auto fields = json::record_fields<AppSettings>();
  // Ties the field list to the separately kept key count. Adding or removing a list entry without
  // changing the constant, or the reverse, stops the build here instead of leaving the two out of
  // step at run time.
  static_assert(fields.size() == kSettingsKeyCount);
  // The loop below relies on this check: items() also accepts arrays, where the keys would be the
  // indexes "0", "1" and so on, and none of those names a field, so an array would quietly read as
  // all fallback values. Null, strings and numbers are refused here too.
  if (!object.is_object()) return std::unexpected(json::detail::invalid_type(object, "struct AppSettings"));

  // Decoding goes into this local record rather than into anything the caller holds. If a later
  // member fails, the half-filled record is discarded and the caller receives only the error.
  AppSettings result = missing_key_base();
  // One flag per field, at the same index as the field list, all starting false. The flags serve
  // only to notice a second value for the same field; nothing reads them to find fields that were
  // absent.
  std::array<bool, fields.size()> seen{};
  // Members arrive in the order of the JSON object's map, that is by key bytes and not as they
  // stood in the source text. The order does not change a successful result, but with two bad
  // values the one whose key sorts first is the one reported.
  for (const auto& [raw_key, value] : object.items()) {
    bool repeated = false;
    // A JSON object in memory holds one member per key, so a repeated key can only be noticed if
    // it carries a mark in its name. Here the mark is taken off to get the plain name for the
    // lookup, and repeated records that it was there. The flag must start false for each member,
    // or one duplicate would taint the members after it.
    const std::string_view key = json::detail::strip_duplicate_marker(raw_key, repeated);
    // A linear search through the field list. The comparison is exact and case-sensitive, so
    // "Debug_Mode" does not match debug_mode and is treated like any other unknown name.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // A second value for a field is an error, not a case of the last one winning. The test
      // stands before the decode so that the second value is never read into the record. It also
      // comes after the name match, so a repeated key that names no field is dropped like a single
      // one. Both conditions are needed: repeated catches a marked key whichever of the pair comes
      // first, while seen catches a field that has already been filled.
      if (repeated || seen[i]) return std::unexpected(json::detail::duplicate_field(key));
      seen[i] = true;
      // The first value that does not decode ends the read, and its error is moved out to the
      // caller unchanged. There is no skipping of a single bad field at this level: one wrong type
      // in one setting means no record at all, and a caller that wants to rescue the rest must do
      // so itself.
      if (auto st = fields[i].decode(value, result); !st) return std::unexpected(std::move(st).error());
      break;
    }
    // A member that names no key is dropped.
  }
  return result;
}

// Reads the positional form, where element i belongs to entry i of the field list. An array of two
// elements sets bindings and push_to_talk and leaves the rest at their fallback values, and an
// empty array gives the fallback record itself. Positions therefore carry meaning: inserting or
// moving an entry in the field list changes which setting an existing array element fills, whereas
// appending at the end keeps earlier positions valid.
json::Decoded<AppSettings> AppSettings::from_array(const nlohmann::json& array) {
  constexpr auto fields = json::record_fields<AppSettings>();
  if (!array.is_array()) return std::unexpected(json::detail::invalid_type(array, "struct AppSettings"));
  // Extra elements are refused rather than ignored, unlike unknown names in the object form. The
  // check also keeps the index within the field list in the loop below, which runs over the
  // array's length. An array exactly as long as the list is accepted.
  if (array.size() > fields.size())
    return std::unexpected(json::detail::invalid_length(array.size(), "fewer elements in array"));

  AppSettings result = missing_key_base();
  // The bound is the array's length, not the number of fields, and that is what lets a short array
  // through. No duplicate check is needed because each position is visited once.
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (auto st = fields[i].decode(array[i], result); !st) return std::unexpected(std::move(st).error());
  }
  return result;
}

// Gives other code the field table without instantiating the record templates there. Entries are
// in declaration order, so an index into this span means the same field as an array position in
// from_array.
std::span<const json::FieldEntry<AppSettings>> settings_fields() { return json::record_fields<AppSettings>(); }

// Produces the web form, with keys in the order of the field list. This is also the first stage of
// the store form, so a change to how values are written here reaches the stored text as well.
std::string AppSettings::serialize() const {
  json::Writer w;
  w.reserve(8192);
  json::RecordCodec<AppSettings>::encode(w, *this);
  return w.take();
}

std::string store_layout_text(const nlohmann::json& value) {
  // nlohmann keeps object members in a std::map, so they come out in ascending byte order;
  // its pretty form is "key": value with two-blank indentation and no final line break.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Replaces out entirely instead of merging into it, so members it held before that are not part of
// the record are gone afterwards. The parse call throws on malformed text and nothing here catches
// that, so this depends on serialize producing valid JSON. If it does throw, the assignment has
// not happened and out keeps its old content.
void to_store_value(const AppSettings& settings, nlohmann::json& out) {
  // The web form already holds every value in its final number and string form (shortest f32
  // digits, valid UTF-8); re-reading it sorts the members and keeps the numbers' digits.
  out = nlohmann::json::parse(settings.serialize());
}

// Runs the full chain from record to web form to parsed value to indented text. Key order changes
// on the way: bindings comes before audio_feedback in the web form but after it here, because the
// store form is sorted. Comparing the two texts directly therefore shows differences even for
// equal settings.
std::string to_store_text(const AppSettings& settings) {
  nlohmann::json value;
  to_store_value(settings, value);
  return store_layout_text(value);
}

// A plain function around the record codec's description, so that callers can get the record's
// shape without the codec being instantiated where they are. It gives the same result as the codec
// specialization's describe below.
json::TypeShape describe_AppSettings(json::TypeRegistry& registry) {
  return json::RecordCodec<AppSettings>::describe(registry);
}

}  // namespace orvalo::settings

namespace orvalo::core::json {

// Used when the generic layer meets the settings record as a value, for instance inside another
// record. It goes through the same record codec as serialize, so nested and standalone output
// agree; the difference is that it appends to the caller's writer instead of creating one.
void Codec<settings::AppSettings>::encode(Writer& w, const settings::AppSettings& v) {
  RecordCodec<settings::AppSettings>::encode(w, v);
}

TypeShape Codec<settings::AppSettings>::describe(TypeRegistry& registry) {
  return RecordCodec<settings::AppSettings>::describe(registry);
}

// Decoding does not go to the generic record codec as encoding does, but to the record's own two
// readers, so their rules for missing, unknown and repeated keys hold here too. Only an array
// takes the positional reader. Everything else goes to from_object, which also supplies the type
// error for null, strings and numbers.
Status Codec<settings::AppSettings>::decode(const nlohmann::json& v, settings::AppSettings& out) {
  auto read = v.is_array() ? settings::AppSettings::from_array(v) : settings::AppSettings::from_object(v);
  if (!read) return std::unexpected(std::move(read).error());
  // Reached only after a complete read, so on failure out keeps the value it had before the call.
  out = std::move(*read);
  return {};
}

// Accepts a level as a name in any letter case or as a whole number from 1 to 5. Which error comes
// back depends on the input: an unknown name is an unknown variant, a whole number outside the
// range is an invalid value, and anything else, including negative numbers, fractions, booleans
// and null, is an invalid type. In each of these cases out is left untouched.
Status Codec<settings::LogLevel>::decode(const nlohmann::json& v, settings::LogLevel& out) {
  using settings::LogLevel;
  if (v.is_string()) {
    // The five names are ASCII and no other character lower-cases to one of their letters, so
    // ASCII lower-casing matches exactly what full Unicode lower-casing would.
    const auto& text = v.get_ref<const std::string&>();
    // Lower-cases a copy, since the input is const and the error below still needs the text as it
    // was written. "DEBUG" and "Debug" both become "debug" here.
    std::string lower = text;
    // Only the bytes A to Z change, independent of the locale. The bytes of multi-byte UTF-8
    // characters fall outside that range and pass through as they are.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto level = from_name(lower)) {
      out = *level;
      return {};
    }
    // Reports the original spelling, not the lower-cased copy, so the message shows what the input
    // really contained, next to the accepted names.
    return std::unexpected(detail::unknown_variant(text, accepted));
  }
  // Both tests are needed because the library keeps two integer kinds. Parsed text such as 3 is
  // stored as unsigned, while a value built in code from a signed int is stored as signed even
  // when it is positive. Negative integers fail both tests and fall through to the type error. So
  // does 3.0, which is stored as a floating-point number.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    // Spelling the mapping out makes it independent of the enumerators' own values. The order is
    // the meaning of the numbers, from 1 for Trace to 5 for Error, so reordering the table would
    // change how numbers already written are read.
    static constexpr std::array<LogLevel, 5> kByNumber = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info,
                                                          LogLevel::Warn, LogLevel::Error};
    // Reading as unsigned 64-bit is possible because negative values were excluded above, and it
    // holds even the largest integer the library can store, so a huge number is compared correctly
    // instead of wrapping into the valid range.
    const auto n = v.get<std::uint64_t>();
    // Must come before the table lookup. With 0, n - 1 would wrap around to a huge index, and 6
    // would point one past the last entry.
    if (n < 1 || n > 5) return std::unexpected(detail::invalid_value(v, "1-5"));
    // Numbers count from 1 and the table from 0: 3 reads entry 2, which is Info, and 5 reads entry
    // 4, which is Error.
    out = kByNumber[n - 1];
    return {};
  }
  return std::unexpected(detail::invalid_type(v, "a string or integer representing log level"));
}

}  // namespace orvalo::core::json
