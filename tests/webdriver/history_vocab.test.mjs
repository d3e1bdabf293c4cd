// A vocabulary brought over from another dictation app. A prepared Wispr Flow store in the home
// folder is found by the Import and export tab and added in one go: its words, corrections and
// snippets are in the settings and the page counts them; adding again adds nothing and counts
// everything as already there; entries added to the store later are added alone. Screenshots of a
// dictionary page, chosen in the desktop's file chooser, are shown beside their reading (a PNG as
// a picture, a file that is not a PNG or JPEG with its refusal in words).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, test } from "node:test";
import { dataDir, eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel, invokeFromPage } from "./lib/history.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";

let app;
const store = () => path.join(process.env.HOME, "Library", "Application Support", "Wispr Flow", "flow.sqlite");
before(async () => {
  fs.mkdirSync(path.dirname(store()), { recursive: true });
  run("sqlite3", [store(), [
    "CREATE TABLE Dictionary (id INTEGER PRIMARY KEY, phrase TEXT, replacement TEXT, isSnippet INTEGER, isDeleted INTEGER);",
    "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted) VALUES",
    "('Kubernetes', NULL, 0, 0), (' Orvalo ', '', 0, 0), ('gonna', 'going to', 0, 0),",
    "('sig', 'Best, Ann', 1, 0), ('forgotten', NULL, 0, 1);",
  ].join(" ")]);
  installScriptedModel();
  // Stand-ins of the on-device pack and its image reader, so that the page offers the screenshot
  // route (reading with them fails, which the page says; the pictures are shown either way).
  const pack = path.join(dataDir, "models", "gemma");
  fs.mkdirSync(pack, { recursive: true });
  fs.writeFileSync(path.join(pack, "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf"), "stand-in model");
  fs.writeFileSync(path.join(pack, "mmproj-gemma-4-E4B-F16.gguf"), "stand-in projector");
  app = await startApplication("history_vocab");
});
after(async () => {
  await app?.stop();
});

const message = () => app.browser.$("#vocab-wispr-message");

async function addFromWispr(expected) {
  await app.browser.$("button#vocab-wispr").waitForEnabled();
  await app.browser.$("button#vocab-wispr").click();
  let seen = "";
  await eventually(async () => (seen = await (await message()).getText()) === expected, { what: `the note "${expected}"` })
    .catch((e) => {
      e.message += ` (the note read "${seen}")`;
      throw e;
    });
}

test("a Wispr Flow dictionary is found and added in one go, once", async () => {
  const { browser } = app;
  await app.step("the Import and export tab says Wispr Flow's dictionary was found", async () => {
    await browser.$("nav").$("button=History").click();
    await browser.$("#history-tab-transfer").click();
    await app.waitForText("Wispr Flow's dictionary was found on this computer.");
    await app.screenshot("history_vocab_found");
  });
  await app.step("Add from Wispr Flow adds its words, corrections and snippets at once", async () => {
    await addFromWispr("Added words: 2, corrections: 1, snippets: 1. Already in Orvalo: 0.");
    assert.equal(await browser.$$("#vocab-preview-wispr").length, 0, "nothing is held back for a review");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.ok(s.custom_words.includes("Kubernetes") && s.custom_words.includes("Orvalo"), JSON.stringify(s.custom_words));
    assert.ok(!s.custom_words.includes("forgotten"));
    assert.ok(s.dictionary.some((d) => d.from === "gonna" && d.to === "going to"), JSON.stringify(s.dictionary));
    assert.ok(s.snippets.some((x) => x.trigger === "sig" && x.expansion === "Best, Ann"), JSON.stringify(s.snippets));
    await app.screenshot("history_vocab_imported");
  });
  await app.step("adding again adds nothing and counts every entry as already there", async () => {
    const before = await invokeFromPage(browser, "get_app_settings");
    await browser.$("#history-tab-list").click();
    await browser.$("#history-tab-transfer").click();
    await addFromWispr("Added words: 0, corrections: 0, snippets: 0. Already in Orvalo: 4.");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.deepEqual([s.custom_words, s.dictionary, s.snippets], [before.custom_words, before.dictionary, before.snippets]);
  });
});

test("entries added to the store later are added alone", async () => {
  const { browser } = app;
  run("sqlite3", [store(), [
    "INSERT INTO Dictionary (phrase, replacement, isSnippet, isDeleted) VALUES",
    "('Grafana', NULL, 0, 0), ('thx', 'thanks', 0, 0), ('KUBERNETES', NULL, 0, 0);",
  ].join(" ")]);
  await app.step("only the new ones are added; a word there in other letters is not added again", async () => {
    await browser.$("#history-tab-list").click();
    await browser.$("#history-tab-transfer").click();
    await addFromWispr("Added words: 1, corrections: 1, snippets: 0. Already in Orvalo: 5.");
    const s = await invokeFromPage(browser, "get_app_settings");
    assert.ok(s.custom_words.includes("Grafana"), JSON.stringify(s.custom_words));
    assert.equal(s.custom_words.filter((w) => w.toLowerCase() === "kubernetes").length, 1, JSON.stringify(s.custom_words));
    assert.ok(s.dictionary.some((d) => d.from === "thx" && d.to === "thanks"), JSON.stringify(s.dictionary));
  });
});

