// The controls of the settings pages. Each one calls its command, shows the command's refusal in
// words beside itself, and reloads the settings after a change (not every command announces its
// change, and the page shows what the core stored, not what was typed).
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { reloadSettings } from "../../state/store";
import { putItem, refusalText, removeItem } from "./logic";

export interface Outcome {
  text: string;
  error: boolean;
}

// Runs a command for one control: its refusal (or an answer to show) becomes the control's message.
export function useCommand(template?: string) {
  const [message, setMessage] = useState<Outcome | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const run = async <T,>(call: () => Promise<T>, shown?: (answer: T) => string | undefined): Promise<T | undefined> => {
    setBusy(true);
    try {
      const answer = await call();
      const text = shown?.(answer);
      setMessage(text ? { text, error: false } : undefined);
      return answer;
    } catch (e) {
      setMessage({ text: refusalText(e, template), error: true });
      return undefined;
    } finally {
      setBusy(false);
      void reloadSettings();
    }
  };
  return { message, setMessage, busy, run };
}

interface RowProps {
  id: string;
  title: string;
  description?: string;
  // One line on how this computer differs (Linux) from what the setting promises elsewhere.
  note?: string;
}

function Described(props: RowProps & { message?: Outcome; children?: ComponentChildren }) {
  return (
    <Row
      id={props.id}
      title={props.title}
      description={props.note ? `${props.description ?? ""}${props.description ? " " : ""}${props.note}` : props.description}
      message={props.message?.text ?? ""}
      error={props.message?.error}
    >
      {props.children}
    </Row>
  );
}

export function SwitchRow(props: RowProps & { checked: boolean; disabled?: boolean; onChange: (value: boolean) => Promise<unknown> }) {
  const { message, busy, run } = useCommand();
  return (
    <Described {...props} message={message}>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        id={props.id}
        aria-labelledby={`${props.id}-title`}
        checked={props.checked}
        disabled={busy || props.disabled}
        onChange={(e) => {
          const value = (e.currentTarget as HTMLInputElement).checked;
          void run(() => props.onChange(value));
        }}
      />
    </Described>
  );
}

export function SelectRow<T extends string>(
  props: RowProps & {
    value: T;
    options: readonly (readonly [T, string])[];
    disabled?: boolean;
    onChange: (value: T) => Promise<unknown>;
    shown?: (answer: unknown) => string | undefined;
  },
) {
  const { message, busy, run } = useCommand();
  return (
    <Described {...props} message={message}>
      <select
        id={props.id}
        aria-labelledby={`${props.id}-title`}
        value={props.value}
        disabled={busy || props.disabled}
        onChange={(e) => {
          const value = (e.currentTarget as HTMLSelectElement).value as T;
          void run(() => props.onChange(value), props.shown);
        }}
      >
        {props.options.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </Described>
  );
}

// A text (or number) field with its Save button; Enter saves too. The field shows the stored
// value again whenever the stored value changes.
export function TextRow(
  props: RowProps & {
    value: string;
    type?: "text" | "number" | "password" | "url";
    placeholder?: string;
    saveLabel?: string;
    clearAfterSave?: boolean;
    onSave: (value: string) => Promise<unknown>;
    shown?: (answer: unknown) => string | undefined;
    // A question to ask before `value` is saved (a save that deletes something), or null.
    confirm?: (value: string) => { question: string; yes: string } | null;
  },
) {
  const { message, busy, run } = useCommand();
  const [text, setText] = useState(props.value);
  const [asking, setAsking] = useState<{ question: string; yes: string } | null>(null);
  useEffect(() => setText(props.value), [props.value]);
  const save = (value: string) =>
    void run(() => props.onSave(value), props.shown).then((answer) => {
      if (props.clearAfterSave) setText("");
      // A refused number goes back to the stored one: the field never shows what was not kept.
      else if (answer === undefined && props.type === "number") setText(props.value);
    });
  return (
    <Described {...props} message={message}>
      {asking ? (
        <div class="confirm" role="alertdialog" id={`${props.id}-confirm`} aria-label={asking.question}>
          <span class="confirm-question">{asking.question}</span>
          <button
            type="button"
            class="row-button"
            id={`${props.id}-keep`}
            onClick={() => {
              setAsking(null);
              setText(props.value);
            }}
          >
            {t("history.keep")}
          </button>
          <button
            type="button"
            class="row-button destructive"
            id={`${props.id}-yes`}
            onClick={() => {
              setAsking(null);
              save(text);
            }}
          >
            {asking.yes}
          </button>
        </div>
      ) : (
      <form
        class="field"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          const question = props.confirm?.(text) ?? null;
          if (question) setAsking(question);
          else save(text);
        }}
      >
        <input
          id={props.id}
          type={props.type ?? "text"}
          step={props.type === "number" ? "any" : undefined}
          aria-labelledby={`${props.id}-title`}
          value={text}
          placeholder={props.placeholder}
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button" id={`${props.id}-save`} disabled={busy} aria-label={`${props.saveLabel ?? t("settings.save")} ${props.title}`}>
          {props.saveLabel ?? t("settings.save")}
        </button>
      </form>
      )}
    </Described>
  );
}

