// The Voices tab: where Read aloud's voices come from (cloud or this computer), the voice in use,
// the on-device voice's installation with its progress, and the cloud and on-device voices, each
// with a preview and a button to use it. Refusals are shown in words beside what was asked.
import { useEffect, useState } from "preact/hooks";
import {
  changeReadAloudTranscriptionModeSetting,
  changeTtsVoiceSetting,
  getTtsVoices,
  kokoroInstall,
  kokoroPreviewVoice,
  kokoroRemove,
  kokoroSelectVoice,
  kokoroStatus,
  kokoroVoices,
  kokoroWarmPreviews,
  previewTtsVoice,
  type LocalVoice,
  type TtsVoiceOption,
} from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { formatBytes, formatSizeMb } from "../../state/format";
import { packProgress, reloadSettings, settings } from "../../state/store";
import { cloudVoiceOrder, currentLocalVoice, localeName, readAloudMode, refusalSentence } from "./logic";
import { cloud, cloudUsable } from "../../cloud/session";
import { CloudNeeded } from "../../components/CloudNeeded";

type Note = { text: string; error: boolean } | null;

// A voice row's preview button: "Playing…" until the sample has been heard.
function PreviewButton(props: { name: string; play: () => Promise<unknown>; onError: (text: string) => void; disabled?: boolean }) {
  const [playing, setPlaying] = useState(false);
  return (
    <button
      type="button"
      class="row-button"
      disabled={playing || props.disabled}
      aria-label={`${t("voices.preview")} ${props.name}`}
      onClick={async () => {
        setPlaying(true);
        try {
          await props.play();
        } catch (e) {
          props.onError(refusalSentence(e));
        } finally {
          setPlaying(false);
        }
      }}
    >
      {playing ? t("voices.previewing") : t("voices.preview")}
    </button>
  );
}

function ModeRow() {
  const s = settings.value;
  const pinned = s?.read_aloud_transcription_mode ?? null;
  return (
    <Row
      id="voices-mode"
      title={t("voices.mode")}
      description={t("voices.mode.desc", { mode: t(`voices.mode.${readAloudMode(s)}`) })}
      message={cloudUsable(cloud.value) ? undefined : cloud.value.phase === "no-cloud" ? t("cloud.noCloud") : t("voices.cloudNeedsSignIn")}
    >
      <select
        aria-labelledby="voices-mode-title"
        value={pinned ?? "follow"}
        onChange={async (e) => {
          const v = (e.target as HTMLSelectElement).value;
          await changeReadAloudTranscriptionModeSetting(v === "follow" ? null : (v as "cloud" | "local"));
          void reloadSettings();
        }}
      >
        <option value="follow">{t("voices.mode.follow")}</option>
        {/* The cloud's voices only for someone signed in. */}
        <option value="cloud" disabled={!cloudUsable(cloud.value)}>
          {t("voices.mode.cloud")}
        </option>
        <option value="local">{t("voices.mode.local")}</option>
      </select>
    </Row>
  );
}

// The on-device voice: installed or not, its download with progress, and its removal.
function OnDeviceVoice(props: { installed: boolean | null; sizeMb: number; refresh: () => void }) {
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const progress = packProgress.value.kokoro;
  const act = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setNote(null);
    packProgress.value = { ...packProgress.value, kokoro: { downloaded: 0, total: 0 } };
    try {
      await what();
      setNote({ text: done, error: false });
    } catch (e) {
      setNote({ text: refusalSentence(e), error: true });
    } finally {
      const next = { ...packProgress.value };
      delete next.kokoro;
      packProgress.value = next;
      setBusy(false);
      props.refresh();
    }
  };
  const percent = progress && progress.total > 0 ? Math.floor((100 * Math.min(progress.downloaded, progress.total)) / progress.total) : null;
  const description =
    props.installed === null ? "" : props.installed ? t("voices.local.installed", { size: formatSizeMb(props.sizeMb) }) : t("voices.local.absent", { size: formatSizeMb(props.sizeMb) });
  return (
    <Row id="voices-install" title={t("voices.local.title")} description={description} message={note?.text} error={note?.error}>
      {busy ? (
        <div class="install-progress">
          <span class="row-message" role="status" id="voices-install-progress">
            {percent === null
              ? t("voices.local.installing")
              : t("voices.local.downloading", { progress: percent, done: formatBytes(progress!.downloaded), total: formatBytes(progress!.total) })}
          </span>
          {percent !== null ? <progress max={100} value={percent} aria-labelledby="voices-install-title" /> : null}
        </div>
      ) : null}
      {props.installed ? (
        <button type="button" class="row-button" id="voices-remove" disabled={busy} onClick={() => void act(kokoroRemove, t("voices.local.removed"))}>
          {t("voices.local.remove")}
        </button>
      ) : (
        <button type="button" class="row-button suggested" id="voices-install-button" disabled={busy || props.installed === null} onClick={() => void act(kokoroInstall, t("voices.local.installedNow"))}>
          {t("voices.local.install")}
        </button>
      )}
    </Row>
  );
}

