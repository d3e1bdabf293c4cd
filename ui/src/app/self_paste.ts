// A dictation made while this window is in front is not typed into it with synthetic keys: the
// core hands the text over ("orvalo-self-paste") and the page puts it where the caret is, in the
// focused text field, then presses the submit keys when the user asked for them.
import { listen } from "../ipc";

export interface SelfPaste {
  text: string;
  autoSubmit: boolean;
  submitKey: "enter" | "ctrl_enter" | "cmd_enter";
}

// The core's payload, or null when it is not one.
export function readSelfPaste(payload: unknown): SelfPaste | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { text?: unknown; autoSubmit?: unknown; autoSubmitKey?: unknown };
  if (typeof p.text !== "string") return null;
  const key = p.autoSubmitKey === "ctrl_enter" || p.autoSubmitKey === "cmd_enter" ? p.autoSubmitKey : "enter";
  return { text: p.text, autoSubmit: p.autoSubmit === true, submitKey: key };
}

// The Enter key press that submits, as the page's own key handlers see it.
export function submitKeyEvent(key: SelfPaste["submitKey"]): KeyboardEventInit {
  return { key: "Enter", code: "Enter", ctrlKey: key === "ctrl_enter", metaKey: key === "cmd_enter", bubbles: true, cancelable: true };
}

type TextControl = HTMLInputElement | HTMLTextAreaElement;
const TEXT_INPUTS = new Set(["text", "search", "url", "email", "tel", "password", ""]);

function textControl(el: Element | null): TextControl | null {
  if (el instanceof HTMLTextAreaElement) return el.readOnly || el.disabled ? null : el;
  if (el instanceof HTMLInputElement && TEXT_INPUTS.has(el.type)) return el.readOnly || el.disabled ? null : el;
  return null;
}

// Puts `text` at the caret of the focused field (replacing its selection), as typing would: the
// field's input event fires and the edit can be undone. Returns false when no field has the focus.
export function insertAtCaret(doc: Document, text: string): boolean {
  const active = doc.activeElement;
  const control = textControl(active);
  const editable = active instanceof HTMLElement && active.isContentEditable ? active : null;
  if (!control && !editable) return false;
  if (doc.execCommand("insertText", false, text)) return true;
  if (!control) return false;
  const start = control.selectionStart ?? control.value.length;
  const end = control.selectionEnd ?? start;
  control.setRangeText(text, start, end, "end");
  control.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  return true;
}

function submit(doc: Document, key: SelfPaste["submitKey"]) {
  const target = doc.activeElement ?? doc.body;
  const press = new KeyboardEvent("keydown", submitKeyEvent(key));
  const handled = !target.dispatchEvent(press);
  target.dispatchEvent(new KeyboardEvent("keyup", submitKeyEvent(key)));
  // A one-line field in a form submits the form on Enter, as a real key press would.
  if (!handled && key === "enter" && target instanceof HTMLInputElement && target.form) target.form.requestSubmit();
}

export function listenForSelfPaste() {
  listen<unknown>("orvalo-self-paste", (e) => {
    const paste = readSelfPaste(e.payload);
    if (!paste) return;
    if (!insertAtCaret(document, paste.text)) {
      console.info("[ui] self-paste: no text field has the focus; the dictation is in the history");
      return;
    }
    console.info(`[ui] self-paste: ${paste.text.length} characters inserted`);
    if (paste.autoSubmit) submit(document, paste.submitKey);
  });
}
