// The Models page: every speech model with its state and action, and a model the user already has.
import { t } from "../../i18n";
import { loadErrors } from "../../state/store";
import { AddModelRows, ModelList } from "./ModelList";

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
      <ModelList />
      <AddModelRows />
    </section>
  );
}
