// The application under a driver lives as long as its session: closing the session ends it, and
// so does the driver's own end when it cannot close the session (killed).
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import path from "node:path";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";

// The pids of the processes whose parent is `parent`.
function childrenOf(parent) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// The application the driver started (its child running the binary).
function applicationOf(app) {
  const [pid] = childrenOf(app.driver.pid).filter((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(process.env.ORVALO_BIN);
    } catch {
      return false;
    }
  });
  return pid;
}

test("closing the session ends the application", async () => {
  const app = await startApplication("lifecycle_close");
  let pid;
  await app.step("the driver started the application", async () => {
    pid = applicationOf(app);
    assert.ok(pid, "no application process under the driver");
    await app.waitForText("Orvalo");
    await eventually(() => fs.existsSync(path.join(dataDir, "runtime-state.json")), { what: "the published state" });
    await app.screenshot("lifecycle_close");
  });
  await app.step("closing the session ends it", async () => {
    await app.browser.deleteSession();
    app.browser = null;
    await eventually(() => !isRunning(pid), { timeout: 20000, what: "the application's end" });
    assert.match(app.log(), /Automation session closed window main/);
    // It ended through the exit clean-up, which takes the published state away.
    assert.equal(fs.existsSync(path.join(dataDir, "runtime-state.json")), false);
  });
  await app.stop();
});

test("a killed driver takes the application with it", async () => {
  const app = await startApplication("lifecycle_kill");
  let pid;
  await app.step("the driver started the application", async () => {
    pid = applicationOf(app);
    assert.ok(pid, "no application process under the driver");
    await app.waitForText("Orvalo");
    await app.screenshot("lifecycle_kill");
  });
  try {
    await app.step("killing the driver ends the application", async () => {
      app.driver.kill("SIGKILL");
      app.browser = null;
      await eventually(() => !isRunning(pid), { timeout: 20000, what: "the application's end" });
    });
  } finally {
    if (pid && isRunning(pid)) process.kill(pid, "SIGKILL");
    await app.stop();
  }
});
