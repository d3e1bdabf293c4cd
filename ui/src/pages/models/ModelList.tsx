// The speech models as rows: name, what it is, size, scores and languages, and one action:
// download (with progress and cancel), use, or nothing for the one in use.
import { cancelDownload, deleteModel, downloadModel, installModelFromPath, setActiveModel, type ModelInfo } from "../../bindings";
import { invoke } from "../../ipc";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { currentModel, downloads, models, reloadModels } from "../../state/store";
import { endDownload, startDownload } from "../../state/events";
import { formatBytes, formatSizeMb } from "../../state/format";
import { catalogueOrder, errorSentence, languagesText, progressText, score } from "./logic";
import { useState } from "preact/hooks";
import { ConfirmButton } from "../history/shared";
import { signal } from "@preact/signals";

// The models whose download call has not returned yet. A cancelled download winds down in the core
// until its transfer notices (within a second), and the core refuses a new download of the same
// model until then: the row offers to try again only once the call has returned.
const calling = signal<ReadonlySet<string>>(new Set());

function setCalling(id: string, on: boolean) {
  const next = new Set(calling.value);
  if (on) next.add(id);
  else next.delete(id);
  calling.value = next;
}

export async function download(model: ModelInfo, useWhenDone: boolean) {
  if (calling.value.has(model.id)) return;
  setCalling(model.id, true);
  downloads.value = startDownload(downloads.value, model.id);
  console.info(`[ui] download_model ${model.id}`);
  try {
    await downloadModel(model.id);
    const cancelled = downloads.value[model.id]?.phase === "cancelled";
    downloads.value = endDownload(downloads.value, model.id);
    await reloadModels();
    const arrived = models.value.find((m) => m.id === model.id)?.is_downloaded === true;
    // The first model on this computer is used at once, as one added from disk is.
    const noneInUse = !models.value.some((m) => m.id === currentModel.value && m.is_downloaded);
    if (!cancelled && arrived && (useWhenDone || noneInUse)) {
      await setActiveModel(model.id);
      await reloadModels();
    }
  } catch (e) {
    downloads.value = endDownload(downloads.value, model.id, errorSentence(e, t("message.fallback")));
  } finally {
    setCalling(model.id, false);
  }
}

export async function cancel(model: ModelInfo) {
  const d = downloads.value[model.id];
  if (d) downloads.value = { ...downloads.value, [model.id]: { ...d, phase: "cancelled" } };
  try {
    await cancelDownload(model.id);
  } catch (e) {
    console.warn(`[ui] cancel_download failed: ${errorSentence(e)}`);
  }
}

