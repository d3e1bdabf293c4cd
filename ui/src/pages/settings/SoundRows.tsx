// The rows of the sound settings that reach the core's audio: how far other audio drops, hearing
// the start and stop sounds, where one's own sounds go (and which are missing), and on a laptop
// the microphone used while its lid is closed; whether the microphone is open now.
import { useEffect, useState } from "preact/hooks";
import {
  changeDuckLevelPercentSetting,
  checkCustomSounds,
  getAppDirPath,
  getAvailableMicrophones,
  getClamshellMicrophone,
  isLaptop,
  isMicrophoneStreamOpen,
  openAppDataDir,
  playTestSound,
  setClamshellMicrophone,
  type AppSettings,
} from "../../bindings";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { listen } from "../../ipc";
import { SelectRow, TextRow, useCommand } from "./controls";
import { parseNumber, refusalText } from "./logic";
import { useLoaded } from "./shared";
import { customSoundsText, DUCK_MAX, DUCK_MIN } from "./sound_logic";

export function DuckLevelRow(props: { s: AppSettings }) {
  return (
    <TextRow
      id="duck_level_percent"
      type="number"
      title={t("settings.sound.duckLevel")}
      description={t("settings.sound.duckLevel.desc")}
      note={props.s.duck_other_audio === false ? t("settings.sound.duckLevel.off") : t("settings.linux.duckLevel")}
      value={String(props.s.duck_level_percent ?? 33)}
      onSave={async (v) => {
        const n = parseNumber(v, DUCK_MIN, DUCK_MAX);
        if (n === null) throw t("settings.sound.duckLevel.bad");
        return changeDuckLevelPercentSetting(n);
      }}
    />
  );
}

// Plays the start or the stop sound of the chosen theme on the chosen speakers at the chosen volume.
export function SoundTestRow(props: { s: AppSettings }) {
  const { message, busy, run } = useCommand("settings.failed");
  const none = props.s.sound_theme === "none";
  const play = (which: "start" | "stop") => void run(() => playTestSound(which), () => t(`settings.sound.test.played.${which}`));
  return (
    <Row id="sound_test" title={t("settings.sound.test")} description={none ? t("settings.sound.test.none") : t("settings.sound.test.desc")} message={message?.text ?? ""} error={message?.error}>
      <div class="row-actions">
        <button type="button" class="row-button" id="sound_test_start" disabled={busy || none} onClick={() => play("start")}>
          {t("settings.sound.test.start")}
        </button>
        <button type="button" class="row-button" id="sound_test_stop" disabled={busy || none} onClick={() => play("stop")}>
          {t("settings.sound.test.stop")}
        </button>
      </div>
    </Row>
  );
}

// "Your own sounds": where the two files go, which of them are there, and the folder opened.
export function CustomSoundsRow(props: { s: AppSettings }) {
  const [round, setRound] = useState(0);
  const found = useLoaded(checkCustomSounds, [round, props.s.sound_theme]);
  const folder = useLoaded(getAppDirPath);
  const open = useCommand("settings.failed");
  const description =
    folder.value === null ? t("settings.sound.custom.desc", { folder: t("settings.sound.custom.dataFolder") }) : t("settings.sound.custom.desc", { folder: folder.value });
  const state = found.error ?? folder.error ?? (found.value ? customSoundsText(found.value, props.s.sound_theme === "custom") : "");
  return (
    <Row id="custom_sounds" title={t("settings.sound.custom")} description={description} message={open.message?.text ?? state} error={open.message?.error || found.error !== null || folder.error !== null}>
      <div class="row-actions">
        <button type="button" class="row-button" id="custom_sounds_check" onClick={() => setRound((r) => r + 1)}>
          {t("settings.sound.custom.check")}
        </button>
        <button type="button" class="row-button" id="custom_sounds_open" disabled={open.busy} onClick={() => void open.run(() => openAppDataDir())}>
          {t("settings.sound.custom.open")}
        </button>
      </div>
    </Row>
  );
}

// Only on a laptop: the microphone to use while the lid is closed (an outside one, typically).
export function ClamshellRow() {
  const laptop = useLoaded(isLaptop);
  const [round, setRound] = useState(0);
  const chosen = useLoaded(getClamshellMicrophone, [round]);
  const devices = useLoaded(getAvailableMicrophones);
  if (laptop.value !== true) return null;
  const current = chosen.value ?? "";
  const options: [string, string][] = [["", t("settings.sound.clamshell.same")]];
  for (const d of devices.value ?? []) if (d.name !== "Default") options.push([d.name, d.name]);
  if (current !== "" && !options.some(([v]) => v === current)) options.push([current, t("settings.dictation.device.missing", { name: current })]);
  return (
    <SelectRow
      id="clamshell_microphone"
      title={t("settings.sound.clamshell")}
      description={chosen.error ?? devices.error ?? t("settings.sound.clamshell.desc")}
      value={current}
      options={options}
      onChange={async (v) => {
        try {
          return await setClamshellMicrophone(v);
        } finally {
          setRound((r) => r + 1);
        }
      }}
    />
  );
}

// Whether the microphone is open now (what the desktop's privacy indicator shows): read when the
// page opens, then followed through the core's announcements.
export function MicStateRow() {
  const [open, setOpen] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    isMicrophoneStreamOpen().then(setOpen, (e) => setError(refusalText(e)));
    return listen<unknown>("mic-stream", (e) => {
      if (typeof e.payload === "boolean") setOpen(e.payload);
    });
  }, []);
  const text = error ?? (open === null ? "" : open ? t("settings.sound.mic.open") : t("settings.sound.mic.closed"));
  return <Row id="microphone_state" title={t("settings.sound.mic")} description={t("settings.sound.mic.desc")} message={text} error={error !== null} />;
}
