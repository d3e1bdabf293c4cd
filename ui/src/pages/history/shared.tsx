// Pieces the history, import and sync pages share: a refusal in words, a confirmation, copying.
import { useState } from "preact/hooks";
import { has, t } from "../../i18n";
import { errorSentence } from "../models/logic";
import { fileProblemKey } from "./logic";

// A refusal of the core as a sentence: a short code with a sentence under `prefix` reads as that
// sentence, any other text as itself with a full stop.
export function refusal(e: unknown, prefix: string): string {
  const text = typeof e === "string" ? e.trim() : e instanceof Error ? e.message.trim() : "";
  if (/^[a-z_]+$/.test(text) && has(`${prefix}.${text}`)) return t(`${prefix}.${text}`);
  const file = fileProblemKey(text);
  if (file) return t(file);
  return errorSentence(e, t("message.fallback"));
}

export interface Note {
  text: string;
  error: boolean;
}

// The message line beside a control.
export function NoteLine(props: { note: Note | null; id?: string }) {
  return (
    <div id={props.id} class={props.note?.error ? "row-message error" : "row-message"} role="status" aria-live="polite">
      {props.note?.text ?? ""}
    </div>
  );
}

// A button that asks once more before it acts: the question and two buttons replace it.
export function ConfirmButton(props: {
  label: string;
  question: string;
  yes: string;
  onConfirm: () => void | Promise<void>;
  disabled?: boolean;
  ariaLabel?: string;
}) {
  const [asking, setAsking] = useState(false);
  if (!asking)
    return (
      <button type="button" class="row-button" disabled={props.disabled} aria-label={props.ariaLabel} onClick={() => setAsking(true)}>
        {props.label}
      </button>
    );
  return (
    <div class="confirm" role="alertdialog" aria-label={props.question}>
      <span class="confirm-question">{props.question}</span>
      <button type="button" class="row-button" onClick={() => setAsking(false)}>
        {t("history.keep")}
      </button>
      <button
        type="button"
        class="row-button destructive"
        onClick={() => {
          setAsking(false);
          void props.onConfirm();
        }}
      >
        {props.yes}
      </button>
    </div>
  );
}

// Puts `text` on the clipboard; false when the view refused both ways.
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // falls through to the selection copy
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand("copy");
  } catch {
    done = false;
  }
  area.remove();
  return done;
}