function ModelRow(props: { model: ModelInfo; useWhenDone: boolean; deletable?: boolean }) {
  const m = props.model;
  const d = downloads.value[m.id];
  const active = m.is_downloaded && m.id === currentModel.value;
  const running = d && (d.phase === "downloading" || d.phase === "extracting");
  // A model on this computer says so where one to download gives its size.
  const facts = [
    m.is_downloaded ? t("models.onComputer") : formatSizeMb(m.size_mb),
    t("models.speed", { score: score(m.speed_score) }),
    t("models.accuracy", { score: score(m.accuracy_score) }),
    languagesText(m.supported_languages),
  ].filter((s) => s !== "");
  const [error, setError] = useState<string | null>(null);
  const use = async () => {
    setError(null);
    try {
      await setActiveModel(m.id);
      await reloadModels();
    } catch (e) {
      setError(errorSentence(e, t("message.fallback")));
    }
  };
  const remove = async () => {
    setError(null);
    try {
      await deleteModel(m.id);
      await reloadModels();
    } catch (e) {
      setError(errorSentence(e, t("message.fallback")));
    }
  };
  return (
    <div class="row model-row" data-model-id={m.id} role="listitem" aria-label={m.name}>
      <div class="row-text">
        <div class="row-title">
          {m.name}
          {m.is_recommended ? <span class="tag accent">{t("models.recommended")}</span> : null}
          {m.is_custom ? <span class="tag">{t("models.custom")}</span> : null}
        </div>
        <div class="row-subtitle">{m.description}</div>
        <div class="row-facts">{facts.join(" · ")}</div>
        {d ? (
          <div class="download" aria-live="polite">
            {running ? (
              <progress
                max={100}
                value={d.phase === "extracting" ? 100 : d.percentage}
                aria-label={`${m.name}: ${progressText(d)}`}
              />
            ) : null}
            <div class={d.phase === "failed" ? "row-message error" : "row-message"} role="status">
              {progressText(d)}
            </div>
          </div>
        ) : null}
        {!d && !m.is_downloaded && m.partial_size > 0 ? (
          <div class="row-message" role="status">
            {t("models.partial", { done: formatBytes(m.partial_size) })}
          </div>
        ) : null}
        {error ? (
          <div class="row-message error" role="status">
            {error}
          </div>
        ) : null}
      </div>
      {m.is_downloaded && props.deletable ? (
        <ConfirmButton
          label={t("models.delete")}
          ariaLabel={`${t("models.delete")} ${m.name}`}
          question={t(active ? "models.deleteConfirmInUse" : "models.deleteConfirm", { name: m.name })}
          yes={t("models.delete")}
          onConfirm={() => void remove()}
        />
      ) : null}
      {active ? (
        <span class="tag">{t("models.active")}</span>
      ) : m.is_downloaded ? (
        <button type="button" class="row-button" aria-label={`${t("models.use")} ${m.name}`} onClick={() => void use()}>
          {t("models.use")}
        </button>
      ) : running && d.phase === "downloading" ? (
        <button type="button" class="row-button" aria-label={`${t("models.cancel")} ${m.name}`} onClick={() => void cancel(m)}>
          {t("models.cancel")}
        </button>
      ) : running ? null : (
        <button
          type="button"
          class="row-button suggested"
          aria-label={`${d ? t("models.retry") : t("models.download")} ${m.name}`}
          disabled={calling.value.has(m.id)}
          onClick={() => void download(m, props.useWhenDone)}
        >
          {d ? t("models.retry") : t("models.download")}
        </button>
      )}
    </div>
  );
}

export function ModelList(props: { useWhenDone?: boolean; deletable?: boolean }) {
  const list = catalogueOrder(models.value);
  return (
    <div class="rows" role="list" aria-label={t("models.title")} id="model-list">
      {list.map((m) => (
        <ModelRow key={m.id} model={m} useWhenDone={props.useWhenDone ?? false} deletable={props.deletable} />
      ))}
    </div>
  );
}

function AddFromDisk(props: { id: string; directory: boolean }) {
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const title = props.directory ? t("models.addFolder") : t("models.addFile");
  const add = async () => {
    setMessage(null);
    let path: string | null;
    try {
      path = await invoke<string | null>("plugin:dialog|open", {
        options: {
          title,
          directory: props.directory,
          multiple: false,
          filters: props.directory ? [] : [{ name: "whisper.cpp models", extensions: ["bin"] }],
        },
      });
    } catch (e) {
      setMessage({ text: errorSentence(e), error: true });
      return;
    }
    if (!path) return; // the user cancelled
    setBusy(true);
    setMessage({ text: t("models.copying"), error: false });
    try {
      const model = await installModelFromPath(path);
      setMessage({ text: t("models.added", { name: model.name }), error: false });
      await reloadModels();
      if (!currentModel.value || !models.value.some((m) => m.id === currentModel.value && m.is_downloaded)) {
        await setActiveModel(model.id).catch(() => undefined);
        await reloadModels();
      }
    } catch (e) {
      setMessage({ text: errorSentence(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row
      id={props.id}
      title={title}
      description={props.directory ? t("models.addFolderHint") : t("models.addFileHint")}
      message={message?.text ?? ""}
      error={message?.error}
    >
      <button
        type="button"
        class="row-button"
        id={props.id}
        disabled={busy}
        aria-describedby={`${props.id}-title`}
        onClick={() => void add()}
      >
        {props.directory ? t("models.chooseFolder") : t("models.chooseFile")}
      </button>
    </Row>
  );
}

export function AddModelRows() {
  return (
    <Rows label={t("firstRun.model.have")}>
      <AddFromDisk id="add-model-file" directory={false} />
      <AddFromDisk id="add-model-folder" directory={true} />
    </Rows>
  );
}
