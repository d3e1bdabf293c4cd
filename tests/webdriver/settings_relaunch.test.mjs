// Relaunch on Settings → General: the application quits and a new instance starts in its place.
// The new instance is found by its start in the log after the relaunch's waiter was set off; it is
// the single instance of this desktop (the driver's run never is): a second launch hands it its
// arguments and ends at once, and the new instance acts on them.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { appBinary, dataDir, eventually, processAlive, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/history.mjs";
import { SettingsUi } from "./lib/settings.mjs";

let app;
let relaunched = null;
before(async () => {
  installScriptedModel();
  app = await startApplication("settings_relaunch");
});
after(async () => {
  await app?.stop();
  if (relaunched && processAlive(relaunched)) process.kill(relaunched, "SIGTERM");
});

test("Relaunch starts a new instance that is the desktop's single instance", async () => {
  let logBefore = 0;
  let first = 0;
  await app.step("the page is up and Relaunch is offered on General", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    first = Number(/Launch identity \([a-z-]+\): pid=(\d+)/.exec(app.log())?.[1] ?? 0);
    assert.ok(first > 0, "the first instance's pid is logged");
    await new SettingsUi(app).open("general");
    await (await app.browser.$("#relaunch_app")).scrollIntoView({ block: "center" });
    await app.screenshot("settings_relaunch_row");
    logBefore = app.log().length;
  });
  await app.step("Relaunch ends this instance and starts another", async () => {
    // The instance may be gone before the driver answers the click; what follows checks its effect.
    await (await app.browser.$("#relaunch_app")).click().catch(() => undefined);
    const since = () => app.log().slice(logBefore);
    const started = await eventually(() => {
      const text = since();
      const at = text.search(/Relaunch: waiter \d+ will reopen/);
      if (at < 0) return null;
      const found = /Launch identity \(startup\): pid=(\d+)/.exec(text.slice(at));
      return found ? { pid: Number(found[1]), from: logBefore + at + found.index } : null;
    }, { timeout: 60000, what: "the new instance's start" });
    relaunched = started.pid;
    assert.notEqual(relaunched, first);
    await eventually(() => !processAlive(first), { timeout: 30000, what: "the first instance's exit" });
    assert.ok(processAlive(relaunched), "the new instance runs");
    await app.stop().catch(() => undefined);
    app = null;
    logBefore = started.from;
  });
  // The new instance takes a second launch's arguments: the launch ends at once with 0.
  const handed = await eventually(() => {
    const r = spawnSync(appBinary, ["--copy-last"], { encoding: "utf8", timeout: 20000, env: { ...process.env, ORVALO_AUTOMATION: "" } });
    return r.status === 0 ? r : null;
  }, { timeout: 60000, interval: 500, what: "a second launch handed to the new instance" });
  assert.equal(handed.status, 0);
  const log = () => fs.readFileSync(`${dataDir}/logs/orvalo.log`, "utf8").slice(logBefore);
  // The new instance was started without that flag: its answer can only come from the hand-off.
  await eventually(() => /--copy-last: no dictations yet/.test(log()), { timeout: 20000, what: "the new instance acting on it" });
  assert.ok(processAlive(relaunched), "the new instance still runs");
  process.kill(relaunched, "SIGTERM");
  await eventually(() => !processAlive(relaunched), { timeout: 20000, what: "the new instance's exit" });
  relaunched = null;
});
