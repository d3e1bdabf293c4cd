// Import: meetings from a recording (transcribed in the background, its state followed in the
// library), from an Otter or Granola export (previewed first: nothing is written until the person
// has seen what was read and confirms), and from Wispr Flow's and Granola's data on this computer.
// Every result is said in words: how many were imported, how many skipped and why.
import { useEffect, useState } from "preact/hooks";
import { t, language } from "../../../i18n";
import { invoke } from "../../../ipc";
import {
  importGranolaMeetings,
  importMeetingFile,
  importMeetingRecording,
  importWisprMeetings,
  meetingUploadExtensions,
  previewMeetingImport,
  wisprLibraryFound,
  type GranolaImportReport,
  type ImportPreview,
  type ImportSource,
} from "../../../bindings";
import { Row, Rows } from "../../../components/Row";
import { meetings } from "../../../state/store";
import { statusKey } from "../library";
import {
  baseName,
  confirmText,
  exportExtensions,
  importErrorText,
  moreText,
  previewText,
  reportFailed,
  reportText,
  sampleCells,
  type Sentence,
} from "./importLogic";

type Note = { text: string; error: boolean };

function say(s: Sentence): string {
  return t(s.key, s.args);
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

function NoteLine(props: { note: Note | null; class: string }) {
  return (
    <div class={`${props.note?.error ? "row-message error" : "row-message"} ${props.class}`} role="status" aria-live="polite">
      {props.note?.text ?? ""}
    </div>
  );
}

function Busy(props: { text: string; class: string }) {
  return (
    <div class={`import-busy ${props.class}`} role="status" aria-live="polite">
      <span class="row-message">{props.text}</span>
      <progress aria-label={props.text} />
    </div>
  );
}

// The desktop's chooser: one path, or null when the person cancelled.
async function choose(title: string, directory: boolean, filter?: { name: string; extensions: string[] }): Promise<string | null> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { title, directory, multiple: false, filters: directory || !filter ? [] : [filter] },
  });
  if (answer === null || answer === undefined) return null;
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

function RecordingImport() {
  const [extensions, setExtensions] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note | null>(null);
  const [imported, setImported] = useState<{ id: string; title: string } | null>(null);
  useEffect(() => {
    meetingUploadExtensions().then(setExtensions, () => setExtensions([]));
  }, []);
  const run = async () => {
    setNote(null);
    let path: string | null;
    try {
      path = await choose(t("imports.recording.dialog"), false, { name: t("imports.recording.filter"), extensions });
    } catch (e) {
      setNote({ text: say(importErrorText(errorText(e), "imports.recording.failed")), error: true });
      return;
    }
    if (!path) return;
    setBusy(true);
    try {
      const m = await importMeetingRecording(path);
      setImported({ id: m.id, title: m.title });
      setNote({ text: t("imports.recording.started", { title: m.title }), error: false });
    } catch (e) {
      setImported(null);
      setNote({ text: say(importErrorText(errorText(e), "imports.recording.failed")), error: true });
    } finally {
      setBusy(false);
    }
  };
  // The imported meeting's state as the library has it now (it leaves the library when its
  // audio turns out unreadable).
  const live = imported ? meetings.value.find((m) => m.id === imported.id) : undefined;
  return (
    <Rows label={t("imports.recording.title")} id="import-recording">
      <Row
        id="import-recording"
        title={t("imports.recording.title")}
        description={t("imports.recording.desc", { extensions: extensions.map((x) => x.toUpperCase()).join(", ") })}
      >
        <button type="button" class="row-button import-recording-choose" disabled={busy || extensions.length === 0} onClick={() => void run()}>
          {t("imports.recording.choose")}
        </button>
      </Row>
      {busy ? <Busy text={t("imports.importing")} class="import-recording-busy" /> : null}
      <NoteLine note={note} class="import-recording-note" />
      {imported && live ? (
        <div class="row-message import-recording-state">{t("imports.recording.state", { title: live.title, state: t(statusKey(live.status)) })}</div>
      ) : null}
    </Rows>
  );
}

type Stage =
  | { kind: "idle" }
  | { kind: "reading" }
  | { kind: "preview"; path: string; preview: ImportPreview }
  | { kind: "importing"; path: string; preview: ImportPreview };

