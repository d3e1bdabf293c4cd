// The smart commands model's row: its size and state, and Download, Load and Delete as the state
// allows. What the core answers (a refusal included) is shown beside the row in its words.
import { useEffect, useState } from "preact/hooks";
import {
  deleteSmartCommandsModel,
  downloadSmartCommandsModel,
  getSmartCommandsModelInfo,
  loadSmartCommandsModel,
  type SmartCommandsModelInfo,
} from "../../bindings";
import { Row, Rows } from "../../components/Row";
import { t } from "../../i18n";
import { formatSizeMb } from "../../state/format";
import { errorSentence } from "./logic";

export function smartCommandsState(info: SmartCommandsModelInfo): string {
  const size = formatSizeMb(info.size_mb);
  if (info.is_downloading) return t("smartModel.downloading", { size });
  if (info.is_loaded) return t("smartModel.loaded", { size });
  if (info.is_downloaded) return t("smartModel.downloaded", { size });
  return t("smartModel.notDownloaded", { size });
}

export function SmartCommandsModelRow() {
  const [info, setInfo] = useState<SmartCommandsModelInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const refresh = () =>
    getSmartCommandsModelInfo().then(setInfo, (e) => setMessage({ text: errorSentence(e, t("message.fallback")), error: true }));
  useEffect(() => {
    void refresh();
  }, []);

  const act = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setMessage(null);
    try {
      await what();
      setMessage({ text: done, error: false });
    } catch (e) {
      setMessage({ text: errorSentence(e, t("message.fallback")), error: true });
    } finally {
      setBusy(false);
      void refresh();
    }
  };

  const title = t("smartModel.title");
  const running = busy || info?.is_downloading === true;
  const description = `${t("smartModel.hint")} ${info ? smartCommandsState(info) : ""}`.trim();
  return (
    <Rows label={title}>
    <Row id="smart-commands-model" title={title} description={description} message={message?.text ?? ""} error={message?.error}>
      {running ? (
        <span class="row-message" role="status">
          {t("smartModel.working")}
        </span>
      ) : null}
      {info && !info.is_downloaded ? (
        <button type="button" class="row-button" id="smart-commands-download" disabled={running} aria-label={`${t("smartModel.download")} ${title}`}
          onClick={() => void act(downloadSmartCommandsModel, t("smartModel.downloadedNow"))}>
          {t("smartModel.download")}
        </button>
      ) : null}
      {info?.is_downloaded && !info.is_loaded ? (
        <button type="button" class="row-button" id="smart-commands-load" disabled={running} aria-label={`${t("smartModel.load")} ${title}`}
          onClick={() => void act(loadSmartCommandsModel, t("smartModel.loadedNow"))}>
          {t("smartModel.load")}
        </button>
      ) : null}
      {info?.is_downloaded ? (
        <button type="button" class="row-button" id="smart-commands-delete" disabled={running} aria-label={`${t("smartModel.delete")} ${title}`}
          onClick={() => void act(deleteSmartCommandsModel, t("smartModel.deleted"))}>
          {t("smartModel.delete")}
        </button>
      ) : null}
    </Row>
    </Rows>
  );
}
