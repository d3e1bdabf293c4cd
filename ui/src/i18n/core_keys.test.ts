// Every message the core can send as a translation key or a refusal code has an English
// sentence, and every key the pages ask for exists: no one ever sees a key. A panel loads only the
// panels' table: what the panels' code asks for and what the core sends them is there.
import { describe, expect, it } from "vitest";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { en } from "./en";
import { enPanels } from "./en_panels";

const uiSrc = join(__dirname, "..");
const coreSrc = process.env.ORVALO_CORE_SRC ?? join(uiSrc, "..", "..", "src");

function files(dir: string, pattern: RegExp): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files(path, pattern));
    else if (pattern.test(name)) out.push(path);
  }
  return out;
}

// Dotted keys in string literals ("overlay.noSpeechHeard", "errors.pasteFailed",
// "offline.connect") and whole-literal import refusal codes ("upload_too_long").
const DOTTED = /"((?:overlay|errors|offline)(?:\.[A-Za-z][A-Za-z0-9]*)+)"/g;
const CODES = /"(upload_[a-z_]+)"/g;

export function coreKeys(root: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of files(root, /\.(cpp|h|def)$/)) {
    const lines = readFileSync(file, "utf8").split("\n");
    lines.forEach((line, i) => {
      if (line.trimStart().startsWith("#include")) return;
      for (const re of [DOTTED, CODES]) {
        for (const m of line.matchAll(re)) if (!found.has(m[1])) found.set(m[1], `${relative(root, file)}:${i + 1}`);
      }
    });
  }
  return found;
}

// The core's sources are read once, outside any one test's time limit (on a busy machine the scan
// alone can take seconds).
const emitted = coreKeys(coreSrc);

describe("messages the core sends", () => {
  const keys = emitted;

  it("finds the keys the core emits", () => {
    // The scan itself works: the messages every dictation can end with are among them.
    for (const k of ["overlay.noSpeechHeard", "errors.pasteFailed", "overlay.transcriptionFailed", "upload_too_long"])
      expect(keys.has(k), k).toBe(true);
  });

  it("has an English sentence for each", () => {
    const missing = [...keys].filter(([k]) => !(k in en)).map(([k, where]) => `${k} (${where})`);
    expect(missing).toEqual([]);
  });
});

describe("keys the pages ask for", () => {
  it("exist in the English table", () => {
    const asked = new Map<string, string>();
    for (const file of files(uiSrc, /\.(ts|tsx)$/)) {
      if (file.endsWith(".test.ts") || file.endsWith("bindings.ts")) continue;
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/\bt\(\s*"([A-Za-z0-9_.]+)"/g)) asked.set(m[1], relative(uiSrc, file));
    }
    expect(asked.size).toBeGreaterThan(20);
    const missing = [...asked].filter(([k]) => !(k in en)).map(([k, where]) => `${k} (${where})`);
    expect(missing).toEqual([]);
  });
});

// The modules a page's entry reaches through relative imports, the entry first.
function reachedFrom(entry: string): string[] {
  const seen = new Set<string>();
  const walk = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/(?:from|import)\s*"(\.[^"]+)"/g)) {
      const base = join(dirname(file), m[1]);
      const found = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts")].find(
        (p) => existsSync(p) && statSync(p).isFile() && /\.tsx?$/.test(p),
      );
      if (found) walk(found);
    }
  };
  walk(entry);
  return [...seen];
}

// The script of each panel's page, from its HTML.
function panelEntries(): string[] {
  return files(join(uiSrc, "overlay"), /\.html$/).map((html) => {
    const src = readFileSync(html, "utf8").match(/<script type="module" src="\/([^"]+)"/);
    if (!src) throw new Error(`no module script in ${html}`);
    return join(uiSrc, "..", src[1]);
  });
}

describe("the panels' own table", () => {
  const entries = panelEntries();
  const code = [...new Set(entries.flatMap(reachedFrom))];

  it("is what the panels' pages load, not the complete one", () => {
    expect(entries.length).toBe(4);
    const loaded = code.map((f) => relative(uiSrc, f));
    expect(loaded).toContain(join("i18n", "en_panels.ts"));
    expect(loaded).not.toContain(join("i18n", "en.ts"));
    expect(loaded).not.toContain(join("i18n", "all.ts"));
  });

  it("has every key the panels' code names, and every key of a family it builds keys of", () => {
    const missing: string[] = [];
    for (const file of code) {
      const text = readFileSync(file, "utf8");
      // Whole keys in string literals, passed to t() directly or through a helper.
      for (const m of text.matchAll(/"([A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)+)"/g))
        if (m[1] in en && !(m[1] in enPanels)) missing.push(`${m[1]} (${relative(uiSrc, file)})`);
      // Keys built from a prefix: `state.${state}`.
      for (const m of text.matchAll(/`([A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)*\.)\$\{/g))
        for (const key of Object.keys(en))
          if (key.startsWith(m[1]) && !(key in enPanels)) missing.push(`${key} (${m[1]}… in ${relative(uiSrc, file)})`);
    }
    expect(missing).toEqual([]);
  });

  it("has the sentence of every message the core sends the overlay", () => {
    const missing = [...emitted].filter(([k]) => /^(overlay|errors|offline)\./.test(k) && !(k in enPanels));
    expect(missing.map(([k, where]) => `${k} (${where})`)).toEqual([]);
    expect(enPanels["message.fallback"]).toBe(en["message.fallback"]);
  });

  it("says the same as the complete table", () => {
    const differ = Object.keys(enPanels).filter((k) => en[k] !== enPanels[k]);
    expect(differ).toEqual([]);
  });
});
