// The commands no page calls, each with the reason none needs to. The bindings' test fails when a
// command is neither called by a page nor named here, when an entry names no command, and when a
// page calls a command still named here.
//
// Kinds:
//   internal  the core or another command already gives the page what this one would
//   tray      reached from the tray menu
//   shortcut  reached through a shortcut
//   core      the core calls it for itself
//   other-os  macOS, Windows or other desktops only; nothing of it exists on this platform
//   pending   a feature a person should reach that no page offers yet
export interface UnusedReason {
  kind: "internal" | "tray" | "shortcut" | "core" | "other-os" | "pending";
  why: string;
}

export const UNUSED_COMMANDS: Record<string, UnusedReason> = {
  automatic_update_ready: { kind: "internal", why: "the updater asks it itself right before an automatic install" },
  get_keyboard_implementation: { kind: "internal", why: "the settings record carries keyboard_implementation, which the Shortcuts page shows" },
  change_vibe_coding_variable_recognition_setting: { kind: "internal", why: "stored only: nothing in dictation reads it yet, so a switch would change nothing" },
  change_vibe_coding_file_tagging_setting: { kind: "internal", why: "stored only: nothing in dictation reads it yet, so a switch would change nothing" },
  call_mcp_tool: { kind: "core", why: "voice commands of the mcp_tool kind run it in the core; no page calls a tool itself" },
  cancel_operation: { kind: "shortcut", why: "the cancel shortcut and the overlay's own cancel reach it through the core" },
  get_active_account: { kind: "internal", why: "the account menu reads the whole account list (list_accounts) instead" },
  open_automation_settings: { kind: "other-os", why: "macOS Automation privacy settings" },
  open_date_time_settings: { kind: "other-os", why: "opens a system clock page on macOS and Windows; on Linux the clock notice gives the steps in words" },
  full_disk_access_status: { kind: "other-os", why: "macOS Full Disk Access" },
  request_local_calendar_access: { kind: "other-os", why: "the macOS calendar permission prompt" },
  reinitialize_shortcuts: { kind: "other-os", why: "re-registers hotkeys after macOS Input Monitoring is granted" },
  set_window_chrome_color: { kind: "other-os", why: "paints the Windows 11 title bar; does nothing elsewhere" },
  check_apple_intelligence_available: { kind: "other-os", why: "the macOS system language model provider" },
  check_accessibility_with_fallback: { kind: "other-os", why: "macOS accessibility trust check" },
  reset_accessibility_cache: { kind: "other-os", why: "macOS accessibility permission cache" },
  reveal_permission_target: { kind: "other-os", why: "reveals the app bundle for macOS Privacy settings" },
  count_dictations: { kind: "internal", why: "the pages count the history's rows with the total of get_history_entries_page" },
  get_model_info: { kind: "internal", why: "the Models page reads every model's record from get_available_models" },
  get_transcription_model_status: { kind: "internal", why: "the Models page follows the model state events and get_current_model" },
  is_model_loading: { kind: "internal", why: "the Models page follows the model loading events" },
  has_any_models_available: { kind: "internal", why: "first run and Models read the model list itself" },
  has_any_models_or_downloads: { kind: "internal", why: "first run and Models read the model list itself" },
  get_microphone_mode: { kind: "internal", why: "the settings record carries always_on_microphone, which the page shows" },
  get_selected_output_device: { kind: "internal", why: "the settings record carries selected_output_device, which the page shows" },
  is_recording: { kind: "internal", why: "the pages follow the recording state through the core's events" },
  google_calendar_connected: { kind: "internal", why: "the Connections page reads every calendar connection's state itself" },
  open_meeting_app: { kind: "internal", why: "on Linux it starts a desktop application by name; the meeting prompt's Join & record opens the call's link through the opener instead, and a detected call's application is already running" },
  read_meeting_pdf: { kind: "internal", why: "a PDF's bytes for a page that would draw its scanned pages itself; the core draws them (extract_meeting_attachment reads a PDF without text from the pictures of its pages), so the page needs no bytes" },
  detect_live_agent: { kind: "internal", why: "the dictation's delivery runs the same detection in the core, below the application the text goes to, and offers the dictation on the overlay; a page asking would only ever find Orvalo's own window in front" },
  insert_synced_history_entry: {
    kind: "internal",
    why: "the Sync tab's pull adds what came down with import_restored_history, which keeps each row once under its copy's id (a second pull adds nothing), never sends it back up and tells the History page; this one would add an untagged row on every call",
  },
  save_agent_conversation: { kind: "core", why: "Quick Ask keeps each agent conversation in the history itself after every answer (the turn's save in the core); a page saving it too would store the conversation twice" },
  log_bridge: { kind: "internal", why: "page breadcrumbs into the log file; a diagnostic aid, not a feature" },
  set_prompt_cursor: { kind: "other-os", why: "the macOS never-key meeting prompt panel sets its own cursor" },
  change_use_sentence_rewrite_mode_setting: { kind: "internal", why: "a former setting kept for older stores: nothing in dictation reads it, so a switch would change nothing" },
  omarchy_widget_status: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  install_omarchy_widget: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  mark_omarchy_widget_prompted: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  setup_omarchy_hotkeys: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  setup_omarchy_read_aloud: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  omarchy_hotkeys_installed: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  omarchy_hotkeys_outdated: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  get_omarchy_palette: { kind: "other-os", why: "Omarchy (Hyprland) desktops only" },
  speak_custom_text: { kind: "internal", why: "the Read page reads typed text through read_text_with_overlay, which runs the same reading session behind the sign-in, voice and provider checks that the page words with their fixes, and shows the reading panel; this one would read without the panel and answer a missing sign-in only as a failed synthesis" },
  reading_panel_pointer: { kind: "other-os", why: "macOS non-key reading panels that miss mouse-exit notifications" },
  install_claude_desktop_extension: { kind: "other-os", why: "Claude Desktop's extension package; that client has no Linux build" },
  preview_wispr_dictionary: { kind: "internal", why: "what the Wispr Flow import would add, without adding it; the page adds that dictionary at once through import_wispr_dictionary, whose report counts what was already here" },
};
