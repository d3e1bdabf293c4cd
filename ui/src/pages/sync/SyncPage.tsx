// Encrypted history sync: the keys on this computer (create, restore from the recovery code,
// forget), the recovery code saved through the save dialog, and the state the key store answers.
import { useEffect, useState } from "preact/hooks";
import { e2eForgetKeys, e2eLoadKeys, e2eStoreKeys, getHistorySyncId, saveRecoveryCodeFile, type E2eKeys } from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { ConfirmButton, NoteLine, refusal, type Note } from "../history/shared";
import { keysFromCode, newKeys, recoveryCode, recoveryFileText } from "./keys";

type KeyState = { kind: "loading" } | { kind: "none" } | { kind: "ready"; keys: E2eKeys } | { kind: "refused"; message: string };

const DAMAGED = "The saved encryption key is damaged.";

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
        <Row id="sync-id" title={t("sync.syncId")} description={syncId ?? t("sync.syncIdNone")} />
      </Rows>
    </div>
  );
}
