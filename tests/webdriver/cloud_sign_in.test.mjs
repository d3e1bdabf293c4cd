// Signing in to the cloud from the window, as a new user does, against a stand-in cloud on
// 127.0.0.1 named in the user's deployment file: from a plain start the first run's last step
// signs in (the browser is a stand-in that follows the sign-in page's redirect back to this
// computer's loopback callback server, which this run moves to a free port); the page exchanges the
// code, keeps the session in the account's auth_store.json and hands it to the core, so a Cloud
// Mode dictation reaches the stand-in's speech worker with the bearer token and the device id. A
// token the cloud refuses once is refreshed through the page and the dictation sent again; a
// restart is still signed in without the browser; signing out leaves the cloud unoffered; a
// refused sign-in says so.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, laterPort, run, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";
import { dictations, phase, shortcutKeys, storedSetting } from "./lib/dictation.mjs";
import { historyDatabase } from "./lib/history.mjs";
import { SettingsUi } from "./lib/settings.mjs";

const speech = readWavSamples(process.env.ORVALO_TEST_JFK_WAV);
const keys = shortcutKeys();
const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const opened = path.join(process.env.HOME, "opened-addresses.txt");
const sessionKey = "sb-127-auth-token";

let app;
let pulse;
let cloud;
let callbackPort;
before(async () => {
  pulse = await startPulse();
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
  installRedirectFollower(opened);
  callbackPort = await laterPort();
  app = await start("cloud_sign_in");
});
after(async () => {
  keys.releaseIfHeld();
  await app?.stop();
  await cloud?.close();
  await pulse?.stop();
});

function start(name) {
  return startApplication(name, { env: { ORVALO_OAUTH_CALLBACK_PORT: String(callbackPort) } });
}

