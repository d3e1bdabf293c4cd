// Imports and exports: the history to a file and back, and a vocabulary from another dictation
// app or from screenshots, checked before it is added.
import { useEffect, useState } from "preact/hooks";
import {
  applyVocabImport,
  claimHistorySyncId,
  extractFileText,
  getHistoryEntries,
  getHistorySyncId,
  importRestoredHistory,
  prepareVocabImport,
  importWisprDictionary,
  installVocabVision,
  readVocabScreenshots,
  releaseVocabImport,
  saveTextFile,
  vocabScreenshotStatus,
  wisprLibraryFound,
  type ImportedVocab,
  type VocabImportReport,
  type VocabScreenshotStatus,
} from "../../bindings";
import { invoke } from "../../ipc";
import { t, tn } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { vocabProgress } from "../../state/store";
import { exportText, ImportFileError, keptVocab, restoredEntries, screenshotBlocker, vocabCount } from "./logic";
import { NoteLine, refusal, type Note } from "./shared";
import { ScreenshotPreview } from "./ScreenshotPreview";

function randomId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// The id this computer's rows are exported under (claimed once for the history database).
export async function historySourceId(): Promise<string> {
  return (await getHistorySyncId()) ?? (await claimHistorySyncId(randomId()));
}

// The desktop's file chooser; the chosen paths (none when the user cancelled).
export async function choosePaths(title: string, extensions: string[], filterName: string, multiple: boolean): Promise<string[]> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { title, directory: false, multiple, filters: [{ name: filterName, extensions }] },
  });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

function appliedText(r: VocabImportReport): string {
  return t("vocab.applied", { words: r.words, replacements: r.replacements, snippets: r.snippets, skipped: r.skipped });
}

