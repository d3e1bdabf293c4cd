import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../bindings";
import { en } from "../../i18n/en";
import { exportText, fileProblemKey, iconIndex, intoFact, rowIcon, keptVocab, rawText, restoredEntries, screenshotBlocker, shownText } from "./logic";

function entry(id: number, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    file_name: `orvalo-${1000 + id}`,
    timestamp: 1000 + id,
    saved: false,
    title: `Recording ${id}`,
    transcription_text: `text ${id}`,
    post_processed_text: null,
    post_process_prompt: null,
    is_agent: false,
    agent_response: null,
    app_bundle_id: null,
    app_name: null,
    kind: "dictation",
    ...extra,
  };
}

describe("the history list", () => {
  it("shows the polished text and the raw one beside it only when they differ", () => {
    expect(shownText(entry(1, { transcription_text: "um hello", post_processed_text: "Hello." }))).toBe("Hello.");
    expect(rawText(entry(1, { transcription_text: "um hello", post_processed_text: "Hello." }))).toBe("um hello");
    expect(shownText(entry(2, { transcription_text: "plain", post_processed_text: "  " }))).toBe("plain");
    expect(rawText(entry(2, { transcription_text: "same", post_processed_text: "same" }))).toBeNull();
  });
});

describe("file problems in words", () => {
  it.each([
    ["Failed to read file: stream did not contain valid UTF-8", "files.notText"],
    ["/dev/zero: it is not a regular file", "files.notAFile"],
    ["Failed to write: No space left on device", "files.diskFull"],
    ["/home/a/x.txt: No such file or directory", "files.missing"],
    ["/root/x.txt: Permission denied", "files.denied"],
    ["something else", null],
  ])("%s", (text, key) => {
    expect(fileProblemKey(text)).toBe(key);
    if (key) expect(en[key]).toBeTruthy();
  });
});

describe("where a row's text went", () => {
  it.each([
    [{ app_name: "Gedit", kind: "dictation" }, "Into Gedit"],
    [{ app_name: "unknown", kind: "dictation" }, null],
    [{ app_name: " ", kind: "dictation" }, null],
    [{ app_name: null, kind: "dictation" }, null],
    [{ app_name: "unknown", kind: "meeting" }, null],
    [{ app_name: "Zoom", kind: "meeting" }, null],
  ])("%o", (e, fact) => {
    expect(intoFact(e)).toBe(fact);
  });
});

describe("the history export", () => {
  const rows = [
    entry(7, { transcription_text: "two  spaces\nand\ta tab", post_processed_text: "Two spaces.", app_name: "Gedit", saved: true }),
    entry(8, { kind: "read_aloud" }),
    entry(9, { kind: "meeting" }),
  ];

  it("is one line without white space that reads back to the same rows, meetings left out", () => {
    const text = exportText("src-1", rows, 5000);
    expect(text).not.toMatch(/\s/);
    const back = restoredEntries(text);
    expect(back.map((e) => e.synced_from)).toEqual(["src-1:7", "src-1:8"]);
    expect(back[0]).toMatchObject({
      transcription_text: "two  spaces\nand\ta tab",
      post_processed_text: "Two spaces.",
      app_name: "Gedit",
      saved: true,
      kind: "dictation",
      timestamp: 1007,
    });
    expect(back[1].kind).toBe("read_aloud");
  });

  it.each([
    ["not json", "not_json"],
    ['{"format":"something else","version":1,"entries":[]}', "not_export"],
    ['{"format":"orvalo-history","version":9,"entries":[]}', "newer_version"],
  ])("refuses %s with %s", (text, code) => {
    expect(() => restoredEntries(text)).toThrow(code);
  });

  it("skips rows it can't restore and keeps the others", () => {
    const doc = {
      format: "orvalo-history",
      version: 1,
      source: "s",
      entries: [{ id: 1 }, entry(2, { kind: "meeting" }), entry(3), "junk", entry(4, { kind: undefined })],
    };
    expect(restoredEntries(JSON.stringify(doc)).map((e) => e.synced_from)).toEqual(["s:3", "s:4"]);
  });

  it("skips a row whose origin would be longer than the core keeps", () => {
    const doc = { format: "orvalo-history", version: 1, source: "x".repeat(299), entries: [entry(5)] };
    expect(restoredEntries(JSON.stringify(doc))).toEqual([]);
  });
});

