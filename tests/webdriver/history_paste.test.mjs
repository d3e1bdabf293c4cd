// Paste again from the History page: with no other window to paste into, Orvalo's window comes
// back and says why in words; with a GTK text field of another program behind Orvalo's window, a
// dictation's Paste again puts its polished text at that field's cursor (the program reports its
// field's text on its standard output).
import assert from "node:assert/strict";
import path from "node:path";
import { spawn } from "node:child_process";
import { after, before, test } from "node:test";
import { artifacts, eventually, run, startApplication } from "./lib/harness.mjs";
import { activeWindow, installScriptedModel, invokeFromPage } from "./lib/history.mjs";

const kPolished = "Paste me again, please.";

let app;
let fields;
let fieldsOutput = "";

function startTextFields() {
  const child = spawn(process.env.ORVALO_TEST_TEXT_FIELDS_APP, [], { stdio: ["pipe", "pipe", "pipe"] });
  child.stdout.on("data", (chunk) => (fieldsOutput += chunk.toString("utf8")));
  return child;
}

// The whole screen, as the person sees it (the session's own screenshot shows only Orvalo's page).
function screenShot(name) {
  const file = path.join(artifacts, `${name}.png`);
  run("import", ["-window", "root", file]);
  return file;
}

// Focuses `button` and presses Return through the X server, as a person at the keyboard does: a
// WebDriver click would wait on a window that steps aside in the middle of it.
async function pressWithKeyboard(browser, button) {
  await browser.execute((b) => b.focus(), button);
  await eventually(async () => await browser.execute((b) => document.activeElement === b, button), { what: "the button focused" });
  run("xdotool", ["key", "--clearmodifiers", "Return"]);
}

before(async () => {
  installScriptedModel();
  app = await startApplication("history_paste");
});
after(async () => {
  fields?.kill("SIGTERM");
  await app?.stop();
});

test("with no other window to paste into, Orvalo's window comes back and says why", async () => {
  const { browser } = app;
  await app.step("a dictation in the history, and no other program's window", async () => {
    await app.waitForText("Home");
    const now = Math.floor(Date.now() / 1000);
    await invokeFromPage(browser, "import_restored_history", {
      entries: [{ synced_from: "seed:paste", file_name: `orvalo-${now}`, timestamp: now, saved: false, title: "Recording",
        transcription_text: "paste me again please", post_processed_text: kPolished, is_agent: false, app_name: "Gedit", kind: "dictation" }],
    });
    await app.openPage("History");
    await app.waitForText(kPolished);
  });
  await app.step("Paste again refuses in words", async () => {
    await pressWithKeyboard(browser, await browser.$("li.history-row").$("button=Paste again"));
    await app.waitForText("No other window came to the front to paste into", { timeout: 20000 });
    assert.equal(fieldsOutput, "", "no other program ran");
    await app.screenshot("history_paste_refused");
  });
});

test("Paste again puts the dictation's text into the field of the window behind Orvalo's", async () => {
  const { browser } = app;
  let main = "";
  await app.step("Orvalo's window", async () => {
    main = await eventually(() => activeWindow() || null, { what: "Orvalo's window in front" });
  });
  await app.step("another program's text field, then Orvalo's window in front of it", async () => {
    fields = startTextFields();
    await eventually(() => fieldsOutput.includes("ready\n"), { timeout: 20000, what: "the text fields program ready" });
    run("xdotool", ["windowactivate", "--sync", main]);
    await eventually(() => activeWindow() === main, { what: "Orvalo's window in front again" });
    await app.waitForText(kPolished);
    await app.screenshot("history_paste_before");
  });
  await app.step("Paste again, pressed with the keyboard", async () => {
    await pressWithKeyboard(browser, await browser.$("li.history-row").$("button=Paste again"));
    await eventually(() => fieldsOutput.includes(`entry: ${kPolished}\n`), { timeout: 20000, what: "the text in the other program's field" });
    assert.notEqual(activeWindow(), main, "Orvalo's window stepped aside");
    screenShot("history_paste_pasted");
  });
});
