// The Voice lab tab: make takes of a script with the cloud voices, then play, keep or discard the
// new one, and name, export or delete the kept ones. Takes play from their files through the
// page's "asset:" addresses; exports go where the save dialog says.
import "./read_aloud.css";
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import {
  voiceLabDeleteTake,
  voiceLabExportTake,
  voiceLabGenerate,
  voiceLabPreview,
  voiceLabRenameTake,
  voiceLabStopPreview,
  voiceLabTakes,
  type VoiceLabPreviewEvent,
  type VoiceLabTake,
} from "../../bindings";
import { channel, invoke, type PageChannel } from "../../ipc";
import { settings } from "../../state/store";
import { readAloudMode } from "./logic";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { TAKE_AUDIO_MAX_BYTES, useAssetAudio } from "../../components/assetAudio";
import { ConfirmButton } from "../history/shared";
import { SpeechForm, catalogState, newChoice } from "./SpeechForm";
import {
  exportFileName,
  previewAfter,
  previewFailure,
  refusalSentence,
  requestOf,
  scriptProblem,
  speechifyProblem,
  takeDetail,
  takeTitle,
  voiceLabel,
  type PreviewState,
} from "./lab_logic";

interface Note {
  text: string;
  error: boolean;
}

const choice = newChoice();
const generating = signal(false);
const generateNote = signal<Note | null>(null);
const takes = signal<VoiceLabTake[]>([]);
const takesLoaded = signal(false);
// The take just made, until the user keeps or discards it.
const fresh = signal<VoiceLabTake | null>(null);
// A message under one take, by id.
const takeNotes = signal<Record<string, Note>>({});

function noteFor(id: string, note: Note | null) {
  const next = { ...takeNotes.value };
  if (note) next[id] = note;
  else delete next[id];
  takeNotes.value = next;
}

// ---- the voice's sample before a take: one at a time; a new one or Stop silences the one before.
const preview = signal<PreviewState>({ kind: "idle" });
let previewEvents: PageChannel<VoiceLabPreviewEvent> | null = null;
let previewDeadline: ReturnType<typeof setTimeout> | null = null;
// The core ends a sample's fetch after 12 s and a stalled playback after 5 s; a page that has
// heard nothing by then says so rather than waiting on.
const PREVIEW_ANSWER_MS = 20000;

function endPreviewWatch() {
  previewEvents?.close();
  previewEvents = null;
  if (previewDeadline !== null) clearTimeout(previewDeadline);
  previewDeadline = null;
}

function previewFailed() {
  return previewFailure(readAloudMode(settings.value) === "local");
}

async function startPreview() {
  const { voice, language } = choice.value;
  if (voice === "") return;
  endPreviewWatch();
  const events = channel<VoiceLabPreviewEvent>((event) => {
    if (previewEvents !== events) return;
    preview.value = previewAfter(preview.value, event, previewFailed);
    if (preview.value.kind === "playing" && previewDeadline !== null) {
      clearTimeout(previewDeadline);
      previewDeadline = null;
    }
    if (preview.value.kind === "idle" || preview.value.kind === "failed") endPreviewWatch();
  });
  previewEvents = events;
  preview.value = { kind: "asked", voice, language };
  previewDeadline = setTimeout(() => {
    if (previewEvents !== events || preview.value.kind !== "asked") return;
    endPreviewWatch();
    preview.value = { kind: "failed", text: t("lab.preview.noAnswer") };
    void voiceLabStopPreview().catch(() => undefined);
  }, PREVIEW_ANSWER_MS);
  try {
    // The bindings type the channel argument as the shell's handle; the page's channel is that handle.
    await voiceLabPreview(voice, language, events as unknown as null);
  } catch (e) {
    if (previewEvents !== events) return;
    endPreviewWatch();
    preview.value = { kind: "failed", text: refusalSentence(e, ["lab.preview.error", "lab.error"]) };
  }
}

async function stopPreview() {
  endPreviewWatch();
  preview.value = { kind: "idle" };
  try {
    await voiceLabStopPreview();
  } catch (e) {
    preview.value = { kind: "failed", text: refusalSentence(e, ["lab.preview.error", "lab.error"]) };
  }
}