export function VoicesTab() {
  const s = settings.value;
  const [cloudVoices, setCloudVoices] = useState<TtsVoiceOption[] | null>(null);
  // The cloud's catalogue is asked for once someone is signed in (and again after a new sign-in).
  const usable = cloudUsable(cloud.value);
  const [cloudError, setCloudError] = useState<string | null>(null);
  const [local, setLocal] = useState<LocalVoice[]>([]);
  const [installed, setInstalled] = useState<boolean | null>(null);
  const [sizeMb, setSizeMb] = useState(0);
  const [notes, setNotes] = useState<Record<string, Note>>({});
  const note = (id: string, value: Note) => setNotes((n) => ({ ...n, [id]: value }));

  const refreshLocal = () => {
    kokoroStatus().then(([i, mb]) => {
      setInstalled(i);
      setSizeMb(mb);
    }, () => setInstalled(null));
  };
  useEffect(() => {
    refreshLocal();
    kokoroVoices().then(setLocal, () => setLocal([]));
  }, []);
  useEffect(() => {
    if (!usable) {
      setCloudVoices(null);
      setCloudError(null);
      return;
    }
    let open = true;
    getTtsVoices().then(
      (v) => {
        if (!open) return;
        setCloudVoices(v);
        setCloudError(null);
      },
      (e) => open && setCloudError(refusalSentence(e)),
    );
    return () => {
      open = false;
    };
  }, [usable]);

  // With the on-device voice installed and its list shown, its audition phrases are made ahead in
  // the background, so each Preview answers at once; a warm-up that fails leaves them to be made
  // when asked.
  useEffect(() => {
    if (installed !== true || local.length === 0) return;
    kokoroWarmPreviews().catch((e) => console.warn(`on-device voice preview warm-up: ${String(e)}`));
  }, [installed, local.length > 0]);

  const mode = readAloudMode(s);
  const cloudVoice = s?.tts_voice ?? "";
  const localVoice = currentLocalVoice(local, s?.local_voice);
  const inUse =
    mode === "cloud"
      ? t("voices.inUse.cloud", { name: cloudVoices?.find((v) => v.id === cloudVoice)?.name ?? cloudVoice })
      : t("voices.inUse.local", { name: local.find((v) => v.id === localVoice)?.name ?? localVoice });

  const use = async (id: string, choose: () => Promise<unknown>) => {
    note(id, null);
    try {
      await choose();
      void reloadSettings();
    } catch (e) {
      note(id, { text: refusalSentence(e), error: true });
    }
  };

  return (
    <div class="voices-tab">
      <Rows label={t("voices.source")} id="voices-source">
        <ModeRow />
        <Row id="voices-in-use" title={t("voices.inUse")} description={inUse} />
        <OnDeviceVoice installed={installed} sizeMb={sizeMb} refresh={refreshLocal} />
      </Rows>

      <h2 class="section-title">{t("voices.cloud.title")}</h2>
      {!usable ? (
        <CloudNeeded id="voices" text={t("voices.cloudListNeedsSignIn")} />
      ) : cloudError ? (
        <p class="row-message error" role="status" id="voices-cloud-error">
          {cloudError}
        </p>
      ) : cloudVoices === null ? (
        <p class="note">{t("voices.loading")}</p>
      ) : cloudVoices.length === 0 ? (
        <p class="placeholder">{t("voices.cloud.none")}</p>
      ) : (
        <Rows label={t("voices.cloud.title")} id="voices-cloud">
          {cloudVoiceOrder(cloudVoices, cloudVoice).map((v) => (
            <Row key={v.id} id={`voice-cloud-${v.id}`} title={v.name} description={localeName(v.locale)} message={notes[v.id]?.text} error={notes[v.id]?.error}>
              <div class="row-actions">
                <PreviewButton name={v.name} play={() => previewTtsVoice(v.id)} onError={(text) => note(v.id, { text, error: true })} />
                {v.id === cloudVoice ? (
                  <span class="tag">{t("voices.current")}</span>
                ) : (
                  <button type="button" class="row-button" aria-label={`${t("voices.use")} ${v.name}`} onClick={() => void use(v.id, () => changeTtsVoiceSetting(v.id))}>
                    {t("voices.use")}
                  </button>
                )}
              </div>
            </Row>
          ))}
        </Rows>
      )}

      <h2 class="section-title">{t("voices.local.list")}</h2>
      {installed === false ? <p class="note">{t("voices.local.needsInstall")}</p> : null}
      <Rows label={t("voices.local.list")} id="voices-local">
        {local.map((v) => (
          <Row key={v.id} id={`voice-local-${v.id}`} title={v.name} description={v.id} message={notes[`local:${v.id}`]?.text} error={notes[`local:${v.id}`]?.error}>
            <div class="row-actions">
              <PreviewButton
                name={v.name}
                disabled={installed !== true}
                play={() => kokoroPreviewVoice(v.id)}
                onError={(text) => note(`local:${v.id}`, { text, error: true })}
              />
              {v.id === localVoice ? (
                <span class="tag">{t("voices.current")}</span>
              ) : (
                <button
                  type="button"
                  class="row-button"
                  disabled={installed !== true}
                  aria-label={`${t("voices.use")} ${v.name}`}
                  onClick={() => void use(`local:${v.id}`, () => kokoroSelectVoice(v.id))}
                >
                  {t("voices.use")}
                </button>
              )}
            </div>
          </Row>
        ))}
      </Rows>
    </div>
  );
}
