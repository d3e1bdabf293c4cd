// History sync through the cloud between two data folders (two computers of one person), against
// a stand-in cloud on 127.0.0.1 whose auth server wants its publishable key: signed out, the Sync
// tab offers the sign-in instead of a sync; the first computer signs in, creates keys, saves the
// recovery code and sends a dictation up, encrypted; the second signs in, restores the keys from
// the code, and its sync brings that dictation into its own history (and sends its own up). The
// cloud's refusals, a token it refuses once and a dropped connection each say what happened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, run, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";
import { activeWindow, saveInSaveDialog } from "./lib/history.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const publishableKey = "pk-test-0123";
const first = process.env.XDG_DATA_HOME;
const second = path.join(process.env.HOME, "second-computer-data");
const codeFile = path.join(process.env.HOME, "recovery-code.txt");

let app;
let cloud;
let keyringPid = null;
before(async () => {
  const out = run("sh", ["-c", "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets"]);
  keyringPid = Number(/GNOME_KEYRING_PID=(\d+)/.exec(out)?.[1] ?? 0) || null;
  cloud = await startFakeCloud({ user, publishableKey });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base, cloud_auth_publishable_key: publishableKey });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  // The stand-in browser is a desktop entry of the data folder: the second one has it too.
  fs.cpSync(path.join(first, "applications"), path.join(second, "applications"), { recursive: true });
  for (const folder of [first, second]) {
    const models = path.join(folder, "com.tesk.orvalo", "models");
    fs.mkdirSync(models, { recursive: true });
    fs.copyFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL, path.join(models, "ggml-small.bin"));
  }
});
after(async () => {
  await app?.stop();
  await cloud?.close();
  if (keyringPid) {
    try {
      process.kill(keyringPid);
    } catch {
      // already gone
    }
  }
});

