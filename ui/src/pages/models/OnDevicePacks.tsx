// The on-device language pack and the on-device voice: their state, install with its progress,
// and removal. A refusal (no download address or checksum configured, a computer that can't run
// the pack, another download running) is shown in the core's words beside the control.
import { useEffect, useState } from "preact/hooks";
import { gemmaCancelInstall, gemmaInstall, gemmaRemove, gemmaStatus, kokoroCancelInstall, kokoroInstall, kokoroRemove, kokoroStatus } from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { packProgress } from "../../state/store";
import { formatBytes, formatSizeMb } from "../../state/format";
import { errorSentence } from "./logic";

interface PackState {
  installed: boolean;
  sizeMb: number;
  downloading: boolean;
  blocked: string;
}

interface PackProps {
  id: "gemma" | "kokoro";
  title: string;
  hint: string;
  status: () => Promise<PackState>;
  install: () => Promise<unknown>;
  remove: () => Promise<unknown>;
  cancel: () => Promise<unknown>;
}

// What the core answers an install that was cancelled.
const kCancelled = "the download was cancelled";

export function packProgressText(p: { downloaded: number; total: number }): string {
  const progress = p.total > 0 ? Math.floor((100 * Math.min(p.downloaded, p.total)) / p.total) : 0;
  return t("pack.downloading", { progress, done: formatBytes(p.downloaded), total: p.total > 0 ? formatBytes(p.total) : "…" });
}

function Pack(props: PackProps) {
  const [state, setState] = useState<PackState | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const refresh = () => props.status().then(setState, (e) => setMessage({ text: errorSentence(e, t("message.fallback")), error: true }));
  useEffect(() => {
    void refresh();
  }, []);

  const act = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setMessage(null);
    packProgress.value = { ...packProgress.value, [props.id]: { downloaded: 0, total: 0 } };
    try {
      await what();
      setMessage({ text: done, error: false });
    } catch (e) {
      const said = typeof e === "string" ? e : e instanceof Error ? e.message : "";
      const cancelled = said.trim() === kCancelled;
      setMessage(cancelled ? { text: t("pack.cancelled"), error: false } : { text: errorSentence(e, t("message.fallback")), error: true });
    } finally {
      const next = { ...packProgress.value };
      delete next[props.id];
      packProgress.value = next;
      setBusy(false);
      void refresh();
    }
  };

  const progress = packProgress.value[props.id];
  const running = busy || state?.downloading === true;
  const description = state
    ? state.installed
      ? t("pack.installed", { size: formatSizeMb(state.sizeMb) })
      : state.blocked !== ""
        ? state.blocked
        : t("pack.notInstalled", { size: formatSizeMb(state.sizeMb) })
    : "";
  return (
    <Row id={`pack-${props.id}`} title={props.title} description={`${props.hint} ${description}`} message={message?.text ?? ""} error={message?.error}>
      {running && progress ? (
        <progress max={100} value={progress.total > 0 ? (100 * progress.downloaded) / progress.total : 0} aria-label={`${props.title}: ${packProgressText(progress)}`} />
      ) : null}
      {running ? (
        <span class="row-message" role="status">
          {progress && progress.total > 0 ? packProgressText(progress) : t("pack.installing")}
        </span>
      ) : null}
      {running ? (
        <button type="button" class="row-button" aria-label={`${t("pack.cancel")} ${props.title}`} onClick={() => void props.cancel()}>
          {t("pack.cancel")}
        </button>
      ) : null}
      {state?.installed ? (
        <button type="button" class="row-button" disabled={running} aria-label={`${t("pack.remove")} ${props.title}`} onClick={() => void act(props.remove, t("pack.removed"))}>
          {t("pack.remove")}
        </button>
      ) : (
        <button
          type="button"
          class="row-button"
          disabled={running || (state?.blocked ?? "") !== ""}
          aria-label={`${t("pack.install")} ${props.title}`}
          onClick={() => void act(props.install, t("pack.installedNow"))}
        >
          {t("pack.install")}
        </button>
      )}
    </Row>
  );
}

export function OnDevicePacks() {
  return (
    <Rows label={t("models.onDevice")} id="on-device-packs">
      <Pack
        id="gemma"
        title={t("pack.gemma")}
        hint={t("pack.gemmaHint")}
        status={async () => {
          const s = await gemmaStatus();
          return { installed: s.installed, sizeMb: s.installed ? s.disk_size_mb : s.download_size_mb, downloading: s.downloading, blocked: s.blocked_reason };
        }}
        install={gemmaInstall}
        remove={gemmaRemove}
        cancel={gemmaCancelInstall}
      />
      <Pack
        id="kokoro"
        title={t("pack.voice")}
        hint={t("pack.voiceHint")}
        status={async () => {
          const [installed, sizeMb] = await kokoroStatus();
          return { installed, sizeMb, downloading: false, blocked: "" };
        }}
        install={kokoroInstall}
        remove={kokoroRemove}
        cancel={kokoroCancelInstall}
      />
    </Rows>
  );
}
