// The polish model chosen from the list its provider (or the user's own model app) offers; the
// text field beside it stays for a model the list does not name.
import { useState } from "preact/hooks";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { useCommand } from "./controls";
import { pickerOptions } from "./model_picker_logic";

export function ModelPickerRow(props: {
  id: string;
  title: string;
  description: string;
  current: string;
  // The list, fetched when the person asks (it may cost a request to the provider).
  load: () => Promise<string[]>;
  save: (model: string) => Promise<unknown>;
}) {
  const fetch = useCommand();
  const choose = useCommand();
  const [list, setList] = useState<string[] | null>(null);
  const message = choose.message ?? fetch.message ?? (list !== null && list.length === 0 ? { text: t("settings.models.none"), error: false } : undefined);
  return (
    <Row id={props.id} title={props.title} description={props.description} message={message?.text ?? ""} error={message?.error}>
      <div class="row-actions">
        {list !== null && list.length > 0 ? (
          <select
            id={`${props.id}-list`}
            aria-labelledby={`${props.id}-title`}
            value={props.current}
            disabled={choose.busy}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value;
              if (v === "") return;
              fetch.setMessage(undefined);
              void choose.run(() => props.save(v), () => t("settings.models.chosen", { model: v }));
            }}
          >
            {pickerOptions(list, props.current).map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        ) : null}
        <button
          type="button"
          class="row-button"
          id={`${props.id}-load`}
          disabled={fetch.busy}
          onClick={() => {
            choose.setMessage(undefined);
            void fetch.run(() => props.load()).then((v) => v !== undefined && setList(v));
          }}
        >
          {list === null ? t("settings.models.load") : t("settings.models.reload")}
        </button>
      </div>
    </Row>
  );
}