// The history database of the data folder `folder`, and a query on it.
function database(folder) {
  const root = path.join(folder, "com.tesk.orvalo");
  const found = fs.readdirSync(root, { recursive: true }).find((f) => path.basename(String(f)) === "history.db");
  return found ? path.join(root, String(found)) : null;
}
function sql(folder, query) {
  const db = database(folder);
  assert.ok(db, `no history.db under ${folder}`);
  const out = run("sqlite3", ["-cmd", ".timeout 5000", "-json", db, query]);
  return out.trim() === "" ? [] : JSON.parse(out);
}
// A dictation as the history keeps it, made on the computer of `folder`.
function addDictation(folder, text, timestamp) {
  const quoted = text.replace(/'/g, "''");
  sql(folder, `INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, is_agent, app_name, kind) VALUES ('orvalo-${timestamp}.wav', ${timestamp}, 0, '${quoted}', '${quoted}', 0, 'Text Editor', 'dictation')`);
}

async function openSyncTab() {
  await app.browser.$("nav").$("button=History").click();
  await app.browser.$("#history-tab-sync").click();
  await app.waitForText("Your history is encrypted on this computer before it is synced.");
}

async function signInHere() {
  await app.waitForText("Sign in to sync your history between your computers.");
  const button = await app.browser.$("#sign-in-button");
  await button.waitForClickable({ timeout: 30000 });
  await button.click();
  await app.waitForText("Signed in as ada@example.org", { timeout: 40000 });
}

async function syncNow() {
  const button = await app.browser.$("#sync-now");
  await button.waitForEnabled({ timeout: 20000 });
  await button.click();
}

const syncMessage = async () => await app.browser.$("#sync-cloud-row").getText();

test("a dictation made on one computer appears on the other through the cloud, encrypted", async () => {
  const now = Math.floor(Date.now() / 1000);
  let firstHistoryId;
  app = await startApplication("history_cloud_sync", { env: { XDG_DATA_HOME: first } });
  await app.step("signed out, the Sync tab offers the sign-in, not a sync", async () => {
    await openSyncTab();
    await app.waitForText("Sign in to sync your history between your computers.");
    assert.equal(await app.browser.$("#sync-now").isExisting(), false);
    // No history id before the first sync.
    assert.equal(await app.browser.$("#sync-id-row").isExisting(), false);
    await app.screenshot("history_cloud_sync_signed_out");
  });
  await app.step("the first computer signs in from the tab; the auth server got its publishable key", async () => {
    await signInHere();
    assert.ok(cloud.state.apiKeys.length > 0);
    assert.ok(cloud.state.apiKeys.every((k) => k === publishableKey), JSON.stringify(cloud.state.apiKeys));
    await app.waitForText("Create keys, or restore them with your recovery code, to sync.");
    assert.equal(await app.browser.$("#sync-now").isEnabled(), false);
  });
  await app.step("keys are created and the recovery code saved", async () => {
    await app.browser.$("button=Create keys").click();
    await app.waitForText("Keys are set up on this computer.");
    const main = activeWindow();
    await app.browser.$("button=Save Recovery Code…").click();
    await saveInSaveDialog(main, codeFile);
    await app.waitForText("The recovery code was saved.");
  });
  await app.step("Sync Now sends the dictation up, encrypted, and shows this computer's history id", async () => {
    addDictation(first, "Buy oat milk and call the plumber", now - 60);
    await syncNow();
    await eventually(async () => /Synced: 1 sent, 0 received\./.test(await syncMessage()), { what: "the sync's result" });
    assert.equal(cloud.state.history.length, 1);
    const [copy] = cloud.state.history;
    firstHistoryId = (await app.browser.$("#sync-id-row .row-subtitle").getText()).trim();
    assert.match(firstHistoryId, /^[0-9a-f-]{32,36}$/);
    assert.equal(copy.origin, firstHistoryId);
    const localId = sql(first, "SELECT id FROM transcription_history WHERE title LIKE 'Buy oat milk%'")[0].id;
    assert.equal(copy.id, `${firstHistoryId}:${localId}`);
    assert.ok(!JSON.stringify(copy).includes("oat milk"), "the cloud holds the words in the clear");
    const post = cloud.state.historyRequests.find((r) => r.method === "POST");
    assert.match(post.authorization, /^Bearer [\w-]+\.[\w-]+\.[\w-]+$/);
    assert.match(post.device ?? "", /^[0-9a-f-]{32,36}$/);
  });
  await app.step("a second sync has nothing to send", async () => {
    await syncNow();
    await eventually(async () => /Synced: 0 sent, 0 received\./.test(await syncMessage()), { what: "the second sync's result" });
    assert.equal(cloud.state.history.length, 1);
  });
  await app.stop();
  app = null;

  const code = /^([0-9A-Z]{4}-){26}[0-9A-Z]$/m.exec(fs.readFileSync(codeFile, "utf8"))?.[0];
  assert.ok(code);
  app = await startApplication("history_cloud_sync_second", { env: { XDG_DATA_HOME: second } });
  await app.step("the second computer signs in and restores the keys from the code", async () => {
    await openSyncTab();
    await signInHere();
    await app.browser.$("#sync-code-field").setValue(code);
    await app.browser.$("button=Restore").click();
    await app.waitForText("Keys are set up on this computer.");
  });
  await app.step("its sync brings the first computer's dictation and sends its own", async () => {
    addDictation(second, "Second computer notes", now - 30);
    await syncNow();
    await eventually(async () => /Synced: 1 sent, 1 received\./.test(await syncMessage()), { what: "the sync's result" });
    const rows = sql(second, "SELECT title, transcription_text, timestamp, app_name, kind, synced_from FROM transcription_history ORDER BY timestamp");
    assert.equal(rows.length, 2);
    assert.deepEqual(rows[0], {
      title: "Buy oat milk and call the plumber",
      transcription_text: "Buy oat milk and call the plumber",
      timestamp: now - 60,
      app_name: "Text Editor",
      kind: "dictation",
      synced_from: cloud.state.history[0].id,
    });
    assert.equal(rows[1].synced_from, null);
    assert.equal(cloud.state.history.length, 2);
    const secondId = (await app.browser.$("#sync-id-row .row-subtitle").getText()).trim();
    assert.notEqual(secondId, firstHistoryId);
    assert.equal(cloud.state.history[1].origin, secondId);
    await app.screenshot("history_cloud_sync_tab");
  });
  await app.step("the dictation from the first computer is in this computer's history list", async () => {
    await app.browser.$("#history-tab-list").click();
    await app.waitForText("Buy oat milk and call the plumber");
    await app.screenshot("history_cloud_sync_list");
    await app.browser.$("#history-tab-sync").click();
  });
  await app.step("a token the cloud refuses once is renewed and the sync goes through", async () => {
    const refreshes = cloud.state.tokenRequests.filter((r) => r.grant === "refresh_token").length;
    cloud.state.historyAnswers.push({ status: 401, body: { error: "invalid_token" } });
    await syncNow();
    await eventually(async () => /Synced: 0 sent, 0 received\./.test(await syncMessage()), { what: "the retried sync" });
    assert.equal(cloud.state.tokenRequests.filter((r) => r.grant === "refresh_token").length, refreshes + 1);
  });
  const failures = [
    ["a refusal", [{ status: 403, body: { error: "forbidden", message: "history sync is not part of this plan" } }],
      "The history was not synced. The cloud refused it (403, history sync is not part of this plan). Try again later."],
    ["a token refused again after its renewal", [{ status: 401, body: { error: "invalid_token" } }, { status: 401, body: { error: "invalid_token" } }],
      "The history was not synced. Your sign-in has expired. Sign in again, then try again."],
    // A browser sends a request again after a dropped connection: every connection is dropped.
    ["a dropped connection", "unreachable", "The history was not synced. The cloud can't be reached. Check this computer's connection, then try again."],
    ["an answer that is not the store's", [{ status: 200, body: { nothing: true } }], "The history was not synced. The cloud's answer could not be read (not a page of history copies). Try again later."],
  ];
  for (const [what, answers, sentence] of failures) {
    await app.step(`${what} is said in words and loses nothing`, async () => {
      const before = sql(second, "SELECT count(*) AS n FROM transcription_history")[0].n;
      cloud.state.historyAnswers.length = 0;
      if (answers === "unreachable") cloud.state.historyUnreachable = true;
      else cloud.state.historyAnswers.push(...answers);
      await syncNow();
      await eventually(async () => (await syncMessage()).includes(sentence), { what: sentence });
      assert.ok(!/\(no auth session\)|invalid_token/.test(await syncMessage()));
      cloud.state.historyUnreachable = false;
      assert.equal(sql(second, "SELECT count(*) AS n FROM transcription_history")[0].n, before);
      if (what === "a refusal") await app.screenshot("history_cloud_sync_refused");
    });
  }
  await app.step("after the failures the next sync works again", async () => {
    cloud.state.historyAnswers.length = 0;
    await syncNow();
    await eventually(async () => /Synced: 0 sent, 0 received\./.test(await syncMessage()), { what: "the sync after the failures" });
  });
});
