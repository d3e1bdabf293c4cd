// The transform result view of the overlay: what the core sent after a rewrite, the view it is
// laid out as, and what changed between the selected text and the pasted one, word by word. Pure,
// so it is tested without a panel; the overlay draws it and sends the commands.

export interface TransformResult {
  transform: string;
  name: string | null;
  before: string;
  after: string;
}

// "button": the pill with "See what changed" above it; "panel": the before and after text.
export type TransformView = "button" | "panel";

export interface TransformState {
  result: TransformResult | null;
  view: TransformView;
  busy: boolean;
  error: string | null;
  rated: boolean | null;
  copied: boolean;
}

export const noTransform: TransformState = { result: null, view: "button", busy: false, error: null, rated: null, copied: false };

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The result as the core sends it; anything that is not one gives null (nothing is shown).
export function readResult(payload: unknown): TransformResult | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.before !== "string" || typeof p.after !== "string") return null;
  return { transform: text(p.transform), name: typeof p.name === "string" ? p.name : null, before: p.before, after: p.after };
}

// A new result replaces the one shown and opens as the button.
export function resultArrived(_state: TransformState, result: TransformResult): TransformState {
  return { ...noTransform, result };
}

// The overlay shows another state (a new dictation, an error) or hides: the view goes.
export function overlayMoved(state: TransformState, overlayState: string | null): TransformState {
  if (state.result && overlayState === "transformed") return state;
  return noTransform;
}

export function opened(state: TransformState): TransformState {
  return state.result ? { ...state, view: "panel", busy: false, error: null } : state;
}

export function working(state: TransformState): TransformState {
  return { ...state, busy: true, error: null };
}

export function failedWith(state: TransformState, error: string): TransformState {
  return { ...state, busy: false, error };
}

export function copiedIt(state: TransformState): TransformState {
  return { ...state, busy: false, copied: true, error: null };
}

export function ratedIt(state: TransformState, helpful: boolean): TransformState {
  return { ...state, busy: false, rated: helpful, error: null };
}

// The name the view gives the rewrite: the user's own transform by its name, else the built-in one's key.
export function transformLabelKey(result: TransformResult): { key: string; name?: string } {
  if (result.name) return { key: "overlay.transform.custom", name: result.name };
  if (result.transform === "prompt_engineer") return { key: "overlay.transform.promptEngineer" };
  return { key: "overlay.transform.polish" };
}

export type DiffPart = { kind: "same" | "removed" | "added"; text: string };

// Words and the white space after each, so joining the parts gives the text back.
function words(s: string): string[] {
  return s.match(/\s*\S+\s*|\s+/g) ?? [];
}

// Longer texts than this are shown without a word comparison (the table below is words × words).
const kMaxDiffWords = 1500;

// What changed from `before` to `after`: kept words, removed words and added words in reading
// order, neighbours of one kind merged. Joining "same" and "removed" gives `before`; "same" and
// "added" gives `after`. Words are compared without the white space around them.
export function wordDiff(before: string, after: string): DiffPart[] {
  const a = words(before);
  const b = words(after);
  const parts: DiffPart[] = [];
  const push = (kind: DiffPart["kind"], t: string) => {
    if (t === "") return;
    const last = parts[parts.length - 1];
    if (last && last.kind === kind) last.text += t;
    else parts.push({ kind, text: t });
  };
  if (a.length > kMaxDiffWords || b.length > kMaxDiffWords) {
    push("removed", before);
    push("added", after);
    return parts;
  }
  const key = (w: string) => w.trim();
  // lcs[i][j]: the longest common run of a[i..] and b[j..].
  const lcs: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i -= 1) {
    for (let j = b.length - 1; j >= 0; j -= 1) {
      lcs[i][j] = key(a[i]) === key(b[j]) ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (key(a[i]) === key(b[j])) {
      // The same word: shown as the new text has it (its spacing may differ).
      if (a[i] === b[j]) push("same", b[j]);
      else {
        push("removed", a[i]);
        push("added", b[j]);
      }
      i += 1;
      j += 1;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
      push("removed", a[i]);
      i += 1;
    } else {
      push("added", b[j]);
      j += 1;
    }
  }
  while (i < a.length) push("removed", a[i++]);
  while (j < b.length) push("added", b[j++]);
  return parts;
}
