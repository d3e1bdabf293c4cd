// Every message the core can send as a translation key or a refusal code has an English
// sentence, and every key the pages ask for exists: no one ever sees a key.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { en } from "./en";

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

describe("messages the core sends", () => {
  const keys = coreKeys(coreSrc);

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
