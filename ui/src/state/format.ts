// Formatters the pages share: sizes, shortcut texts, key presses as shortcut texts, times.
import { t } from "../i18n";

export function formatSizeMb(mb: number): string {
  if (!Number.isFinite(mb) || mb <= 0) return t("unit.mb", { n: "0" });
  if (mb >= 1024) return t("unit.gb", { n: (mb / 1024).toFixed(1) });
  return t("unit.mb", { n: String(Math.round(mb)) });
}

export function formatBytes(bytes: number): string {
  return formatSizeMb(bytes / (1024 * 1024));
}

// How a key name of a stored combination reads on a PC keyboard.
const KEY_LABELS: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  super: "Super",
  command: "Super",
  cmd: "Super",
  meta: "Super",
  windows: "Super",
  fn: "Fn",
  function: "Fn",
  space: "Space",
  escape: "Esc",
  enter: "Enter",
  return: "Enter",
  tab: "Tab",
  backspace: "Backspace",
  delete: "Delete",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
};

// "alt+super" -> "Alt + Super"; the empty combination reads "Not set".
export function bindingLabel(binding: string | null | undefined): string {
  const parts = (binding ?? "").split("+").map((p) => p.trim()).filter((p) => p !== "");
  if (parts.length === 0) return t("binding.none");
  return parts
    .map((p) => {
      const lower = p.toLowerCase();
      if (KEY_LABELS[lower]) return KEY_LABELS[lower];
      if (/^f\d{1,2}$/.test(lower)) return lower.toUpperCase();
      return lower.length === 1 ? lower.toUpperCase() : lower[0].toUpperCase() + lower.slice(1);
    })
    .join(" + ");
}

export type Modifier = "ctrl" | "alt" | "shift" | "super";
const MODIFIER_ORDER: Modifier[] = ["ctrl", "alt", "shift", "super"];

// The modifier a KeyboardEvent.key names, if it names one.
export function modifierOfKey(key: string): Modifier | null {
  switch (key) {
    case "Control":
      return "ctrl";
    case "Alt":
    case "AltGraph":
      return "alt";
    case "Shift":
      return "shift";
    case "Meta":
    case "Super":
    case "OS":
    case "Hyper":
      return "super";
    default:
      return null;
  }
}

// The stored name of a non-modifier key, from KeyboardEvent.code (layout-independent) with
// KeyboardEvent.key as the fallback; null for a key a shortcut cannot use.
export function keyName(code: string, key: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit\d$/.test(code)) return code.slice(5);
  if (/^F\d{1,2}$/.test(code)) return code.toLowerCase();
  const named: Record<string, string> = {
    Space: "space",
    Enter: "enter",
    Escape: "escape",
    Tab: "tab",
    Backspace: "backspace",
    Delete: "delete",
    ArrowUp: "up",
    ArrowDown: "down",
    ArrowLeft: "left",
    ArrowRight: "right",
    Home: "home",
    End: "end",
    PageUp: "pageup",
    PageDown: "pagedown",
    Insert: "insert",
    Minus: "minus",
    Equal: "equal",
    Comma: "comma",
    Period: "period",
    Slash: "slash",
    Semicolon: "semicolon",
    Quote: "quote",
    BracketLeft: "bracketleft",
    BracketRight: "bracketright",
    Backslash: "backslash",
    Backquote: "backquote",
  };
  if (named[code]) return named[code];
  if (key.length === 1 && /[a-z0-9]/i.test(key)) return key.toLowerCase();
  return null;
}

// A combination from the modifiers held and the key pressed (null: modifiers only, as in the
// default "alt+super"). Modifiers are written in one order, so equal presses give equal texts.
export function combination(modifiers: Iterable<Modifier>, key: string | null): string {
  const held = new Set(modifiers);
  const parts: string[] = MODIFIER_ORDER.filter((m) => held.has(m));
  if (key) parts.push(key);
  return parts.join("+");
}

// What a recorded combination lacks to be usable, or null when it can be tried: a lone ordinary
// key would fire while typing, so it needs a modifier; modifiers alone need at least two.
export function combinationProblem(binding: string): string | null {
  const parts = binding.split("+").filter((p) => p !== "");
  if (parts.length === 0) return t("binding.needsModifier");
  const mods = parts.filter((p) => (MODIFIER_ORDER as string[]).includes(p));
  const keys = parts.length - mods.length;
  if (keys === 0 && mods.length >= 2) return null;
  if (keys === 1 && mods.length >= 1) return null;
  if (keys === 1 && mods.length === 0 && /^f\d{1,2}$/.test(parts[0])) return null;
  return t("binding.needsModifier");
}

export function relativeTime(thenSeconds: number, nowMs = Date.now()): string {
  const minutes = Math.floor((nowMs / 1000 - thenSeconds) / 60);
  if (minutes < 1) return t("time.justNow");
  if (minutes < 60) return t("time.minutesAgo", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t("time.hoursAgo", { n: hours });
  return new Date(thenSeconds * 1000).toLocaleDateString();
}

// Controls that reorder or hide text: the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) and the zero-width space, word joiner and byte-order mark. A
// name from outside keeps its letters and loses these, so "Bob\u202Eevil" reads "Bobevil", never
// "Bob" and "evil" backwards; the joiners that emoji and some scripts need stay.
const HIDDEN_CONTROLS = /[\u202A-\u202E\u2066-\u2069\u200B\u2060\uFEFF]/g;

export function shownName(text: string): string {
  return text.replace(HIDDEN_CONTROLS, "");
}
