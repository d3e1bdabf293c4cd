// Every page of the main window opened once from a fresh start, as a person first goes through
// them: each shows its heading and its first row drawn (never a page left empty or a loading line
// that stays), and the tray's "More languages..." opens Settings on its dictation page. A
// screenshot of each page is kept.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { clickTrayItem, registeredItem, startReadyWatcher, stopWatcher } from "./lib/tray.mjs";

// Each sidebar page and the first row its page draws on a fresh start (nothing recorded yet).
const PAGES = [
  { name: "Home", first: "#home-state-row" },
  { name: "History", first: ".row" },
  { name: "Meetings", first: "p.empty", text: "No meetings yet." },
  { name: "Read aloud", first: "#read-link-row" },
  { name: "Agents", first: "#agents-conversations-none" },
  { name: "Models", first: "#model-list .model-row" },
  { name: "Settings", first: ".settings-body .row" },
  { name: "Support", first: "#support-service-row" },
];

let app;
let watcher;
let item;
before(async () => {
  watcher = await startReadyWatcher();
  // A speech model is there, so the window opens on Home rather than on the first run.
  installScriptedModel();
  app = await startApplication("page_first_visits");
  item = await registeredItem(watcher);
});
after(async () => {
  await app?.stop();
  await stopWatcher(watcher);
});

// The page's first row, inside the page itself (not a notice above it), once it is displayed.
async function firstRow({ first, text }) {
  const row = await app.browser.$(`#content section.page ${first}`);
  await row.waitForDisplayed({ timeout: 60000 });
  const shown = await row.getText();
  assert.ok(shown.trim() !== "", `the first row (${first}) is empty`);
  if (text) assert.ok(shown.includes(text), `the first row reads "${shown}", not "${text}"`);
  return shown;
}

async function nothingLeftLoading(name) {
  await eventually(async () => (await app.browser.$$("#content .page-loading")).length === 0, {
    what: `the ${name} page in place of its loading line`,
  });
  // The laid-out text, line by line: a sentence key stands alone between spaces or line ends.
  const text = await app.renderedText();
  const key = text.match(/(?<=^|\s)(?:nav|page|home|history|meetings|readAloud|agents|models|settings|support|firstRun)\.[a-zA-Z.]+(?=\s|$)/m);
  assert.equal(key, null, `a translation key is shown on ${name}:\n${text}`);
}

test("the tray's More languages... opens Settings on its dictation page", async () => {
  await app.step("the window opens on Home", () => app.waitForHeading("Home"));
  await app.step("the tray item opens the dictation settings", async () => {
    clickTrayItem(item, "More languages...");
    await app.waitForHeading("Settings");
    const body = await app.browser.$("#settings-dictation");
    await body.waitForDisplayed({ timeout: 60000 });
    assert.equal(await (await app.browser.$("#settings-tab-dictation")).getAttribute("aria-current"), "page");
    await nothingLeftLoading("Settings");
    await app.screenshot("page_first_visits_tray_dictation");
  });
});

test("every sidebar page shows its heading and first row", async () => {
  assert.deepEqual(await app.sidebarPages(), PAGES.map((p) => p.name));
  for (const page of PAGES) {
    await app.step(`the ${page.name} page`, async () => {
      await app.openPage(page.name);
      await firstRow(page);
      await nothingLeftLoading(page.name);
      await app.screenshot(`page_first_visits_${page.name.toLowerCase().replace(/ /g, "_")}`);
    });
  }
});