function PreviewRow(props: { ready: boolean }) {
  const p = preview.value;
  const voices = catalogState.value.kind === "ready" ? catalogState.value.catalog.voices : [];
  const nameOf = (name: string) => {
    const v = voices.find((x) => x.name === name);
    return v ? voiceLabel(v) : name;
  };
  const busy = p.kind === "asked" || p.kind === "playing";
  const message =
    p.kind === "asked"
      ? t("lab.preview.asking", { voice: nameOf(p.voice) })
      : p.kind === "playing"
        ? t("lab.preview.playing", { voice: nameOf(p.voice) })
        : p.kind === "failed"
          ? p.text
          : undefined;
  return (
    <Row id="lab-preview" title={t("lab.preview")} description={t("lab.preview.desc")} message={message} error={p.kind === "failed"}>
      <div class="row-actions" data-state={p.kind}>
        {busy ? (
          <button type="button" class="row-button" id="lab-preview-stop" onClick={() => void stopPreview()}>
            {t("lab.preview.stop")}
          </button>
        ) : (
          <button type="button" class="row-button" id="lab-preview-play" disabled={!props.ready || choice.value.voice === ""} onClick={() => void startPreview()}>
            {t("lab.preview.play")}
          </button>
        )}
      </div>
    </Row>
  );
}

async function refreshTakes() {
  try {
    takes.value = await voiceLabTakes();
  } finally {
    takesLoaded.value = true;
  }
}

async function generate() {
  const problem = scriptProblem(choice.value.text) ?? speechifyProblem(choice.value);
  if (problem) {
    generateNote.value = { text: problem, error: true };
    return;
  }
  generating.value = true;
  generateNote.value = { text: t("lab.generating"), error: false };
  try {
    const take = await voiceLabGenerate(requestOf(choice.value));
    fresh.value = take;
    generateNote.value = null;
    await refreshTakes();
  } catch (e) {
    generateNote.value = { text: refusalSentence(e), error: true };
  } finally {
    generating.value = false;
  }
}

