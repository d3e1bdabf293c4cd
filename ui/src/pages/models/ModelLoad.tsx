// Whether the speech model is in memory now, and "Unload now" to free that memory at once (it
// loads again at the next dictation). Read again whenever the core announces a model change.
import { useEffect, useState } from "preact/hooks";
import { getModelLoadStatus, unloadModelManually, type ModelLoadStatus } from "../../bindings";
import { Row, Rows } from "../../components/Row";
import { t } from "../../i18n";
import { listen } from "../../ipc";
import { models } from "../../state/store";
import { refusalText } from "../settings/logic";

export function loadStateText(status: ModelLoadStatus, nameOf: (id: string) => string | undefined): string {
  if (!status.is_loaded) return t("models.load.notLoaded");
  const id = status.current_model ?? "";
  return id === "" ? t("models.load.loadedUnnamed") : t("models.load.loaded", { name: nameOf(id) ?? id });
}

export function ModelLoadRow() {
  const [status, setStatus] = useState<ModelLoadStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const read = () =>
    getModelLoadStatus().then(
      (s) => {
        setStatus(s);
        setError(null);
      },
      (e) => setError(refusalText(e)),
    );
  useEffect(() => {
    void read();
    return listen("model-state-changed", () => void read());
  }, []);
  const unload = async () => {
    setBusy(true);
    try {
      await unloadModelManually();
    } catch (e) {
      setError(refusalText(e));
    } finally {
      setBusy(false);
      void read();
    }
  };
  const nameOf = (id: string) => models.value.find((m) => m.id === id)?.name;
  return (
    <Rows label={t("models.load")} id="model-load">
      <Row id="model-load" title={t("models.load")} description={t("models.load.desc")} message={error ?? (status ? loadStateText(status, nameOf) : "")} error={error !== null}>
        <button type="button" class="row-button" id="model-unload" disabled={busy || !status?.is_loaded} onClick={() => void unload()}>
          {t("models.load.unload")}
        </button>
      </Row>
    </Rows>
  );
}
