// Dictation: where speech is transcribed, the language, the model, how the text arrives, the
// sounds, the microphone and speakers, and the recording overlay.
import {
  changeAppendTrailingSpaceSetting,
  changeAudioFeedbackSetting,
  changeAudioFeedbackVolumeSetting,
  changeAutoSubmitKeySetting,
  changeAutoSubmitSetting,
  changeClipboardHandlingSetting,
  changeDictationTranscriptionModeSetting,
  changeDuckOtherAudioSetting,
  changeExternalScriptPathSetting,
  changeLanguageShortcutSlot,
  changeMeetingsTranscriptionModeSetting,
  changeMuteWhileRecordingSetting,
  changeOverlayPositionSetting,
  changeOverlayStyleSetting,
  changePasteMethodSetting,
  changeReadAloudTranscriptionModeSetting,
  changeSelectedLanguageSetting,
  changeSoundThemeSetting,
  changeTranscriptionModeSetting,
  changeTranslateToEnglishSetting,
  changeTypingToolSetting,
  getAvailableMicrophones,
  getAvailableOutputDevices,
  getAvailableTypingTools,
  setActiveModel,
  setModelUnloadTimeout,
  setSelectedMicrophone,
  setSelectedOutputDevice,
  updateMicrophoneMode,
  type AppSettings,
  type AutoSubmitKey,
  type ClipboardHandling,
  type ModelUnloadTimeout,
  type OverlayPosition,
  type OverlayStyle,
  type PasteMethod,
  type SoundTheme,
  type TranscriptionMode,
} from "../../bindings";
import { language, t } from "../../i18n";
import { cloud, cloudUsable } from "../../cloud/session";
import { currentModel, installedModels, reloadModels } from "../../state/store";
import { Section, SelectRow, SwitchRow, TextRow } from "./controls";
import { enumValue, languageName, parseNumber } from "./logic";
import { onLinux, useLoaded } from "./shared";
import { ClamshellRow, CustomSoundsRow, DuckLevelRow, MicStateRow, SoundTestRow } from "./SoundRows";
import { CLIPBOARD, MODES, PASTE, POSITIONS, STYLES, SUBMIT, THEMES, TIMEOUTS } from "./variants";

const FOLLOW = "follow";
// The dictation languages offered; a stored code that is not here is offered too.
const LANGUAGE_CODES = ["auto", "en", "de", "fr", "es", "it", "pt", "nl", "pl", "sv", "da", "no", "fi", "cs", "ru", "uk", "tr", "ja", "zh", "ko", "hi", "ar"];

function languageOptions(current: string, withNone: boolean): [string, string][] {
  const codes = [...LANGUAGE_CODES];
  if (current !== "" && !codes.includes(current)) codes.push(current);
  const out: [string, string][] = codes.map((c) => [c, c === "auto" ? t("settings.dictation.language.auto") : languageName(c, language.value)]);
  return withNone ? [["", t("settings.dictation.language.none")], ...out] : out;
}

// A per-feature mode: "follow" stands for no value of its own (the app-wide mode).
function pinOptions(): [string, string][] {
  return [[FOLLOW, t("settings.dictation.mode.follow")], ...MODES.map((m) => [m, t(`settings.dictation.mode.${m}`)] as [string, string])];
}
const pin = (v: string): TranscriptionMode | null => (v === FOLLOW ? null : (v as TranscriptionMode));
const pinned = (v: TranscriptionMode | null | undefined) => (v === "local" || v === "cloud" ? v : FOLLOW);

function DeviceRow(props: { id: string; title: string; description: string; value: string | null | undefined; load: typeof getAvailableMicrophones; save: (name: string) => Promise<unknown> }) {
  const devices = useLoaded(props.load);
  const current = props.value ?? "";
  const options: [string, string][] = [["", t("settings.dictation.device.default")]];
  for (const d of devices.value ?? []) options.push([d.name, d.name]);
  if (current !== "" && !options.some(([v]) => v === current)) options.push([current, t("settings.dictation.device.missing", { name: current })]);
  return (
    <SelectRow
      id={props.id}
      title={props.title}
      description={devices.error ?? props.description}
      value={current}
      options={options}
      onChange={(v) => props.save(v)}
    />
  );
}

