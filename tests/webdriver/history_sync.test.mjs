// History sync's keys on the History page's Sync tab, with a Secret Service of the test's own
// (gnome-keyring, unlocked): keys are created, the recovery code is saved through the save dialog,
// the keys are forgotten after a confirmation and restored by typing the saved code.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { activeWindow, installScriptedModel, saveInSaveDialog } from "./lib/history.mjs";

let app;
let keyringPid = null;
before(async () => {
  // An empty password creates and unlocks the login collection; the daemon prints its variables.
  const out = run("sh", ["-c", "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets"]);
  keyringPid = Number(/GNOME_KEYRING_PID=(\d+)/.exec(out)?.[1] ?? 0) || null;
  installScriptedModel();
  app = await startApplication("history_sync");
});
after(async () => {
  await app?.stop();
  if (keyringPid) {
    try {
      process.kill(keyringPid);
    } catch {
      // already gone
    }
  }
});

test("sync keys are created, their recovery code saved, forgotten and restored from the code", async () => {
  const { browser } = app;
  const codeFile = path.join(process.env.HOME, "recovery-code.txt");
  const stateRow = () => browser.$("#sync-state-row");
  await app.step("the Sync tab says there are no keys yet", async () => {
    await browser.$("nav").$("button=History").click();
    await browser.$("#history-tab-sync").click();
    await eventually(async () => /No keys on this computer yet\./.test(await (await stateRow()).getText()), { what: "the no-keys state" });
    await app.screenshot("history_sync_none");
  });
  await app.step("Create keys stores them in the credential store", async () => {
    await browser.$("button=Create keys").click();
    await app.waitForText("Keys are set up on this computer.");
    await app.waitForText("Keys created. Save the recovery code somewhere safe.");
  });
  let code;
  await app.step("the recovery code is saved through the save dialog", async () => {
    const main = activeWindow();
    await browser.$("button=Save Recovery Code…").click();
    await saveInSaveDialog(main, codeFile);
    await app.waitForText("The recovery code was saved.");
    const text = fs.readFileSync(codeFile, "utf8");
    code = /^([0-9A-Z]{4}-){26}[0-9A-Z]$/m.exec(text)?.[0];
    assert.ok(code, text);
    assert.equal(fs.statSync(codeFile).mode & 0o777, 0o600);
    await app.screenshot("history_sync_ready");
  });
  await app.step("Forget asks first, then removes the keys", async () => {
    await browser.$("button=Forget the keys").click();
    await app.waitForText("Forget the keys on this computer?");
    await browser.$("div[role=alertdialog]").$("button=Forget the keys").click();
    await app.waitForText("The keys were removed from this computer.");
    await eventually(async () => /No keys on this computer yet\./.test(await (await stateRow()).getText()), { what: "the no-keys state" });
  });
  await app.step("a mistyped code is refused in words, the saved one restores the keys", async () => {
    const field = await browser.$("#sync-code-field");
    await field.setValue(code.slice(0, -1) + (code.endsWith("0") ? "1" : "0"));
    await browser.$("button=Restore").click();
    await app.waitForText("That isn't an Orvalo recovery code. Check it and try again.");
    await field.setValue(code.toLowerCase());
    await browser.$("button=Restore").click();
    await app.waitForText("The keys were restored.");
    await app.waitForText("Keys are set up on this computer.");
  });
  await app.step("the restored keys give the same recovery code", async () => {
    fs.rmSync(codeFile);
    const main = activeWindow();
    await browser.$("button=Save Recovery Code…").click();
    await saveInSaveDialog(main, codeFile);
    assert.match(fs.readFileSync(codeFile, "utf8"), new RegExp(`^${code}$`, "m"));
  });
});