describe("the vocabulary preview", () => {
  it("keeps the entries left ticked", () => {
    const v = {
      words: ["Orvalo", "Kubernetes"],
      replacements: [{ from: "gonna", to: "going to" }],
      snippets: [{ trigger: "sig", expansion: "Best, Ann" }],
    };
    expect(keptVocab(v, new Set(["w0", "s0"]))).toEqual({ words: ["Kubernetes"], replacements: v.replacements, snippets: [] });
  });
});

describe("reading screenshots", () => {
  const ready = {
    supported: true,
    needs_install: false,
    machine_ok: true,
    machine_note: null,
    pack_installed: true,
    vision_installed: true,
    downloading: false,
    pack_size_mb: 4020,
    vision_size_mb: 944,
  };
  it.each([
    [{}, null],
    [{ supported: false, needs_install: true }, "Reading screenshots needs Tesseract: install the tesseract-ocr package, then open this page again."],
    [{ supported: false }, "Reading screenshots isn't available on this computer."],
    [{ machine_ok: false, machine_note: "This computer has 8 GB of memory." }, "This computer has 8 GB of memory."],
    [{ pack_installed: false, vision_installed: false }, "Reading screenshots needs the on-device language pack. Install it on the Models page."],
    [{ vision_installed: false }, "Reading screenshots needs the image reader (944 MB download)."],
  ])("with %j says %s", (change, words) => {
    expect(screenshotBlocker({ ...ready, ...change })).toBe(words);
  });
});

describe("the icon beside a row", () => {
  const png = "data:image/png;base64,iVBORw0KGgo=";
  const icons = iconIndex([
    { bundle_id: "org.example.Notes", app_name: "Notes", icon_data_url: png },
    { bundle_id: "Orvalo-text-fields", app_name: "Orvalo-text-fields", icon_data_url: `${png}AA` },
    { bundle_id: "Gedit", app_name: "Gedit", icon_data_url: null },
    { bundle_id: "Remote", app_name: "Remote", icon_data_url: "https://example.invalid/icon.png" },
    { bundle_id: "Svg", app_name: "Svg", icon_data_url: "data:image/svg+xml;base64,PHN2Zz4=" },
  ]);
  it.each([
    ["by bundle identifier", { app_bundle_id: "org.example.Notes", app_name: "Something else", kind: "dictation" }, png],
    ["by name where there is no bundle identifier", { app_bundle_id: null, app_name: "Orvalo-text-fields", kind: "dictation" }, `${png}AA`],
    ["an empty bundle identifier falls back to the name", { app_bundle_id: "", app_name: "Orvalo-text-fields", kind: "dictation" }, `${png}AA`],
    ["none kept without a picture", { app_bundle_id: null, app_name: "Gedit", kind: "dictation" }, null],
    ["never a picture from elsewhere", { app_bundle_id: null, app_name: "Remote", kind: "dictation" }, null],
    ["only PNG pictures", { app_bundle_id: null, app_name: "Svg", kind: "dictation" }, null],
    ["an unknown application", { app_bundle_id: null, app_name: "Editor", kind: "dictation" }, null],
    ["no application", { app_bundle_id: null, app_name: null, kind: "dictation" }, null],
    ["a meeting", { app_bundle_id: "org.example.Notes", app_name: "Notes", kind: "meeting" }, null],
  ])("%s", (_what, e, expected) => {
    expect(rowIcon(e as Pick<HistoryEntry, "app_bundle_id" | "app_name" | "kind">, icons)).toBe(expected);
  });
});
