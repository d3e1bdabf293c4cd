// A second account for someone who already has one: Ada signs in on this computer (her slot is
// bound to her), then an added account (a pending slot, as "Add an account" leaves it) opens and
// she signs in there as herself again. Her sign-in is carried into her own slot and the
// application relaunches into it; the relaunched instance (no longer the one the driver started)
// finds the session in her slot's auth_store.json and hands it to the core, and the pending slot
// is set aside for deletion.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, processAlive, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, signInFromAccounts, startFakeCloud } from "./lib/fake_cloud.mjs";
import { installScriptedModel } from "./lib/history.mjs";
import { SettingsUi } from "./lib/settings.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const sessionKey = "sb-127-auth-token";
const registryFile = path.join(dataDir, "accounts.json");

let app;
let cloud;
let relaunched = null;
before(async () => {
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  installScriptedModel();
});
after(async () => {
  await app?.stop();
  if (relaunched) stopPid(relaunched);
  await cloud?.close();
});

const registry = () => JSON.parse(fs.readFileSync(registryFile, "utf8"));
const storedSession = (slot) => {
  const file = path.join(dataDir, "accounts", slot, "auth_store.json");
  const text = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8"))[sessionKey] : undefined;
  return typeof text === "string" ? JSON.parse(text) : null;
};
const logFile = path.join(dataDir, "logs", "orvalo.log");
const logText = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : "");

function stopPid(pid) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    // already gone
  }
}

test("signing in as someone who already has a slot here binds that slot and relaunches into it, signed in", async () => {
  let adaSlot;
  app = await startApplication("cloud_second_account");
  await app.step("Ada signs in; her slot is bound to her", async () => {
    await signInFromAccounts(app, user.email);
    // The page names the account as the sign-in is taken in; the list of accounts on the disk is
    // written beside it, so it is waited for.
    const bound = () => {
      const r = registry();
      const entry = r.accounts.find((a) => a.slot === r.active);
      return entry && entry.user_id === user.id ? { r, entry } : null;
    };
    const { r, entry } = await eventually(bound, { timeout: 30000, what: "Ada's slot bound to her on the disk" });
    adaSlot = r.active;
    assert.equal(entry.user_id, user.id);
    assert.equal(entry.signed_in, true);
  });
  await app.stop();
  app = null;

  // "Add an account": a new pending slot, opened at the next start.
  const pendingSlot = "s1900000000000000000";
  const r = registry();
  const now = new Date().toISOString().replace("Z", "+00:00");
  r.accounts.push({ slot: pendingSlot, user_id: null, email: null, display_name: null, avatar_url: null, plan_label: null, workspace_name: null,
    signed_in: false, legacy_owner: false, pending: true, created_at: now, last_used_at: now });
  r.active = pendingSlot;
  fs.mkdirSync(path.join(dataDir, "accounts", pendingSlot), { recursive: true });
  fs.writeFileSync(registryFile, JSON.stringify(r, null, 2));

  app = await startApplication("cloud_second_account_pending");
  const logBefore = logText().length;
  await app.step("the added account opens signed out and the list shows both", async () => {
    const settings = new SettingsUi(app);
    await settings.open("accounts");
    await (await app.browser.$(`#account-${adaSlot}-row`)).waitForDisplayed({ timeout: 20000 });
    assert.match(await app.browser.$(`#account-${adaSlot}-row`).getText(), /Ada Lovelace[\s\S]*ada@example\.org/);
    await (await app.browser.$(`#account-${pendingSlot}-row`)).waitForDisplayed({ timeout: 20000 });
    await (await app.browser.$("#sign-in-button")).waitForDisplayed({ timeout: 20000 });
    await app.screenshot("cloud_second_account_list");
  });
  await app.step("signing in there as Ada carries the session into her slot and relaunches into it", async () => {
    const exchanges = cloud.state.tokenRequests.filter((q) => q.grant === "pkce").length;
    await clickWhenReady(app.browser, "#sign-in-button");
    await eventually(() => cloud.state.tokenRequests.filter((q) => q.grant === "pkce").length === exchanges + 1, { what: "the code exchange" });
    await eventually(() => registry().active === adaSlot, { timeout: 30000, what: "Ada's slot opening next" });
    const after_ = registry();
    assert.ok(after_.pending_deletions.includes(pendingSlot), JSON.stringify(after_.pending_deletions));
    const session = await eventually(() => storedSession(adaSlot), { what: "the session in Ada's slot" });
    assert.equal(session.user.id, user.id);
    assert.ok(cloud.state.issued.has(session.access_token));
  });
  // The driver's instance is gone; the relaunched one is not the driver's.
  await app.stop().catch(() => undefined);
  app = null;
  await seeRelaunched(logBefore, adaSlot);
});

// The relaunched instance: the first start logged after the relaunch's waiter was set off, then
// its page handing the kept session to the core.
async function seeRelaunched(logBefore, adaSlot) {
  const since = () => logText().slice(logBefore);
  const started = await eventually(() => {
    const text = since();
    const at = text.search(/Relaunch: waiter \d+ will reopen/);
    if (at < 0) return null;
    const found = /[Ll]aunch identity \(startup\): pid=(\d+)/.exec(text.slice(at));
    return found ? { pid: Number(found[1]), from: logBefore + at + found.index } : null;
  }, { timeout: 60000, what: "the relaunched instance's start" }).catch((e) => {
    e.message += `\n--- the log since the sign-in ---\n${since().split("\n").filter((l) => /relaunch|launch identity \(startup|Initializing database/i.test(l)).join("\n")}`;
    throw e;
  });
  relaunched = started.pid;
  assert.ok(processAlive(relaunched), "the relaunched instance is running");
  await eventually(() => logText().slice(started.from).includes(`Auth session is for user ${user.id}`), { timeout: 60000, what: "the relaunched page's session" });
  assert.ok(logText().slice(started.from).includes(`Initializing database at ${path.join(dataDir, "accounts", adaSlot, "history.db")}`),
    "the relaunched instance opened Ada's slot");
  stopPid(relaunched);
  await eventually(() => !processAlive(relaunched), { timeout: 20000, what: "the relaunched instance's exit" });
  relaunched = null;
}
