// Encrypted history sync: the keys on this computer (create, restore from the recovery code,
// forget), the recovery code saved through the save dialog, and the state the key store answers.
import { useEffect, useState } from "preact/hooks";
import {
  claimHistorySyncId,
  e2eForgetKeys,
  e2eLoadKeys,
  e2eStoreKeys,
  getHistoryEntriesSince,
  getHistorySyncId,
  getRestoredHistoryIds,
  importRestoredHistory,
  saveRecoveryCodeFile,
  type E2eKeys,
} from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { CloudAccountRow } from "../../components/CloudAccount";
import { cloud, cloudUsable } from "../../cloud/session";
import { cloudFailureText, cloudRequest } from "../../cloud/api";
import { invoke } from "../../ipc";
import { ConfirmButton, NoteLine, refusal, type Note } from "../history/shared";
import { keysFromCode, newKeys, recoveryCode, recoveryFileText } from "./keys";
import { START, syncHistory, type SyncPlace } from "./history_sync";

type KeyState = { kind: "loading" } | { kind: "none" } | { kind: "ready"; keys: E2eKeys } | { kind: "refused"; message: string };

const DAMAGED = "The saved encryption key is damaged.";
const PLACE_STORE = "history_sync.json";

// Where this computer's sync stands, in the account's own store file.
async function loadPlace(): Promise<SyncPlace> {
  const [value, found] = await invoke<[unknown, boolean]>("plugin:store|get", { path: PLACE_STORE, key: "place" });
  if (!found || typeof value !== "string") return START;
  try {
    const p = JSON.parse(value) as Partial<SyncPlace>;
    return {
      pushedThrough: Number.isInteger(p.pushedThrough) ? (p.pushedThrough as number) : 0,
      pushedAtThrough: Array.isArray(p.pushedAtThrough) ? p.pushedAtThrough.filter((n) => Number.isInteger(n)) : [],
      cursor: typeof p.cursor === "string" ? p.cursor : "",
    };
  } catch {
    return START;
  }
}

async function savePlace(place: SyncPlace) {
  await invoke<null>("plugin:store|set", { path: PLACE_STORE, key: "place", value: JSON.stringify(place) });
}

