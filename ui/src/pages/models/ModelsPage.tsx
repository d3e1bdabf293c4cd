// The Models page: every speech model with its state and actions, a model the user already has,
// and the on-device language pack and voice.
import { t } from "../../i18n";
import { loadErrors } from "../../state/store";
import { ModelLoadRow } from "./ModelLoad";
import { AddModelRows, ModelList } from "./ModelList";
import { OnDevicePacks } from "./OnDevicePacks";
import { SmartCommandsModelRow } from "./SmartCommandsModel";

export function ModelsPage() {
  const error = loadErrors.value.models;
  return (
    <section class="page" aria-labelledby="models-title">
      <h1 id="models-title">{t("models.title")}</h1>
      {error ? (
        <p class="row-message error" role="alert">
          {error}
        </p>
      ) : null}
      <h2>{t("models.speech")}</h2>
      <ModelList deletable={true} />
      <AddModelRows />
      <ModelLoadRow />
      <h2>{t("models.onDevice")}</h2>
      <OnDevicePacks />
      <SmartCommandsModelRow />
    </section>
  );
}