// A PNG of `width` × `height` pixels: a dark frame around three coloured bands.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const bands = [[220, 60, 60], [60, 160, 60], [60, 90, 220]];
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const edge = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
      const rgb = edge ? [30, 30, 30] : bands[Math.floor((3 * y) / height)];
      rgb.forEach((v, i) => (raw[y * (width * 3 + 1) + 1 + x * 3 + i] = v));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

test("chosen screenshots are shown, can be taken out, and stay beside their reading", async () => {
  const { browser } = app;
  const folder = path.join(process.env.HOME, "Pictures");
  fs.mkdirSync(folder, { recursive: true });
  const good = path.join(folder, "dictionary-page.png");
  fs.writeFileSync(good, png(160, 90));
  const gif = path.join(folder, "not-really.png");
  fs.writeFileSync(gif, Buffer.concat([Buffer.from("GIF89a", "latin1"), Buffer.alloc(64)]));
  const shot = (name) => browser.$(`//li[contains(@class, "vocab-shot")][span[@class="vocab-shot-name" and text()="${name}"]]`);
  const stateOf = async (name) => await shot(name).getAttribute("data-state");
  const choose = async (file) => {
    await browser.$("#vocab-shots").waitForEnabled({ timeout: 60000 });
    await browser.$("#vocab-shots").click();
    await chooseInFileChooser("Screenshots of a dictionary", file);
  };
  await app.step("a PNG chosen is shown as a picture", async () => {
    assert.equal(await browser.$("#vocab-shots").getText(), "Choose a Screenshot…");
    await choose(good);
    await eventually(async () => (await stateOf("dictionary-page.png")) === "shown", { what: "the picture shown" });
    const img = await shot("dictionary-page.png").$("img");
    assert.equal(await img.getAttribute("alt"), "Screenshot dictionary-page.png");
    assert.match(await img.getAttribute("src"), /^data:image\/png;base64,iVBORw0KGgo/);
    const drawn = await browser.execute(() => {
      const i = document.querySelector("li.vocab-shot img");
      return i ? { complete: i.complete, width: i.naturalWidth, height: i.naturalHeight } : null;
    });
    assert.deepEqual(drawn, { complete: true, width: 160, height: 90 });
    assert.equal(await browser.$("#vocab-shots-read").getText(), "Read this screenshot");
  });
  await app.step("a second file that is not a PNG or JPEG says so in its place", async () => {
    assert.equal(await browser.$("#vocab-shots").getText(), "Add Another Screenshot…");
    await choose(gif);
    await eventually(async () => (await stateOf("not-really.png")) === "failed", { what: "the refusal" });
    assert.equal(await shot("not-really.png").$(".vocab-shot-error").getText(), "Only PNG and JPEG screenshots can be read.");
    assert.equal(await shot("not-really.png").$("img").isExisting(), false);
    assert.equal(await stateOf("dictionary-page.png"), "shown", "the first stays");
    assert.equal(await browser.$("#vocab-shots-read").getText(), "Read these 2 screenshots");
    await browser.execute(() => document.querySelector("ul.vocab-shots")?.scrollIntoView({ block: "center" }));
    await app.screenshot("history_vocab_screenshots_chosen");
  });
  await app.step("Remove takes one out; reading the other keeps its picture beside the outcome", async () => {
    await shot("not-really.png").$("button.vocab-shot-remove").click();
    await eventually(async () => (await browser.$$("li.vocab-shot")).length === 1, { what: "one screenshot left" });
    await browser.$("#vocab-shots-read").click();
    // The stand-in pack reads nothing from it (or says why it cannot): either way the reading
    // ends with its outcome in words, and the picture stays above it.
    await eventually(async () => (await browser.$("#vocab-shots-message").getText()) !== "" ||
      (await browser.$("#vocab-preview-shots").isExisting()), { timeout: 60000, what: "the reading's end" });
    assert.equal(await stateOf("dictionary-page.png"), "shown");
    assert.equal(await browser.$("#vocab-shots-read").isExisting(), false, "no second Read while its outcome is shown");
    await browser.execute(() => document.querySelector("ul.vocab-shots")?.scrollIntoView({ block: "center" }));
    await app.screenshot("history_vocab_screenshot_read");
  });
});