function randomId(): string {
  return typeof crypto.randomUUID === "function" ? crypto.randomUUID() : Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

// Sending this computer's new history up and bringing the other computers' down, once.
function SyncNowRow({ keys, onSynced }: { keys: E2eKeys | null; onSynced: () => void }) {
  const [note, setNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);
  const c = cloud.value;
  if (c.phase === "no-cloud") return <Row id="sync-cloud" title={t("sync.now")} description={t("cloud.noCloud")} />;
  if (!cloudUsable(c))
    return (
      <>
        <Row id="sync-cloud" title={t("sync.now")} description={t("sync.needsSignIn")} />
        <CloudAccountRow />
      </>
    );
  const syncNow = async () => {
    if (!keys) return;
    setBusy(true);
    setNote(null);
    try {
      const r = await syncHistory({
        keys,
        request: (method, path, body) => cloudRequest(method, path, body),
        claimHistoryId: claimHistorySyncId,
        entriesSince: getHistoryEntriesSince,
        restoredIds: getRestoredHistoryIds,
        importRestored: importRestoredHistory,
        loadPlace,
        savePlace,
        newId: randomId,
      });
      const parts = [t("sync.done", { sent: r.sent, received: r.received })];
      if (r.unreadable > 0) parts.push(t("sync.unreadable", { count: r.unreadable }));
      setNote({ text: parts.join(" "), error: r.unreadable > 0 });
    } catch (e) {
      setNote({ text: t("sync.failed", { reason: cloudFailureText(e) }), error: true });
    } finally {
      setBusy(false);
      onSynced();
    }
  };
  return (
    <Row
      id="sync-cloud"
      title={t("sync.now")}
      description={`${c.email ? t("cloud.signedIn", { email: c.email }) : t("cloud.signedInNoEmail")} ${keys ? t("sync.nowHint") : t("sync.needsKeys")}`}
      message={note?.text ?? ""}
      error={note?.error}
    >
      <button type="button" class="row-button suggested" id="sync-now" disabled={busy || !keys} onClick={() => void syncNow()}>
        {busy ? t("sync.syncing") : t("sync.nowButton")}
      </button>
    </Row>
  );
}

export function SyncPage() {
  const [state, setState] = useState<KeyState>({ kind: "loading" });
  const [note, setNote] = useState<Note | null>(null);
  const [codeNote, setCodeNote] = useState<Note | null>(null);
  const [code, setCode] = useState("");
  const [syncId, setSyncId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = async () => {
    try {
      const keys = await e2eLoadKeys();
      setState(keys ? { kind: "ready", keys } : { kind: "none" });
    } catch (e) {
      setState({ kind: "refused", message: refusal(e, "sync") });
    }
    getHistorySyncId().then(setSyncId, () => setSyncId(null));
  };
  useEffect(() => {
    void load();
  }, []);

  const run = async (what: () => Promise<Note | null>) => {
    setBusy(true);
    try {
      setNote(await what());
    } catch (e) {
      setNote({ text: refusal(e, "sync"), error: true });
    } finally {
      setBusy(false);
      await load();
    }
  };

  const create = () =>
    run(async () => {
      await e2eStoreKeys(newKeys());
      return { text: t("sync.created"), error: false };
    });
  const restore = () =>
    run(async () => {
      const keys = keysFromCode(code);
      if (!keys) return { text: t("sync.badCode"), error: true };
      await e2eStoreKeys(keys);
      setCode("");
      return { text: t("sync.unlocked"), error: false };
    });
  const forget = () =>
    run(async () => {
      await e2eForgetKeys();
      return { text: t("sync.forgotten"), error: false };
    });
  const saveCode = async (keys: E2eKeys) => {
    setCodeNote(null);
    try {
      const saved = await saveRecoveryCodeFile(recoveryFileText(recoveryCode(keys), Date.now()));
      setCodeNote({ text: saved ? t("sync.codeSaved") : t("sync.codeNotSaved"), error: false });
    } catch (e) {
      setCodeNote({ text: refusal(e, "sync"), error: true });
    }
  };

  const stateText =
    state.kind === "loading"
      ? ""
      : state.kind === "none"
        ? t("sync.state.none")
        : state.kind === "ready"
          ? t("sync.state.ready")
          : state.message;
  const damaged = state.kind === "refused" && state.message.startsWith(DAMAGED);

  return (
    <div class="sync">
      <p class="page-intro">{t("sync.body")}</p>
      <Rows label={t("sync.title")}>
        <Row id="sync-state" title={t("sync.state")} description={stateText} message={note?.text ?? ""} error={note?.error}>
          {state.kind === "none" ? (
            <button type="button" class="row-button suggested" id="sync-create" disabled={busy} onClick={() => void create()}>
              {t("sync.create")}
            </button>
          ) : null}
        </Row>
        {state.kind === "ready" ? (
          <Row id="sync-code" title={t("sync.code")} description={t("sync.codeHint")} message={codeNote?.text ?? ""} error={codeNote?.error}>
            <button type="button" class="row-button" id="sync-save-code" onClick={() => void saveCode(state.keys)}>
              {t("sync.saveCode")}
            </button>
          </Row>
        ) : null}
        {state.kind === "none" || damaged ? (
          <div class="row">
            <label class="row-text" for="sync-code-field">
              <div class="row-title">{t("sync.unlock")}</div>
              <div class="row-subtitle">{t("sync.unlockHint")}</div>
            </label>
            <input
              id="sync-code-field"
              class="code-field"
              type="text"
              spellcheck={false}
              autocomplete="off"
              aria-label={t("sync.unlockField")}
              value={code}
              onInput={(e) => setCode((e.target as HTMLInputElement).value)}
            />
            <button type="button" class="row-button" disabled={busy || code.trim() === ""} onClick={() => void restore()}>
              {t("sync.unlockButton")}
            </button>
          </div>
        ) : null}
        {state.kind === "ready" || damaged ? (
          <Row id="sync-forget" title={t("sync.forget")} description={t("sync.forgetHint")}>
            <ConfirmButton label={t("sync.forget")} question={t("sync.forgetConfirm")} yes={t("sync.forget")} disabled={busy} onConfirm={forget} />
          </Row>
        ) : null}
        <SyncNowRow keys={state.kind === "ready" ? state.keys : null} onSynced={() => getHistorySyncId().then(setSyncId, () => setSyncId(null))} />
        {syncId ? <Row id="sync-id" title={t("sync.syncId")} description={syncId} /> : null}
      </Rows>
    </div>
  );
}