export function ButtonRow(
  props: RowProps & { label: string; disabled?: boolean; onClick: () => Promise<unknown>; shown?: (answer: unknown) => string | undefined },
) {
  const { message, busy, run } = useCommand("settings.failed");
  return (
    <Described {...props} message={message}>
      <button
        type="button"
        class="row-button"
        id={props.id}
        disabled={busy || props.disabled}
        aria-label={`${props.label}: ${props.title}`}
        onClick={() => void run(props.onClick, props.shown)}
      >
        {props.label}
      </button>
    </Described>
  );
}

export interface Field<T> {
  key: keyof T & string;
  label: string;
  options?: readonly (readonly [string, string])[];
  // Offered to pick from beside the field (a free text stays possible).
  suggestions?: readonly string[];
  wide?: boolean;
}

// A list the user edits as a whole: its items with Edit and Remove, and a form that adds one (or
// saves the one being edited). Every change sends the whole list to `onSave`.
export function ListEditor<T extends Record<string, unknown>>(props: {
  id: string;
  title: string;
  description?: string;
  items: readonly T[];
  fields: Field<T>[];
  blank: T;
  label: (item: T) => string;
  // Why an item cannot be added, or null.
  check?: (item: T) => string | null;
  onSave: (items: T[]) => Promise<unknown>;
}) {
  const { message, setMessage, busy, run } = useCommand();
  const [draft, setDraft] = useState<T>(props.blank);
  const [editing, setEditing] = useState(-1);
  const save = (items: T[], after?: () => void) =>
    void run(() => props.onSave(items)).then((answer) => {
      if (answer !== undefined) after?.();
    });
  return (
    <div class="list-editor" id={props.id} role="group" aria-labelledby={`${props.id}-title`}>
      <Row id={`${props.id}-head`} title={props.title} description={props.description} message={message?.text ?? ""} error={message?.error}>
        <span id={`${props.id}-title`} class="visually-hidden">
          {props.title}
        </span>
      </Row>
      <ul class="list-items" aria-label={props.title}>
        {props.items.length === 0 ? <li class="list-empty note">{t("settings.list.empty")}</li> : null}
        {props.items.map((item, index) => (
          <li key={index} class="list-item" data-index={index}>
            <span class="list-label">{props.label(item)}</span>
            <button
              type="button"
              class="row-button"
              aria-label={`${t("settings.list.edit")} ${props.label(item)}`}
              onClick={() => {
                setDraft({ ...item });
                setEditing(index);
              }}
            >
              {t("settings.list.edit")}
            </button>
            <button
              type="button"
              class="row-button"
              disabled={busy}
              aria-label={`${t("settings.list.remove")} ${props.label(item)}`}
              onClick={() => save(removeItem(props.items, index), () => setEditing(-1))}
            >
              {t("settings.list.remove")}
            </button>
          </li>
        ))}
      </ul>
      <form
        class="list-form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          const problem = props.check?.(draft) ?? null;
          if (problem) {
            setMessage({ text: problem, error: true });
            return;
          }
          save(putItem(props.items, editing, draft), () => {
            setDraft(props.blank);
            setEditing(-1);
          });
        }}
      >
        {props.fields.map((f) => {
          const fieldId = `${props.id}-${f.key}`;
          const value = String(draft[f.key] ?? "");
          return (
            <label key={f.key} class={f.wide ? "list-field wide" : "list-field"} for={fieldId}>
              <span>{f.label}</span>
              {f.options ? (
                <select id={fieldId} value={value} onChange={(e) => setDraft({ ...draft, [f.key]: (e.currentTarget as HTMLSelectElement).value })}>
                  {f.options.map(([v, l]) => (
                    <option key={v} value={v}>
                      {l}
                    </option>
                  ))}
                </select>
              ) : (
                <>
                  <input
                    id={fieldId}
                    type="text"
                    value={value}
                    autocomplete="off"
                    spellcheck={false}
                    onInput={(e) => setDraft({ ...draft, [f.key]: (e.currentTarget as HTMLInputElement).value })}
                  />
                  {f.suggestions && f.suggestions.length > 0 ? (
                    <select
                      id={`${fieldId}-pick`}
                      aria-label={`${f.label}: ${t("settings.list.pick")}`}
                      value=""
                      onChange={(e) => {
                        const picked = (e.currentTarget as HTMLSelectElement).value;
                        if (picked !== "") setDraft({ ...draft, [f.key]: picked });
                      }}
                    >
                      <option value="">{t("settings.list.pick")}</option>
                      {f.suggestions.map((name) => (
                        <option key={name} value={name}>
                          {name}
                        </option>
                      ))}
                    </select>
                  ) : null}
                </>
              )}
            </label>
          );
        })}
        <button type="submit" class="row-button suggested" id={`${props.id}-add`} disabled={busy}>
          {editing >= 0 ? t("settings.list.saveItem") : t("settings.list.add")}
        </button>
        {editing >= 0 ? (
          <button
            type="button"
            class="row-button"
            onClick={() => {
              setDraft(props.blank);
              setEditing(-1);
            }}
          >
            {t("settings.list.cancelEdit")}
          </button>
        ) : null}
      </form>
    </div>
  );
}

export function Section(props: { title: string; children?: ComponentChildren; id?: string }) {
  return (
    <>
      <h2 id={props.id}>{props.title}</h2>
      <div class="rows" role="group" aria-label={props.title}>
        {props.children}
      </div>
    </>
  );
}
