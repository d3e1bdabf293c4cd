// The application's icon beside its dictations on the History page: a dictation (the project's
// scripted speech model, the default shortcut held with XTest while the speech sample plays) is
// pasted into another program's text field; that program's window carries an icon, which the
// history keeps under the program's name (this desktop has no bundle identifiers) and the
// History page shows beside the row. A row of an application with no kept icon shows none.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually } from "./lib/harness.mjs";
import { phase } from "./lib/dictation.mjs";
import { DictationDesktop } from "./lib/desktop.mjs";
import { invokeFromPage, sql } from "./lib/history.mjs";
import { readWavSamples } from "./lib/pulse.mjs";

const desktop = new DictationDesktop();
const { fields, keys } = desktop;
let app, pulse;
before(async () => ({ app, pulse } = await desktop.start("history_app_icons")));
after(() => desktop.stop());

test("a dictation's row on the History page shows the icon of the program it went into", async () => {
  const { browser } = app;
  await app.step("a row of another application is in the history already", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    const now = Math.floor(Date.now() / 1000) - 60;
    await invokeFromPage(browser, "import_restored_history", {
      entries: [{ synced_from: "seed:icon", file_name: `orvalo-${now}`, timestamp: now, saved: false, title: "Recording",
        transcription_text: "an older note", post_processed_text: null, is_agent: false, app_name: "Gedit", kind: "dictation" }],
    });
  });
  await app.step("a dictation is pasted into the text fields program", async () => {
    await fields.start();
    fields.toFront();
    keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    await pulse.play(readWavSamples(process.env.ORVALO_TEST_JFK_WAV));
    keys.release();
    await eventually(() => (fields.entryText() ?? "").toLowerCase().includes("fellow americans"), { timeout: 120000, what: "the dictation in the field" });
  });
  await app.step("the history keeps the program's icon under its name", async () => {
    await eventually(() => {
      const rows = sql("SELECT bundle_id, app_name, substr(icon_data_url, 1, 22) AS head FROM app_icons");
      return rows.length === 1 && rows[0].bundle_id === "Orvalo-text-fields" && rows[0].app_name === "Orvalo-text-fields" &&
        rows[0].head === "data:image/png;base64,";
    }, { timeout: 30000, what: "the icon row" });
  });
  await app.step("the History page shows it beside that dictation, and none beside the other", async () => {
    await app.openPage("History");
    const row = await browser.$('li.history-row[aria-label]:has(.history-app-icon)');
    await row.waitForDisplayed({ timeout: 30000 });
    assert.match(await row.getText(), /fellow americans/i);
    const icon = await row.$(".history-app-icon");
    assert.ok((await icon.getAttribute("src")).startsWith("data:image/png;base64,"));
    // Drawn: the picture decoded to its size.
    await eventually(async () => (await browser.execute((img) => img.complete && img.naturalWidth > 0, icon)), { what: "the icon drawn" });
    const rows = await browser.$$("li.history-row");
    assert.equal(rows.length, 2);
    let without = 0;
    for (const r of rows) if ((await r.getText()).includes("an older note")) without += (await r.$$(".history-app-icon")).length === 0 ? 1 : 0;
    assert.equal(without, 1, "the Gedit row shows no icon");
    await app.screenshot("history_app_icons");
  });
});
