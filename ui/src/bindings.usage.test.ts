// Every command of the bindings is called by a page, or the exempt list names it with the reason
// no page needs to (internal, reached through the tray, a shortcut or the core, macOS only). A
// command added to the bindings with no caller and no entry fails here, and so does an entry that
// names no command or a command a page now calls (the list stays true).
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { UNUSED_COMMANDS, type UnusedReason } from "./bindings.unused";

const uiSrc = __dirname;

export interface Command {
  fn: string;
  wire: string;
}

// The bindings' commands: each exported function and the wire name it invokes.
export function bindingCommands(text: string): { commands: Command[]; exported: number } {
  const commands = [...text.matchAll(/^export function (\w+)\([^\n]*\n\s*return invoke<[^\n]*?>\("([^"]+)"/gm)].map((m) => ({ fn: m[1], wire: m[2] }));
  const exported = [...text.matchAll(/^export (?:async )?function \w+/gm)].length;
  return { commands, exported };
}

// A source with its import clauses taken out: naming a command in an import is not calling it.
function withoutImports(text: string): string {
  return text.replace(/^\s*import\s+(?:type\s+)?(?:[\w*\s,]*\{[^}]*\}|[\w*\s,]+)\s*from\s*"[^"]*";?/gm, "");
}

// Commands no source calls: neither by the binding's function name (as a whole word, outside the
// imports) nor by the wire name as a string literal (pages that invoke a command by name).
export function uncalled(commands: Command[], sources: string[]): Command[] {
  const text = sources.map(withoutImports).join("\n");
  const words = new Set(text.match(/[A-Za-z_$][\w$]*/g) ?? []);
  return commands.filter((c) => !words.has(c.fn) && !text.includes(`"${c.wire}"`) && !text.includes(`'${c.wire}'`) && !text.includes(`\`${c.wire}\``));
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== "node_modules") out.push(...sourceFiles(path));
    } else if (/\.(ts|tsx)$/.test(name) && !name.endsWith(".test.ts") && !name.startsWith("bindings.")) out.push(path);
  }
  return out;
}

describe("finding callers", () => {
  const fixture = [
    "export function startThing(a: string): Promise<null> {",
    '  return invoke<null>("start_thing", { a });',
    "}",
    "export function stopThing(): Promise<null> {",
    '  return invoke<null>("stop_thing");',
    "}",
    "export function namedThing(): Promise<string[]> {",
    '  return invoke<string[]>("named_thing");',
    "}",
    "export function importedThing(): Promise<null> {",
    '  return invoke<null>("imported_thing");',
    "}",
  ].join("\n");

  it("reads each command with its wire name", () => {
    const { commands, exported } = bindingCommands(fixture);
    expect(commands).toEqual([
      { fn: "startThing", wire: "start_thing" },
      { fn: "stopThing", wire: "stop_thing" },
      { fn: "namedThing", wire: "named_thing" },
      { fn: "importedThing", wire: "imported_thing" },
    ]);
    expect(exported).toBe(4);
  });

  it("counts a call or the wire name, not an import alone or a longer name", () => {
    const page = [
      'import { importedThing, startThing } from "../bindings";',
      "import {",
      "  stopThing,",
      '} from "../bindings";',
      "void startThing('x');",
      'await invoke("named_thing");',
      "const stopThingLater = 1;",
    ].join("\n");
    expect(uncalled(bindingCommands(fixture).commands, [page]).map((c) => c.wire)).toEqual(["stop_thing", "imported_thing"]);
  });
});

describe("the bindings' commands", () => {
  const { commands, exported } = bindingCommands(readFileSync(join(uiSrc, "bindings.ts"), "utf8"));
  const files = sourceFiles(uiSrc);
  const missing = uncalled(commands, files.map((f) => readFileSync(f, "utf8")));
  const wires = new Set(commands.map((c) => c.wire));

  it("are all read from the bindings", () => {
    // A function the pattern missed would escape the check below.
    expect(commands.length).toBeGreaterThan(0);
    expect(commands.length).toBe(exported);
    expect(files.some((f) => relative(uiSrc, f).startsWith("pages"))).toBe(true);
  });

  it("are each called by a page or listed with the reason none is", () => {
    const unlisted = missing.filter((c) => !(c.wire in UNUSED_COMMANDS)).map((c) => c.wire);
    expect(unlisted, "commands no page calls and the exempt list does not name").toEqual([]);
  });

  it("are what the exempt list names, and none of them has a caller", () => {
    const missingWires = new Set(missing.map((c) => c.wire));
    const stale = Object.keys(UNUSED_COMMANDS).filter((w) => !wires.has(w));
    const called = Object.keys(UNUSED_COMMANDS).filter((w) => wires.has(w) && !missingWires.has(w));
    expect(stale, "listed but not a command").toEqual([]);
    expect(called, "listed as unused but a page calls it").toEqual([]);
  });

  it("have a reason each", () => {
    const kinds: UnusedReason["kind"][] = ["internal", "tray", "shortcut", "core", "other-os", "pending"];
    const bad = Object.entries(UNUSED_COMMANDS).filter(([, r]) => !kinds.includes(r.kind) || r.why.trim().length < 10);
    expect(bad).toEqual([]);
  });
});