export function DictationPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  const tools = useLoaded(getAvailableTypingTools);
  const mode = enumValue(s.transcription_mode, MODES, enumValue(d?.transcription_mode, MODES, "local"));
  const slots = s.language_shortcuts ?? ["", "", ""];
  const models = installedModels.value;
  const modelOptions: [string, string][] = models.map((m) => [m.id, m.name]);
  if (modelOptions.length === 0) modelOptions.push(["", t("settings.dictation.model.none")]);
  const paste = enumValue(s.paste_method, PASTE, enumValue(d?.paste_method, PASTE, "ctrl_v"));
  const submitKeys = SUBMIT.filter((k) => !(onLinux && k === "cmd_enter") || s.auto_submit_key === k);
  const toolList = tools.value ?? ["auto"];
  const typingTool = s.typing_tool && toolList.includes(s.typing_tool) ? s.typing_tool : "auto";
  return (
    <>
      <Section title={t("settings.dictation.where")}>
        <SelectRow
          id="transcription_mode"
          title={t("settings.dictation.mode")}
          description={t("settings.dictation.mode.desc")}
          note={cloudUsable(cloud.value) ? undefined : cloud.value.phase === "no-cloud" ? t("cloud.noCloud") : t("cloud.needsSignIn")}
          value={mode}
          options={MODES.map((m) => [m, t(`settings.dictation.mode.${m}`)] as const)}
          onChange={(v) => changeTranscriptionModeSetting(v)}
        />
        <SelectRow
          id="dictation_transcription_mode"
          title={t("settings.dictation.mode.dictation")}
          description={t("settings.dictation.mode.pin.desc")}
          value={pinned(s.dictation_transcription_mode)}
          options={pinOptions()}
          onChange={(v) => changeDictationTranscriptionModeSetting(pin(v))}
        />
        <SelectRow
          id="read_aloud_transcription_mode"
          title={t("settings.dictation.mode.readAloud")}
          description={t("settings.dictation.mode.pin.desc")}
          value={pinned(s.read_aloud_transcription_mode)}
          options={pinOptions()}
          onChange={(v) => changeReadAloudTranscriptionModeSetting(pin(v))}
        />
        <SelectRow
          id="meetings_transcription_mode"
          title={t("settings.dictation.mode.meetings")}
          description={t("settings.dictation.mode.pin.desc")}
          value={pinned(s.meetings_transcription_mode)}
          options={pinOptions()}
          onChange={(v) => changeMeetingsTranscriptionModeSetting(pin(v))}
        />
      </Section>
      <Section title={t("settings.dictation.languageSection")}>
        <SelectRow
          id="selected_language"
          title={t("settings.dictation.language")}
          description={t("settings.dictation.language.desc")}
          value={s.selected_language ?? "auto"}
          options={languageOptions(s.selected_language ?? "auto", false)}
          onChange={(v) => changeSelectedLanguageSetting(v)}
        />
        {[1, 2, 3].map((slot) => (
          <SelectRow
            key={slot}
            id={`language_shortcut_${slot}`}
            title={t("settings.dictation.slot", { n: slot })}
            description={t("settings.dictation.slot.desc")}
            value={slots[slot - 1] ?? ""}
            options={languageOptions(slots[slot - 1] ?? "", true)}
            onChange={(v) => changeLanguageShortcutSlot(slot, v)}
          />
        ))}
        <SwitchRow
          id="translate_to_english"
          title={t("settings.dictation.translate")}
          description={t("settings.dictation.translate.desc")}
          checked={s.translate_to_english ?? false}
          onChange={(v) => changeTranslateToEnglishSetting(v)}
        />
      </Section>
      <Section title={t("settings.dictation.model")}>
        <SelectRow
          id="selected_model"
          title={t("settings.dictation.model.active")}
          description={t("settings.dictation.model.desc")}
          value={currentModel.value || (models[0]?.id ?? "")}
          options={modelOptions}
          disabled={models.length === 0}
          onChange={async (v) => {
            await setActiveModel(v);
            void reloadModels();
          }}
        />
        <SelectRow
          id="model_unload_timeout"
          title={t("settings.dictation.unload")}
          description={t("settings.dictation.unload.desc")}
          value={enumValue(s.model_unload_timeout, TIMEOUTS, enumValue(d?.model_unload_timeout, TIMEOUTS, "never"))}
          options={TIMEOUTS.map((v) => [v, t(`settings.dictation.unload.${v}`)] as const)}
          onChange={(v) => setModelUnloadTimeout(v)}
        />
      </Section>
      <Section title={t("settings.dictation.output")}>
        <SelectRow
          id="paste_method"
          title={t("settings.dictation.paste")}
          description={t("settings.dictation.paste.desc")}
          value={paste}
          options={PASTE.map((v) => [v, t(`settings.dictation.paste.${v}`)] as const)}
          onChange={(v) => changePasteMethodSetting(v)}
        />
        <SelectRow
          id="typing_tool"
          title={t("settings.dictation.typingTool")}
          description={tools.error ?? t("settings.dictation.typingTool.desc")}
          value={typingTool}
          options={toolList.map((v) => [v, v === "auto" ? t("settings.dictation.typingTool.auto") : v] as const)}
          onChange={(v) => changeTypingToolSetting(v)}
        />
        {paste === "external_script" ? (
          <TextRow
            id="external_script_path"
            title={t("settings.dictation.script")}
            description={t("settings.dictation.script.desc")}
            value={s.external_script_path ?? ""}
            placeholder="/home/me/bin/paste-text"
            onSave={(v) => changeExternalScriptPathSetting(v.trim() === "" ? null : v.trim())}
          />
        ) : null}
        <SelectRow
          id="clipboard_handling"
          title={t("settings.dictation.clipboard")}
          description={t("settings.dictation.clipboard.desc")}
          value={enumValue(s.clipboard_handling, CLIPBOARD, enumValue(d?.clipboard_handling, CLIPBOARD, "dont_modify"))}
          options={CLIPBOARD.map((v) => [v, t(`settings.dictation.clipboard.${v}`)] as const)}
          onChange={(v) => changeClipboardHandlingSetting(v)}
        />
        <SwitchRow
          id="auto_submit"
          title={t("settings.dictation.autoSubmit")}
          description={t("settings.dictation.autoSubmit.desc")}
          checked={s.auto_submit ?? false}
          onChange={(v) => changeAutoSubmitSetting(v)}
        />
        <SelectRow
          id="auto_submit_key"
          title={t("settings.dictation.autoSubmitKey")}
          description={t("settings.dictation.autoSubmitKey.desc")}
          value={enumValue(s.auto_submit_key, SUBMIT, "enter")}
          options={submitKeys.map((v) => [v, t(`settings.dictation.autoSubmitKey.${v}`)] as const)}
          disabled={!(s.auto_submit ?? false)}
          onChange={(v) => changeAutoSubmitKeySetting(v)}
        />
        <SwitchRow
          id="append_trailing_space"
          title={t("settings.dictation.trailingSpace")}
          description={t("settings.dictation.trailingSpace.desc")}
          checked={s.append_trailing_space ?? false}
          onChange={(v) => changeAppendTrailingSpaceSetting(v)}
        />
      </Section>
      <Section title={t("settings.dictation.sound")}>
        <SwitchRow
          id="audio_feedback"
          title={t("settings.dictation.feedback")}
          description={t("settings.dictation.feedback.desc")}
          checked={s.audio_feedback ?? false}
          onChange={(v) => changeAudioFeedbackSetting(v)}
        />
        <TextRow
          id="audio_feedback_volume"
          type="number"
          title={t("settings.dictation.volume")}
          description={t("settings.dictation.volume.desc")}
          value={String(Math.round((s.audio_feedback_volume ?? 1) * 100))}
          onSave={async (v) => {
            const n = parseNumber(v, 0, 100);
            if (n === null) throw t("settings.dictation.volume.bad");
            return changeAudioFeedbackVolumeSetting(n / 100);
          }}
        />
        <SelectRow
          id="sound_theme"
          title={t("settings.dictation.theme")}
          description={t("settings.dictation.theme.desc")}
          value={enumValue(s.sound_theme, THEMES, enumValue(d?.sound_theme, THEMES, "transcribe"))}
          options={THEMES.map((v) => [v, t(`settings.dictation.theme.${v}`)] as const)}
          onChange={(v) => changeSoundThemeSetting(v)}
        />
        <SoundTestRow s={s} />
        <CustomSoundsRow s={s} />
        <SwitchRow
          id="mute_while_recording"
          title={t("settings.dictation.mute")}
          description={t("settings.dictation.mute.desc")}
          checked={s.mute_while_recording ?? false}
          onChange={(v) => changeMuteWhileRecordingSetting(v)}
        />
        <SwitchRow
          id="duck_other_audio"
          title={t("settings.dictation.duck")}
          description={t("settings.dictation.duck.desc")}
          note={t("settings.linux.duck")}
          checked={s.duck_other_audio ?? true}
          onChange={(v) => changeDuckOtherAudioSetting(v)}
        />
        <DuckLevelRow s={s} />
      </Section>
      <Section title={t("settings.dictation.devices")}>
        <DeviceRow
          id="selected_microphone"
          title={t("settings.dictation.microphone")}
          description={t("settings.dictation.microphone.desc")}
          value={s.selected_microphone}
          load={getAvailableMicrophones}
          save={(v) => setSelectedMicrophone(v)}
        />
        <ClamshellRow />
        <DeviceRow
          id="selected_output_device"
          title={t("settings.dictation.output.device")}
          description={t("settings.dictation.output.device.desc")}
          value={s.selected_output_device}
          load={getAvailableOutputDevices}
          save={(v) => setSelectedOutputDevice(v)}
        />
        <SwitchRow
          id="always_on_microphone"
          title={t("settings.dictation.alwaysOn")}
          description={t("settings.dictation.alwaysOn.desc")}
          checked={s.always_on_microphone ?? false}
          onChange={(v) => updateMicrophoneMode(v)}
        />
        <MicStateRow />
      </Section>
      <Section title={t("settings.dictation.overlay")}>
        <SelectRow
          id="overlay_position"
          title={t("settings.dictation.overlay.position")}
          description={t("settings.dictation.overlay.position.desc")}
          value={enumValue(s.overlay_position, POSITIONS, enumValue(d?.overlay_position, POSITIONS, "bottom"))}
          options={POSITIONS.map((v) => [v, t(`settings.dictation.overlay.position.${v}`)] as const)}
          onChange={(v) => changeOverlayPositionSetting(v)}
        />
        <SelectRow
          id="overlay_style"
          title={t("settings.dictation.overlay.style")}
          description={t("settings.dictation.overlay.style.desc")}
          value={enumValue(s.overlay_style, STYLES, enumValue(d?.overlay_style, STYLES, "full"))}
          options={STYLES.map((v) => [v, t(`settings.dictation.overlay.style.${v}`)] as const)}
          onChange={(v) => changeOverlayStyleSetting(v)}
        />
      </Section>
    </>
  );
}