function PreviewTable(props: { preview: ImportPreview }) {
  const p = props.preview;
  const more = moreText(p);
  return (
    <div class="import-preview">
      <p class="import-preview-first">{t("imports.preview.first")}</p>
      <table class="import-sample">
        <thead>
          <tr>
            <th scope="col">{t("imports.preview.col.title")}</th>
            <th scope="col">{t("imports.preview.col.date")}</th>
            <th scope="col">{t("imports.preview.col.notes")}</th>
            <th scope="col">{t("imports.preview.col.transcript")}</th>
          </tr>
        </thead>
        <tbody>
          {p.sample.map((row, i) => {
            const cells = sampleCells(row);
            return (
              <tr key={i} class="import-sample-row">
                <td>{row.title}</td>
                <td>{new Date(row.started_at).toLocaleString(language.value, { dateStyle: "medium", timeStyle: "short" })}</td>
                <td>{say(cells.notes)}</td>
                <td>{say(cells.lines)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {more ? <p class="row-message">{say(more)}</p> : null}
    </div>
  );
}

function ExportImport(props: { source: ImportSource; id: string; title: string; description: string; filter: string }) {
  const [stage, setStage] = useState<Stage>({ kind: "idle" });
  const [note, setNote] = useState<Note | null>(null);
  const [selfName, setSelfName] = useState("");
  const self = props.source === "otter_txt" && selfName.trim() !== "" ? selfName.trim() : null;
  const busy = stage.kind === "reading" || stage.kind === "importing";

  const pick = async (directory: boolean) => {
    setNote(null);
    let path: string | null;
    try {
      path = await choose(directory ? t("imports.folderDialog") : t("imports.fileDialog"), directory, {
        name: props.filter,
        extensions: exportExtensions(props.source),
      });
    } catch (e) {
      setNote({ text: say(importErrorText(errorText(e))), error: true });
      return;
    }
    if (!path) return;
    setStage({ kind: "reading" });
    try {
      const preview = await previewMeetingImport(props.source, path, self);
      setStage({ kind: "preview", path, preview });
    } catch (e) {
      setStage({ kind: "idle" });
      setNote({ text: say(importErrorText(errorText(e))), error: true });
    }
  };

  const commit = async (path: string, preview: ImportPreview) => {
    setStage({ kind: "importing", path, preview });
    try {
      const report = await importMeetingFile(props.source, path, self);
      setNote({ text: reportText(report).map(say).join(" "), error: reportFailed(report) });
    } catch (e) {
      setNote({ text: say(importErrorText(errorText(e))), error: true });
    }
    setStage({ kind: "idle" });
  };

  const shown = stage.kind === "preview" || stage.kind === "importing" ? stage : null;
  return (
    <Rows label={props.title} id={props.id}>
      <Row id={props.id} title={props.title} description={props.description}>
        <div class="row-actions">
          <button type="button" class="row-button import-choose-file" disabled={busy} onClick={() => void pick(false)}>
            {t("imports.chooseFile")}
          </button>
          <button type="button" class="row-button import-choose-folder" disabled={busy} onClick={() => void pick(true)}>
            {t("imports.chooseFolder")}
          </button>
        </div>
      </Row>
      {props.source === "otter_txt" ? (
        <Row id={`${props.id}-self`} title={t("imports.otter.selfName")} description={t("imports.otter.selfNameDesc")}>
          <input
            class="code-field import-self-name"
            type="text"
            value={selfName}
            aria-label={t("imports.otter.selfName")}
            disabled={busy}
            onInput={(e) => setSelfName((e.currentTarget as HTMLInputElement).value)}
          />
        </Row>
      ) : null}
      {stage.kind === "reading" ? <Busy text={t("imports.reading")} class="import-reading" /> : null}
      {shown ? (
        <div class="import-found" role="group" aria-label={say(previewText(shown.preview, baseName(shown.path))[0])}>
          <p class="import-found-text">{previewText(shown.preview, baseName(shown.path)).map(say).join(" ")}</p>
          <PreviewTable preview={shown.preview} />
          {stage.kind === "importing" ? (
            <Busy text={t("imports.importing")} class="import-importing" />
          ) : (
            <div class="row-actions import-confirm-actions">
              <button type="button" class="row-button suggested import-confirm" onClick={() => void commit(shown.path, shown.preview)}>
                {say(confirmText(shown.preview))}
              </button>
              <button type="button" class="row-button import-cancel" onClick={() => setStage({ kind: "idle" })}>
                {t("imports.cancel")}
              </button>
            </div>
          )}
        </div>
      ) : null}
      <NoteLine note={note} class="import-note" />
    </Rows>
  );
}

function AppImport(props: { id: string; title: string; description: string; run: () => Promise<GranolaImportReport>; missing?: string | null }) {
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note | null>(null);
  const go = async () => {
    setBusy(true);
    setNote(null);
    try {
      const report = await props.run();
      setNote({ text: reportText(report).map(say).join(" "), error: reportFailed(report) });
    } catch (e) {
      setNote({ text: say(importErrorText(errorText(e))), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Row id={props.id} title={props.title} description={props.missing ?? props.description}>
        <button type="button" class="row-button import-app" disabled={busy || Boolean(props.missing)} onClick={() => void go()}>
          {t("imports.import")}
        </button>
      </Row>
      {busy ? <Busy text={t("imports.importing")} class={`${props.id}-busy`} /> : null}
      <NoteLine note={note} class={`${props.id}-note`} />
    </>
  );
}

export function Imports() {
  const [wispr, setWispr] = useState<boolean | null>(null);
  useEffect(() => {
    wisprLibraryFound().then(setWispr, () => setWispr(false));
  }, []);
  return (
    <div class="imports-view">
      <p class="row-subtitle">{t("imports.intro")}</p>
      <RecordingImport />
      <ExportImport
        source="otter_txt"
        id="import-otter"
        title={t("imports.otter.title")}
        description={t("imports.otter.desc")}
        filter={t("imports.filter.otter")}
      />
      <ExportImport
        source="granola_csv"
        id="import-granola"
        title={t("imports.granola.title")}
        description={t("imports.granola.desc")}
        filter={t("imports.filter.granola")}
      />
      <Rows label={t("imports.apps.title")} id="import-apps">
        <AppImport
          id="import-wispr"
          title={t("imports.wispr.title")}
          description={t("imports.wispr.desc")}
          missing={wispr === false ? t("imports.wispr.missing") : null}
          run={importWisprMeetings}
        />
        <AppImport id="import-granola-app" title={t("imports.granolaApp.title")} description={t("imports.granolaApp.desc")} run={importGranolaMeetings} />
      </Rows>
    </div>
  );
}