// The desktop's save panel over the main window: the chosen path, or null when cancelled.
async function chooseExportPath(take: VoiceLabTake): Promise<string | null> {
  const ext = take.format.container;
  const answer = await invoke<string | null>("plugin:dialog|save", {
    options: { title: t("lab.exportTitle"), defaultPath: exportFileName(take), filters: [{ name: ext.toUpperCase(), extensions: [ext] }] },
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

async function exportTake(take: VoiceLabTake) {
  noteFor(take.id, null);
  try {
    const path = await chooseExportPath(take);
    if (path === null) return;
    await voiceLabExportTake(take.id, path);
    noteFor(take.id, { text: t("lab.exported", { path }), error: false });
  } catch (e) {
    noteFor(take.id, { text: refusalSentence(e, ["lab.exportError", "lab.error"]), error: true });
    if (e === "missing") await refreshTakes();
  }
}

async function deleteTake(take: VoiceLabTake) {
  try {
    await voiceLabDeleteTake(take.id);
    if (fresh.value?.id === take.id) fresh.value = null;
    generateNote.value = { text: t("lab.deleted"), error: false };
    await refreshTakes();
  } catch (e) {
    noteFor(take.id, { text: refusalSentence(e), error: true });
  }
}

// A take's file is played from its bytes (components/assetAudio.ts); a kept take is fetched only
// when asked to play.
function TakePlayer(props: { take: VoiceLabTake; load?: boolean }) {
  const { take } = props;
  const [wanted, setWanted] = useState(props.load ?? false);
  const { url, failure } = useAssetAudio(take.path, TAKE_AUDIO_MAX_BYTES, wanted);
  const failed = failure !== null;
  const label = t("lab.play", { title: takeTitle(take) });
  if (failed) return <span class="row-message error">{t("lab.playFailed")}</span>;
  if (!url)
    return (
      <button type="button" class="row-button" aria-label={label} disabled={wanted} onClick={() => setWanted(true)}>
        {t("lab.playButton")}
      </button>
    );
  return <audio controls preload="metadata" autoplay={!props.load} src={url} aria-label={label} data-file={take.path} />;
}

function RenameForm(props: { take: VoiceLabTake; onDone: () => void }) {
  const [name, setName] = useState(props.take.name ?? "");
  const inputId = `take-name-${props.take.id}`;
  const save = async () => {
    try {
      await voiceLabRenameTake(props.take.id, name);
      noteFor(props.take.id, { text: t("lab.renamed"), error: false });
      await refreshTakes();
      props.onDone();
    } catch (e) {
      noteFor(props.take.id, { text: refusalSentence(e, ["lab.renameError", "lab.error"]), error: true });
    }
  };
  return (
    <form
      class="confirm"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label class="visually-hidden" for={inputId}>
        {t("lab.renameLabel")}
      </label>
      <input id={inputId} type="text" value={name} maxLength={120} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
      <button type="submit" class="row-button suggested">
        {t("lab.renameSave")}
      </button>
      <button type="button" class="row-button" onClick={props.onDone}>
        {t("lab.renameCancel")}
      </button>
    </form>
  );
}

function TakeRow(props: { take: VoiceLabTake }) {
  const { take } = props;
  const [renaming, setRenaming] = useState(false);
  const voices = catalogState.value.kind === "ready" ? catalogState.value.catalog.voices : [];
  const note = takeNotes.value[take.id];
  return (
    <Row id={`take-${take.id}`} title={takeTitle(take)} description={takeDetail(take, voices)} message={note?.text} error={note?.error}>
      <div class="take-controls">
        <TakePlayer take={take} />
        {renaming ? (
          <RenameForm take={take} onDone={() => setRenaming(false)} />
        ) : (
          <div class="confirm">
            <button type="button" class="row-button" aria-label={`${t("lab.rename")}: ${takeTitle(take)}`} onClick={() => setRenaming(true)}>
              {t("lab.rename")}
            </button>
            <button type="button" class="row-button" aria-label={`${t("lab.export")} ${takeTitle(take)}`} onClick={() => void exportTake(take)}>
              {t("lab.export")}
            </button>
            <ConfirmButton
              label={t("lab.delete")}
              question={t("lab.deleteConfirm")}
              yes={t("lab.delete")}
              ariaLabel={`${t("lab.delete")}: ${takeTitle(take)}`}
              onConfirm={() => deleteTake(take)}
            />
          </div>
        )}
      </div>
    </Row>
  );
}

function FreshTake(props: { take: VoiceLabTake }) {
  const { take } = props;
  const voices = catalogState.value.kind === "ready" ? catalogState.value.catalog.voices : [];
  return (
    <section class="fresh-take" aria-labelledby="fresh-take-title">
      <h2 id="fresh-take-title">{t("lab.newTake")}</h2>
      <Rows label={t("lab.newTake")}>
        <Row id="fresh-take" title={takeTitle(take)} description={takeDetail(take, voices)}>
          <div class="take-controls">
            <TakePlayer take={take} load={true} />
            <div class="confirm">
              <button
                type="button"
                class="row-button suggested"
                onClick={() => {
                  fresh.value = null;
                  generateNote.value = { text: t("lab.kept"), error: false };
                }}
              >
                {t("lab.keep")}
              </button>
              <ConfirmButton label={t("lab.discard")} question={t("lab.discardConfirm")} yes={t("lab.discard")} onConfirm={() => deleteTake(take)} />
            </div>
          </div>
        </Row>
      </Rows>
    </section>
  );
}

export function VoiceLab() {
  useEffect(() => {
    void refreshTakes();
    // A sample playing when the tab is left stops with it.
    return () => {
      if (preview.value.kind === "asked" || preview.value.kind === "playing") void stopPreview();
    };
  }, []);
  const ready = catalogState.value.kind === "ready";
  const freshTake = fresh.value;
  const kept = takes.value.filter((x) => x.id !== freshTake?.id);
  const note = generateNote.value;
  return (
    <div class="voice-lab">
      <p class="row-subtitle">{t("lab.intro")}</p>
      <SpeechForm id="lab" choice={choice} disabled={generating.value} />
      <Rows label={t("lab.take")}>
        <PreviewRow ready={ready} />
        <Row id="lab-generate" title={t("lab.take")} description={t("lab.generateHint")} message={note?.text} error={note?.error}>
          <button type="button" class="row-button suggested" disabled={generating.value || !ready} onClick={() => void generate()}>
            {t("lab.generate")}
          </button>
        </Row>
      </Rows>
      {generating.value ? <progress id="lab-progress" aria-label={t("lab.generating")} /> : null}
      {freshTake ? <FreshTake take={freshTake} /> : null}
      <h2 id="lab-takes-title">{t("lab.takes")}</h2>
      {takesLoaded.value && kept.length === 0 ? <p class="row-subtitle">{t("lab.noTakes")}</p> : null}
      {kept.length > 0 ? (
        <Rows label={t("lab.takes")} id="lab-takes">
          {kept.map((take) => (
            <TakeRow key={take.id} take={take} />
          ))}
        </Rows>
      ) : null}
    </div>
  );
}
