// Translations: one table per language, English complete and the fallback for any entry another
// table leaves out. The language follows the `app_language` setting ("system" or empty: the
// desktop's language). A key no table knows is never shown: the general sentence stands in and
// the page logs the key, so a missing sentence is found without reaching the user.
//
// Each window loads only the sentences of its own page: this module holds the panels' table, and
// the main window's page puts the complete one in its place (./all, imported before anything that
// translates).
import { signal } from "@preact/signals";
import { enPanels } from "./en_panels";

export type Table = Record<string, string>;
export type Args = Record<string, unknown> | null | undefined;

export const tables: Record<string, Table> = { en: enPanels };

// Puts `table` in place as the sentences of `lang`.
export function setTable(lang: string, table: Table) {
  tables[lang] = table;
}

// The language code a setting names, reduced to a table that exists ("pt-BR" -> "pt", else "en").
export function resolveLanguage(setting: string | null | undefined, desktop = "en", known: Record<string, Table> = tables): string {
  const pick = (code: string) => {
    const lower = code.trim().toLowerCase().replace("_", "-");
    if (lower in known) return lower;
    const base = lower.split("-")[0];
    return base in known ? base : null;
  };
  const asked = (setting ?? "").trim();
  if (asked !== "" && asked.toLowerCase() !== "system" && asked.toLowerCase() !== "auto") {
    const found = pick(asked);
    if (found) return found;
  }
  return pick(desktop) ?? "en";
}

export const language = signal("en");

export function setLanguageFromSetting(setting: string | null | undefined) {
  const desktop = typeof navigator !== "undefined" ? navigator.language : "en";
  language.value = resolveLanguage(setting, desktop);
  if (typeof document !== "undefined") document.documentElement.lang = language.value;
}

function argText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return Number.isInteger(value) ? String(value) : String(Math.round(value));
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

// Fills {name} from the arguments; an argument that did not come is left out with the space before it.
// The tidying that follows (an empty "()" dropped, no space before punctuation) reads only the
// sentence's own words: a filled-in value stands as a marker meanwhile and comes back unchanged,
// so "the {ext} file" with ".txt" stays "the .txt file".
const MARK = /\u0000(\d+)\u0001/g;

export function fill(text: string, args: Args): string {
  const values: string[] = [];
  const shape = text
    .replace(/ ?\{([a-zA-Z0-9_]+)\}/g, (whole, name: string) => {
      const value = args ? argText((args as Record<string, unknown>)[name]) : "";
      if (value === "") return "";
      values.push(value);
      const mark = `\u0000${values.length - 1}\u0001`;
      return whole.startsWith(" ") ? ` ${mark}` : mark;
    })
    .replace(/\( *\)/g, "")
    .replace(/ +([.,:)])/g, "$1");
  return shape.replace(MARK, (_whole, index: string) => values[Number(index)] ?? "");
}

export function has(key: string, lang = language.value, known: Record<string, Table> = tables): boolean {
  return key in (known[lang] ?? {}) || key in known.en;
}

const reported = new Set<string>();

export function translate(key: string, args?: Args, lang = language.value, known: Record<string, Table> = tables): string {
  const text = known[lang]?.[key] ?? known.en?.[key];
  if (text === undefined) {
    if (!reported.has(key)) {
      reported.add(key);
      console.warn(`[i18n] no sentence for ${key}`);
    }
    return known.en?.["message.fallback"] ?? "Something went wrong.";
  }
  return fill(text, args);
}

// Short name used by the pages.
export const t = translate;

// A sentence that counts: `${key}.one` when `count` is 1 and a table has that form, else `key`;
// `count` is also given as {n}.
export function tn(key: string, count: number, args?: Args): string {
  const all = { n: count, ...(args ?? {}) };
  return count === 1 && has(`${key}.one`) ? translate(`${key}.one`, all) : translate(key, all);
}
