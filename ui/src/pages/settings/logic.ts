// What the settings pages decide without a page: the value an enumerated setting shows, the
// sentence for a command's refusal, and whether a new shortcut clashes with another binding or
// with a chord the desktop keeps for itself.
import { t } from "../../i18n";
import { localeName } from "../read-aloud/logic";
import type { AppSettings, ShortcutBinding, SwitchReadiness } from "../../bindings";

// The value to show for an enumerated setting: the stored one when it is a variant, else the
// setting's default (what the core uses for anything else it finds in the file).
export function enumValue<T extends string>(stored: unknown, variants: readonly T[], fallback: T): T {
  return typeof stored === "string" && (variants as readonly string[]).includes(stored) ? (stored as T) : fallback;
}

// Short codes some commands answer instead of a sentence.
const CODES: Record<string, string> = {
  not_local: "settings.refusal.notLocal",
  invalid: "settings.refusal.invalidAddress",
  unreachable: "settings.refusal.unreachable",
  timeout: "settings.refusal.timeout",
  model_missing: "settings.refusal.modelMissing",
  no_model: "settings.refusal.noModel",
  bad_reply: "settings.refusal.badReply",
  rejected: "settings.refusal.rejected",
};

// A command's refusal as the sentence shown beside its control: a code's own sentence, else the
// command's text in `template` (a refused change, or an action that failed).
export function refusalText(e: unknown, template = "settings.refusal"): string {
  let text: string;
  if (typeof e === "string") text = e;
  else if (e instanceof Error) text = e.message;
  else if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") text = (e as { message: string }).message;
  else text = JSON.stringify(e);
  text = text.trim();
  if (text in CODES) return t(CODES[text]);
  if (text === "") return t("message.fallback");
  return t(template, { reason: text });
}

// What stands in the way of opening another account, in words: blockers stop it, warnings stop it
// unless the person goes on anyway. The command answers the same names ("recording", "busy",
// "warn:processing") when it refuses.
const READINESS: Record<string, string> = {
  recording: "settings.accounts.readiness.recording",
  busy: "settings.accounts.readiness.busy",
  processing: "settings.accounts.readiness.processing",
};

export function readinessSentences(names: readonly string[]): string[] {
  return names.map((n) => (n in READINESS ? t(READINESS[n]) : t("settings.accounts.readiness.other", { reason: n })));
}

// The names a refused switch answered ("recording,busy", "warn:processing"), split as the
// readiness lists them; none when the refusal is something else.
export function refusedReadiness(e: unknown): { blockers: string[]; warnings: string[] } | null {
  const text = typeof e === "string" ? e.trim() : "";
  const warn = text.startsWith("warn:");
  const names = (warn ? text.slice(5) : text).split(",").filter((n) => n !== "");
  if (names.length === 0 || !names.every((n) => n in READINESS)) return null;
  return warn ? { blockers: [], warnings: names } : { blockers: names, warnings: [] };
}

export function readinessIsClear(r: SwitchReadiness): boolean {
  return r.blockers.length === 0 && r.warnings.length === 0;
}

// Chords the desktop and nearly every application keep for themselves: a dictation shortcut on
// one of them would take it away from the user everywhere.
const DESKTOP_CHORDS: Record<string, string> = {
  "ctrl+c": "settings.conflict.copy",
  "ctrl+x": "settings.conflict.cut",
  "ctrl+v": "settings.conflict.paste",
  "ctrl+z": "settings.conflict.undo",
  "ctrl+a": "settings.conflict.selectAll",
  "ctrl+s": "settings.conflict.save",
  "ctrl+w": "settings.conflict.closeTab",
  "ctrl+q": "settings.conflict.quit",
  "alt+tab": "settings.conflict.switchWindows",
  "alt+f4": "settings.conflict.closeWindow",
  "super+l": "settings.conflict.lock",
  "ctrl+alt+delete": "settings.conflict.logOut",
  "ctrl+alt+t": "settings.conflict.terminal",
  "super+tab": "settings.conflict.switchWindows",
};

const MODIFIERS = ["ctrl", "alt", "shift", "super", "option", "command", "fn"];
// Names the recorder and the stored bindings may use for one modifier.
const SAME: Record<string, string> = { option: "alt", cmd: "super", command: "super", meta: "super", control: "ctrl" };