function HistoryTransfer() {
  const [exportNote, setExportNote] = useState<Note | null>(null);
  const [importNote, setImportNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);

  const doExport = async () => {
    setBusy(true);
    setExportNote({ text: t("transfer.busy"), error: false });
    try {
      const [source, entries] = await Promise.all([historySourceId(), getHistoryEntries()]);
      const text = exportText(source, entries, Math.floor(Date.now() / 1000));
      const saved = await saveTextFile("Orvalo history.txt", text);
      const n = entries.filter((e) => e.kind !== "meeting").length;
      setExportNote({ text: saved ? tn("transfer.exported", n) : t("transfer.cancelled"), error: false });
    } catch (e) {
      setExportNote({ text: refusal(e, "transfer.error"), error: true });
    } finally {
      setBusy(false);
    }
  };

  const doImport = async () => {
    setImportNote(null);
    let paths: string[];
    try {
      paths = await choosePaths(t("transfer.importTitle"), ["txt"], "Text", false);
    } catch (e) {
      setImportNote({ text: refusal(e, "transfer.error"), error: true });
      return;
    }
    if (paths.length === 0) return;
    setBusy(true);
    setImportNote({ text: t("transfer.busy"), error: false });
    try {
      const rows = restoredEntries(await extractFileText(paths[0]));
      const n = await importRestoredHistory(rows);
      setImportNote({ text: tn("transfer.imported", n, { total: rows.length }), error: false });
    } catch (e) {
      setImportNote({ text: refusal(e instanceof ImportFileError ? e.message : e, "transfer.error"), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Rows label={t("history.tab.transfer")}>
      <Row id="history-export" title={t("transfer.export")} description={t("transfer.exportHint")}>
        <button type="button" class="row-button" id="history-export" disabled={busy} onClick={() => void doExport()}>
          {t("transfer.exportButton")}
        </button>
      </Row>
      <NoteLine note={exportNote} id="history-export-message" />
      <Row id="history-import" title={t("transfer.import")} description={t("transfer.importHint")}>
        <button type="button" class="row-button" id="history-import" disabled={busy} onClick={() => void doImport()}>
          {t("transfer.importButton")}
        </button>
      </Row>
      <NoteLine note={importNote} id="history-import-message" />
    </Rows>
  );
}

// At most this many screenshots are read at once (the core refuses more).
const kMaxShots = 20;

// The entries read from screenshots, each ticked, for review before they are added.
function VocabPreview(props: { vocab: ImportedVocab; onDone: (note: Note | null) => void }) {
  const [dropped, setDropped] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const v = props.vocab;
  const kept = keptVocab(v, dropped);
  const toggle = (key: string) => {
    const next = new Set(dropped);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setDropped(next);
  };
  const item = (key: string, label: string) => (
    <li key={key} class="vocab-item">
      <label>
        <input type="checkbox" checked={!dropped.has(key)} onChange={() => toggle(key)} /> {label}
      </label>
    </li>
  );
  const apply = async () => {
    setBusy(true);
    try {
      props.onDone({ text: appliedText(await applyVocabImport(kept)), error: false });
    } catch (e) {
      props.onDone({ text: refusal(e, "vocab.error"), error: true });
    } finally {
      setBusy(false);
    }
  };
  const heading = t("vocab.preview", { n: vocabCount(v) });
  const empty = t("vocab.previewEmpty");
  return (
    <div class="vocab-preview" id="vocab-preview-shots" role="group" aria-label={heading}>
      <p>{vocabCount(v) === 0 ? empty : heading}</p>
      <ul class="vocab-list">
        {v.words.map((w, i) => item(`w${i}`, w))}
        {v.replacements.map((r, i) => item(`r${i}`, t("vocab.replacement", { from: r.from, to: r.to })))}
        {v.snippets.map((s, i) => item(`s${i}`, t("vocab.snippet", { trigger: s.trigger, expansion: s.expansion })))}
      </ul>
      <button type="button" class="row-button suggested" disabled={busy || vocabCount(kept) === 0} onClick={() => void apply()}>
        {t("vocab.apply", { n: vocabCount(kept) })}
      </button>{" "}
      <button type="button" class="row-button" disabled={busy} onClick={() => props.onDone(null)}>
        {t("vocab.discard")}
      </button>
    </div>
  );
}

function VocabImport() {
  const [wispr, setWispr] = useState<boolean | null>(null);
  const [status, setStatus] = useState<VocabScreenshotStatus | null>(null);
  const [wisprNote, setWisprNote] = useState<Note | null>(null);
  const [shotNote, setShotNote] = useState<Note | null>(null);
  const [preview, setPreview] = useState<ImportedVocab | null>(null);
  const [shots, setShots] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  const refresh = () => {
    wisprLibraryFound().then(setWispr, () => setWispr(false));
    vocabScreenshotStatus().then(setStatus, () => setStatus(null));
  };
  useEffect(refresh, []);

  // Wispr Flow's dictionary is added at once; what is already here is left out and counted.
  const addWispr = async () => {
    setBusy(true);
    setWisprNote(null);
    try {
      setWisprNote({ text: appliedText(await importWisprDictionary()), error: false });
    } catch (e) {
      setWisprNote({ text: refusal(e, "vocab.error"), error: true });
    } finally {
      setBusy(false);
    }
  };

  // The desktop's chooser takes one file at a time: each chosen screenshot joins the list shown
  // below (at most kMaxShots, none twice), and Read reads them all.
  const addShot = async () => {
    setShotNote(null);
    let paths: string[];
    try {
      paths = await choosePaths(t("vocab.chooseTitle"), ["png", "jpg", "jpeg"], "Images", false);
    } catch (e) {
      setShotNote({ text: refusal(e, "vocab.error"), error: true });
      return;
    }
    if (paths.length === 0) return;
    setPreview(null);
    const next = [...shots, ...paths.filter((p) => !shots.includes(p))];
    if (next.length > kMaxShots) {
      setShotNote({ text: t("vocab.error.count"), error: true });
      return;
    }
    setShots(next);
  };

  const readShots = async () => {
    const paths = shots;
    if (paths.length === 0) return;
    setShotNote(null);
    setPreview(null);
    setBusy(true);
    vocabProgress.value = { done: 0, total: paths.length };
    try {
      const reading = await readVocabScreenshots(paths.map((path) => ({ path })));
      if (reading.failed > 0)
        setShotNote({ text: t("vocab.readFailed", { failed: reading.failed, error: refusal(reading.first_error ?? "", "vocab.error") }), error: true });
      setPreview(reading.vocab);
    } catch (e) {
      setShotNote({ text: refusal(e, "vocab.error"), error: true });
    } finally {
      vocabProgress.value = null;
      setBusy(false);
    }
  };

  const installVision = async () => {
    setBusy(true);
    setShotNote({ text: t("pack.installing"), error: false });
    try {
      await installVocabVision();
      setShotNote({ text: t("pack.installedNow"), error: false });
      refresh();
    } catch (e) {
      setShotNote({ text: refusal(e, "vocab.error"), error: true });
    } finally {
      setBusy(false);
    }
  };

  const progress = vocabProgress.value;
  // What stands between this computer and reading screenshots, in words; null when nothing does.
  const blocker = screenshotBlocker(status);
  const canRead = status !== null && blocker === null;
  // With everything installed, the text recognizer and the vision model warm up while the person
  // takes screenshots; leaving the import gives the vision model's memory back.
  useEffect(() => {
    if (!canRead) return;
    prepareVocabImport().catch((e) => console.warn(`vocabulary import warm-up: ${String(e)}`));
    return () => void releaseVocabImport().catch((e) => console.warn(`vocabulary import release: ${String(e)}`));
  }, [canRead]);
  const needsVision = status !== null && status.supported && status.machine_ok && status.pack_installed && !status.vision_installed;
  return (
    <Rows label={t("vocab.title")}>
      <Row id="vocab-wispr" title={t("vocab.wispr")} description={wispr === null ? "" : wispr ? t("vocab.wisprFound") : t("vocab.wisprMissing")}>
        <button type="button" class="row-button" id="vocab-wispr" disabled={busy || wispr !== true} onClick={() => void addWispr()}>
          {t("vocab.wisprAdd")}
        </button>
      </Row>
      <NoteLine note={wisprNote} id="vocab-wispr-message" />
      <Row id="vocab-shots" title={t("vocab.screenshots")} description={blocker ?? t("vocab.screenshotsHint")}>
        {needsVision ? (
          <button type="button" class="row-button" disabled={busy || status?.downloading === true} onClick={() => void installVision()}>
            {t("vocab.installVision")}
          </button>
        ) : (
          <button type="button" class="row-button" id="vocab-shots" disabled={busy || !canRead} onClick={() => void addShot()}>
            {shots.length === 0 ? t("vocab.chooseScreenshots") : t("vocab.chooseAnother")}
          </button>
        )}
      </Row>
      <ScreenshotPreview paths={shots} busy={busy} remove={(path) => { setPreview(null); setShots(shots.filter((p) => p !== path)); }} />
      {shots.length > 0 && canRead && preview === null ? (
        <div class="vocab-read">
          <button type="button" class="row-button suggested" id="vocab-shots-read" disabled={busy} onClick={() => void readShots()}>
            {tn("vocab.readShots", shots.length)}
          </button>
        </div>
      ) : null}
      {progress ? (
        <div class="download" aria-live="polite">
          <progress max={Math.max(1, progress.total)} value={progress.done} />
          <div class="row-message">{t("vocab.reading", { done: Math.min(progress.done + 1, progress.total), total: progress.total })}</div>
        </div>
      ) : null}
      <NoteLine note={shotNote} id="vocab-shots-message" />
      {preview ? (
        <VocabPreview
          vocab={preview}
          onDone={(note) => {
            setPreview(null);
            setShots([]);
            setShotNote(note);
          }}
        />
      ) : null}
    </Rows>
  );
}

export function TransferPage() {
  return (
    <div class="transfer">
      <h2>{t("history.title")}</h2>
      <HistoryTransfer />
      <h2>{t("vocab.title")}</h2>
      <VocabImport />
    </div>
  );
}