function openedAddresses() {
  try {
    return fs.readFileSync(opened, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function authStoreFile() {
  const registry = JSON.parse(fs.readFileSync(path.join(dataDir, "accounts.json"), "utf8"));
  return path.join(dataDir, "accounts", registry.active, "auth_store.json");
}

// The open account's sign-in store, as the core reads it.
function authStore() {
  const file = authStoreFile();
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : {};
}

function activeEntry() {
  const registry = JSON.parse(fs.readFileSync(path.join(dataDir, "accounts.json"), "utf8"));
  return registry.accounts.find((a) => a.slot === registry.active);
}

function storedSession() {
  const text = authStore()[sessionKey];
  return typeof text === "string" ? JSON.parse(text) : null;
}

// One dictation with the default shortcut while the speech sample plays into the microphone.
async function dictate() {
  await eventually(() => phase() === "idle", { timeout: 30000, what: "the idle phase before a dictation" });
  keys.press();
  await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
  await pulse.play(speech);
  keys.release();
  await eventually(() => phase() === "idle", { timeout: 60000, what: "the idle phase after the dictation" });
}

const click = (selector) => clickWhenReady(app.browser, selector);

test("from a plain start the first run signs in through the browser and a cloud dictation carries the session", async () => {
  const { browser } = app;
  const stepTitle = async () => await browser.$("#step-title").getText();
  await app.step("the first run's last step offers the sign-in; signed out, this computer is chosen", async () => {
    await app.waitForHeading("Welcome to Orvalo");
    await eventually(async () => {
      if ((await stepTitle()) === "Cloud or this computer") return true;
      await browser.$("button=Skip this step").click();
      return false;
    }, { what: "the last step" });
    const mode = await app.labelled("Transcription");
    await eventually(async () => (await mode.$("option:checked").getProperty("label")) === "On this computer", { what: "this computer preselected" });
    assert.equal(await mode.$('option[value="cloud"]').getProperty("disabled"), true);
    assert.ok(await browser.$("#sign-in-button").isDisplayed());
    assert.equal(storedSetting("transcription_mode"), "local");
  });
  await app.step("Sign in opens the sign-in page with a PKCE challenge and this computer's return address", async () => {
    await click("#sign-in-button");
    const address = await eventually(() => openedAddresses().find((a) => a.startsWith(`${cloud.auth}/authorize?`)), { what: "the sign-in page in the browser" });
    const query = new URL(address).searchParams;
    assert.equal(query.get("code_challenge_method"), "s256");
    assert.match(query.get("code_challenge") ?? "", /^[A-Za-z0-9_-]{43}$/);
    assert.match(query.get("redirect_to") ?? "", new RegExp(`^http://127\\.0\\.0\\.1:${callbackPort}/auth/callback\\?state=[0-9a-f]{32}$`));
  });
  await app.step("the browser comes back, the page shows the account and keeps the session where the core reads it", async () => {
    await app.waitForText("Signed in as ada@example.org");
    const session = await eventually(() => storedSession(), { what: "the session in auth_store.json" });
    assert.equal(session.user.id, user.id);
    assert.equal(session.user.email, user.email);
    assert.ok(session.refresh_token);
    assert.equal(cloud.state.issued.has(session.access_token), true);
    const store = authStore();
    assert.match(store["orvalo-device-id"] ?? "", /^[0-9a-f-]{32,36}$/);
    // The tokens are this user's alone to read.
    assert.equal(fs.statSync(authStoreFile()).mode & 0o777, 0o600);
    // The verifier was used up by the exchange.
    assert.equal(store[`${sessionKey}-code-verifier`], undefined);
    assert.deepEqual(cloud.state.tokenRequests.map((r) => r.grant), ["pkce"]);
    // The account list is written when the page binds the session, after it shows the account.
    const entry = await eventually(() => (activeEntry()?.user_id === user.id ? activeEntry() : null), { what: "the account bound to the user" });
    assert.equal(entry.user_id, user.id);
    assert.equal(entry.email, user.email);
    assert.equal(entry.display_name, user.name);
    assert.equal(entry.signed_in, true);
    await app.screenshot("cloud_sign_in_signed_in");
  });
  await app.step("signed in, the cloud can be chosen and Finish keeps it", async () => {
    const mode = await app.labelled("Transcription");
    await eventually(async () => (await mode.$('option[value="cloud"]').getProperty("disabled")) === false, { what: "the cloud offered" });
    await mode.selectByVisibleText("In the cloud");
    await eventually(() => storedSetting("transcription_mode") === "cloud", { what: "the cloud mode kept" });
    await browser.$("button=Finish").click();
    await app.waitForHeading("Home");
    await eventually(async () => /Signed in as ada@example\.org/.test(await browser.$("#account-state").getText()), { what: "the account on Home" });
  });
  await app.step("a dictation reaches the cloud's speech worker with the bearer token and the device id", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    await dictate();
    await eventually(() => cloud.state.transcriptions.length === 1, { what: "the cloud request" });
    const [request] = cloud.state.transcriptions;
    const session = storedSession();
    assert.equal(request.authorization, `Bearer ${session.access_token}`);
    assert.equal(request.device, authStore()["orvalo-device-id"]);
    assert.ok(request.bytes > 1000);
    await eventually(() => dictations().some((d) => /words from the cloud/.test(d.transcription_text)), { what: "the cloud's text in the history" });
  });
});

test("a token the cloud refuses is refreshed through the page and the dictation sent again", async () => {
  const before = storedSession().access_token;
  const count = cloud.state.transcriptions.length;
  await app.step("the cloud refuses the token once; the page refreshes it and the request is answered", async () => {
    cloud.refuseNextTranscription();
    await dictate();
    await eventually(() => cloud.state.transcriptions.length === count + 2, { what: "the refused request and its resend" });
    const [refused, resent] = cloud.state.transcriptions.slice(count);
    assert.equal(refused.refused, true);
    assert.equal(refused.authorization, `Bearer ${before}`);
    assert.equal(resent.refused, false);
    assert.notEqual(resent.authorization, `Bearer ${before}`);
    assert.ok(cloud.state.tokenRequests.some((r) => r.grant === "refresh_token"));
    await eventually(() => storedSession()?.access_token !== before, { what: "the refreshed session kept" });
    assert.equal(resent.authorization, `Bearer ${storedSession().access_token}`);
    await eventually(() => dictations().filter((d) => /words from the cloud/.test(d.transcription_text)).length === 2, { what: "the second cloud dictation" });
    assert.match(app.log(), /sending again with the refreshed token/);
  });
  await app.step("a cloud answer whose clock is an hour behind is said on Home, and the next one clears it", async () => {
    cloud.state.skewNext = 3600;
    await dictate();
    const text = await app.waitForText("This computer's clock is about 60 minutes ahead of the cloud's");
    assert.ok(text.includes("run timedatectl set-ntp true in a terminal"), "the Linux step that sets the clock right");
    await dictate();
    await eventually(async () => !(await app.visibleText()).includes("This computer's clock is about"), { what: "the clock warning cleared" });
  });
  await app.step("the cloud saying the account moved to another computer, or this computer was removed, is said with the way back", async () => {
    cloud.state.answerNext = { status: 409, body: { error: "session_claimed" } };
    await dictate();
    await app.waitForText("Your account is now in use on another computer, so the cloud was not used here. Sign in again to use it on this one.");
    assert.equal(await app.browser.$("#cloud-problem button").getText(), "Sign in again");
    cloud.state.answerNext = { status: 403, body: { error: "device_not_registered" } };
    await dictate();
    await app.waitForText("This computer was removed from your account. Sign in again to use the cloud here.");
    await app.screenshot("cloud_sign_in_device_revoked");
  });
});

test("a restart is signed in without the browser; signing out leaves the cloud unoffered; a refused sign-in says so", async () => {
  const browserVisits = openedAddresses().length;
  await app.step("the restarted application is signed in from the kept session", async () => {
    await app.stop();
    app = await start("cloud_sign_in_restart");
    await app.waitForHeading("Home");
    await eventually(async () => /Signed in as ada@example\.org/.test(await app.browser.$("#account-state").getText()), { what: "the account on Home" });
    const settings = new SettingsUi(app);
    await settings.open("accounts");
    await app.waitForText("Signed in as ada@example.org");
    assert.equal(openedAddresses().length, browserVisits);
  });
  await app.step("a dictation after the restart carries the kept session", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    const count = cloud.state.transcriptions.length;
    await dictate();
    await eventually(() => cloud.state.transcriptions.length === count + 1, { what: "the cloud request" });
    assert.equal(cloud.state.transcriptions[count].authorization, `Bearer ${storedSession().access_token}`);
    await app.screenshot("cloud_sign_in_accounts");
  });
  await app.step("signing out forgets the session and offers the sign-in again", async () => {
    await click("#sign-out-button");
    await (await app.browser.$("#sign-in-button")).waitForDisplayed({ timeout: 20000 });
    await eventually(() => storedSession() === null, { what: "the session gone from auth_store.json" });
    await eventually(() => activeEntry().signed_in === false, { what: "the account marked signed out" });
    // The device id stays with the computer.
    assert.ok(authStore()["orvalo-device-id"]);
  });
  await app.step("signed out, a dictation does not try the cloud", async () => {
    const count = cloud.state.transcriptions.length;
    await dictate();
    await eventually(() => app.log().includes("Cloud Mode dictation on this computer: not signed in"), { what: "the on-device route" });
    assert.equal(cloud.state.transcriptions.length, count);
  });
  await app.step("Home offers the sign-in instead of the cloud", async () => {
    await app.browser.$("button=Home").click();
    await app.waitForHeading("Home");
    await app.waitForText("Cloud transcription needs you signed in");
    assert.match(await app.browser.$("#account-state").getText(), /Not signed in/i);
  });
  await app.step("a sign-in the auth server refuses is said in words", async () => {
    cloud.refuseNextSignIn("This account is locked");
    const settings = new SettingsUi(app);
    await settings.open("accounts");
    await click("#sign-in-button");
    await app.waitForText("The sign-in was refused (This account is locked). Try again, or use another account.");
    assert.equal(storedSession(), null);
    assert.equal(activeEntry().signed_in, false);
    await app.screenshot("cloud_sign_in_refused");
  });
});

test("the account list asks before a switch and says what holds it back", async () => {
  await app.step("a second account on this computer is listed with its switch", async () => {
    const file = path.join(dataDir, "accounts.json");
    const registry = JSON.parse(fs.readFileSync(file, "utf8"));
    const now = new Date().toISOString().replace("Z", "+00:00");
    registry.accounts.push({ slot: "s1", user_id: "user-bea", email: "bea@example.org", display_name: "Bea Quinn", avatar_url: null, plan_label: null,
      workspace_name: null, signed_in: true, legacy_owner: false, pending: false, created_at: now, last_used_at: now });
    fs.writeFileSync(file, JSON.stringify(registry, null, 2));
    const settings = new SettingsUi(app);
    await app.browser.$("button=Home").click();
    await settings.open("accounts");
    await (await app.browser.$("#account-s1-row")).waitForDisplayed({ timeout: 20000 });
    assert.match(await app.browser.$("#account-s1-row").getText(), /Bea Quinn[\s\S]*bea@example\.org/);
  });
  await app.step("with a meeting still being processed, Switch says so and offers to go on anyway", async () => {
    run("sqlite3", ["-cmd", ".timeout 10000", historyDatabase(), `INSERT INTO meetings (id, title, started_at, status) VALUES ('m-proc', 'Weekly review', ${Date.now()}, 'processing')`]);
    const before = JSON.parse(fs.readFileSync(path.join(dataDir, "accounts.json"), "utf8")).active;
    await click('button[aria-label="Switch Bea Quinn"]');
    await app.waitForText("A meeting is still being processed; switching now stops it until this account opens again.");
    assert.ok(await app.browser.$("button=Switch anyway").isDisplayed());
    // Nothing was switched: the same account opens next.
    assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, "accounts.json"), "utf8")).active, before);
    await app.screenshot("cloud_sign_in_account_list");
  });
});