// A combination in one spelling: lower case, aliases folded, modifiers first in a fixed order.
export function normalizeCombo(binding: string): string {
  const parts = binding
    .toLowerCase()
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map((p) => SAME[p] ?? p);
  const mods = MODIFIERS.filter((m) => parts.includes(m));
  const keys = parts.filter((p) => !MODIFIERS.includes(p)).sort();
  return [...new Set([...mods, ...keys])].join("+");
}

// Why `binding` cannot be given to the action `id`, or null: the same keys as another action's
// shortcut, the beginning of another modifier-only shortcut (holding it would fire both), or a
// chord of the desktop. The cancel key is only listened to while something records, so it may
// share keys with nothing else but is not held against the desktop's chords.
export function bindingConflict(id: string, binding: string, bindings: Record<string, ShortcutBinding | undefined>): string | null {
  const combo = normalizeCombo(binding);
  if (combo === "") return null;
  for (const [otherId, other] of Object.entries(bindings)) {
    if (!other || otherId === id) continue;
    const theirs = normalizeCombo(other.current_binding ?? "");
    if (theirs === "") continue;
    const name = other.name || otherId;
    if (theirs === combo) return t("settings.conflict.sameAs", { name });
    const mine = combo.split("+");
    const their = theirs.split("+");
    const onlyModifiers = (p: string[]) => p.every((k) => MODIFIERS.includes(k));
    const startsWith = (a: string[], b: string[]) => b.every((k) => a.includes(k));
    if (onlyModifiers(their) && mine.length > their.length && startsWith(mine, their)) return t("settings.conflict.startsWith", { name });
    if (onlyModifiers(mine) && their.length > mine.length && startsWith(their, mine)) return t("settings.conflict.startOf", { name });
  }
  const desktop = DESKTOP_CHORDS[combo];
  if (desktop && id !== "cancel") return t("settings.conflict.desktop", { what: t(desktop) });
  return null;
}

// The bindings the core registers with these settings, the ones a new shortcut can clash with:
// Quick Ask only while the experimental and agent features are both on, the transform slots 1 to 5
// only while Transforms is on (as the core decides it); every other one always.
export function registeredBindings(
  s: Pick<AppSettings, "bindings" | "experimental_enabled" | "agent_enabled" | "transforms_enabled"> | null | undefined,
): Record<string, ShortcutBinding | undefined> {
  const out: Record<string, ShortcutBinding | undefined> = {};
  for (const [id, binding] of Object.entries(s?.bindings ?? {})) {
    if (id === "quick_ask" && !(s?.experimental_enabled && s?.agent_enabled)) continue;
    const slot = /^transform_\+?(\d+)$/.exec(id);
    if (slot && Number(slot[1]) >= 1 && Number(slot[1]) <= 5 && !s?.transforms_enabled) continue;
    out[id] = binding;
  }
  return out;
}

// A language's name for a menu ("en" -> "English", "pt-BR" -> "Brazilian Portuguese"), in the
// language the pages are shown in; a code the platform does not name stays as it is.
export function languageName(code: string, display = "en"): string {
  return localeName(code, display) || code;
}

// The number a text field holds, clamped, or null when it is not one.
export function parseNumber(text: string, min: number, max: number, integer = true): number | null {
  const trimmed = text.trim();
  if (trimmed === "" || !/^-?\d+(\.\d+)?$/.test(trimmed)) return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return null;
  const v = integer ? Math.round(n) : n;
  return Math.max(min, Math.min(max, v));
}

// The lines of a text area as a list: trimmed, empty lines and repeats left out, order kept.
export function linesToList(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split("\n")) {
    const v = line.trim();
    if (v !== "" && !out.includes(v)) out.push(v);
  }
  return out;
}

// Replaces the item at `index` (or appends when index is -1) and returns a new list.
export function putItem<T>(list: readonly T[], index: number, item: T): T[] {
  if (index < 0 || index >= list.length) return [...list, item];
  return list.map((old, i) => (i === index ? item : old));
}

export function removeItem<T>(list: readonly T[], index: number): T[] {
  return list.filter((_, i) => i !== index);
}
