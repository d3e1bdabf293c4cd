// The people of a Zoom call named in a recorded meeting, as a person does it: signed in to Orvalo
// (a stand-in cloud on 127.0.0.1), Zoom is connected from the Meetings page's Connections through
// the browser (a stand-in browser that follows the redirects of a stand-in Zoom consent page and of
// the maker's return page to the application's loopback listener; the broker on the same stand-in
// exchanges the code only for the verifier of the attempt's challenge). On the meeting's own page
// the Zoom meeting number finds the meeting's past calls, one call's participants are imported
// (two pages of the report; a repeated name, one with spaces around it and an empty one are left
// out), and a voice of the transcript takes one of their names, kept sealed in history.db. A
// refused consent, a number with no past calls, an API refusal of the search and of the import,
// and finally a Zoom authorization that was taken back are each said in words on the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, laterPort, startApplication } from "./lib/harness.mjs";
import { historyDatabase, installScriptedModel, sql } from "./lib/history.mjs";
import { fillMeeting } from "./lib/lists.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, signInFromAccounts, startFakeCloud } from "./lib/fake_cloud.mjs";
import { startFakeZoom } from "./lib/fake_zoom.mjs";
import { startKeyring } from "./lib/keyring.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const kMeeting = "mtg-1766900000000";
const kTitle = "Design review";
// The meeting number as a person may type it, and as Zoom's API is asked for it.
const kTyped = "851 2345 6789";
const kNumber = "85123456789";
// A past call's UUID that needs escaping in the request's path.
const kCall = "abc+def==";
const kOtherCall = "Qx7/other==";
const opened = path.join(process.env.TMPDIR ?? "/tmp", "browser-opened.txt");

let app;
let keyring;
let cloud;
let zoom;

before(async () => {
  keyring = await startKeyring();
  installRedirectFollower(opened);
  installScriptedModel();
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth });
  zoom = await startFakeZoom({ clientId: "zoom-test-client-0123456", callbackPort: await laterPort(), authorized: (t) => cloud.state.issued.has(t) });
  zoom.state.meetings.set(kNumber, [
    { uuid: kCall, start_time: "2026-12-21T09:00:00Z" },
    { uuid: kOtherCall, start_time: "2026-12-14T09:00:00Z" },
  ]);
  zoom.state.participants.set(kCall, [
    [{ name: "Ann Lee", user_email: "ann@acme.test" }, { name: "Bob Stone", user_email: "bob@acme.test" }, { name: "  Ann Lee ", user_email: "ann@acme.test" }],
    [{ name: "Chen Wu", user_email: "chen@acme.test" }, { name: "   ", user_email: "" }],
  ]);
  const env = { ORVALO_TEST_HOOKS: "1", ...zoom.env };
  app = await startApplication("meeting_zoom_participants_first", { env });
  await app.waitForText("Home");
  await app.stop();
  // Segments in runs of three: "you", then "them:1" (a voice shown as "Voice 1").
  fillMeeting(kMeeting, kTitle, 6, Date.now() - 3600_000);
  app = await startApplication("meeting_zoom_participants", { env });
});
after(async () => {
  await app?.stop();
  await zoom?.close();
  await cloud?.close();
  await keyring?.stop();
});

const click = (selector) => clickWhenReady(app.browser, selector);

async function textOf(selector) {
  const element = await app.browser.$(selector);
  return (await element.isExisting()) ? await element.getText() : "";
}

async function waitForTextOf(selector, text, what) {
  let seen = "";
  await eventually(async () => {
    seen = await textOf(selector);
    return typeof text === "string" ? seen.includes(text) : text.test(seen);
  }, { timeout: 30000, what }).catch((e) => {
    e.message += ` (${selector} read "${seen}")`;
    throw e;
  });
}

async function openMeeting() {
  await app.openPage("Meetings");
  await click("#meetings-tab-library");
  await click(`li.meeting-row[data-id="${kMeeting}"] button.meeting-open`);
  await app.waitForHeading(kTitle);
}

async function findCalls(typed) {
  const field = await app.browser.$("input.zoom-number");
  await field.waitForDisplayed({ timeout: 30000 });
  await field.setValue(typed);
  await click("button.zoom-find-button");
}

const roster = () => sql(`SELECT zoom_roster FROM meetings WHERE id = '${kMeeting}'`)[0]?.zoom_roster;
const segments = () => sql(`SELECT speaker, speaker_name, speaker_name_zoom_origin AS zoom FROM meeting_segments WHERE meeting_id = '${kMeeting}' ORDER BY start_ms`);
const blockNames = () => app.browser.execute(() =>
  Array.from(document.querySelectorAll("li.transcript-block"), (b) => [b.dataset.speaker, b.querySelector(".speaker-name").innerText.trim()]));
// Whether the bytes of the account's history database (and its write-ahead log) hold `text`.
function databaseHolds(text) {
  const db = historyDatabase();
  return [db, `${db}-wal`].some((f) => fs.existsSync(f) && fs.readFileSync(f).includes(Buffer.from(text, "utf8")));
}

test("Zoom connects through the browser once signed in to Orvalo; a refused consent is said in words", async () => {
  await app.step("sign in to Orvalo", async () => {
    await signInFromAccounts(app, user.email);
  });
  await app.step("a consent refused at Zoom is said on the Zoom card, and nothing is connected", async () => {
    await app.openPage("Meetings");
    await click("#meetings-tab-connections");
    await waitForTextOf("#zoom", "Not connected.", "Zoom's state before connecting");
    zoom.state.refuseConsent = true;
    await click("button.zoom-connect");
    await waitForTextOf("#zoom", "Zoom sign-in was canceled.", "the refusal in words");
    assert.equal(zoom.state.leases.size, 0);
    assert.match(await textOf("#zoom"), /Not connected\./);
  });
  await app.step("Connect opens Zoom's consent page and the return to the loopback listener connects Zoom", async () => {
    const before = zoom.state.consents.length;
    await click("button.zoom-connect");
    await waitForTextOf("#zoom", "Connected.", "Zoom's connected state");
    const consent = zoom.state.consents[before];
    assert.equal(consent.client_id, "zoom-test-client-0123456");
    assert.equal(consent.redirect_uri, `${zoom.base}/auth/zoom/callback`);
    assert.equal(consent.code_challenge_method, "S256");
    assert.match(consent.state, /^[A-Za-z0-9_-]{43}$/);
    assert.match(consent.code_challenge, /^[A-Za-z0-9_-]{43}$/);
    const attempt = zoom.state.started.at(-1);
    assert.equal(Object.values(consent).some((v) => v.includes(attempt)), false, "the attempt id stays between the application and the broker");
    const exchange = zoom.state.brokerRequests.filter((r) => r.action === "exchange").at(-1);
    assert.equal(exchange.authorization.startsWith("Bearer ") && cloud.state.issued.has(exchange.authorization.slice(7)), true);
    assert.equal(zoom.state.leases.size, 1);
    // Nothing of the connection is kept in the clear beside the account's files.
    const account = path.dirname(historyDatabase());
    for (const f of fs.readdirSync(account, { recursive: true })) {
      const file = path.join(account, String(f));
      if (fs.statSync(file).isFile()) assert.equal(fs.readFileSync(file).includes(Buffer.from(zoom.state.access)), false, `${f} holds the Zoom token`);
    }
    await app.screenshot("meeting_zoom_participants_connected");
  });
});

test("a Zoom call's participants are imported on the meeting's page and name a voice of its transcript", async () => {
  await app.step("the meeting number finds the meeting's past calls", async () => {
    await openMeeting();
    await findCalls(kTyped);
    await eventually(async () => (await app.browser.$$("li.zoom-instance")).length === 2, { timeout: 30000, what: "the two past calls" });
    assert.match(await textOf("ul.zoom-instances"), /Call of .*2026/);
    const asked = zoom.state.apiRequests.at(-1);
    assert.equal(asked.path, `/v2/past_meetings/${kNumber}/instances`);
  });
  await app.step("Import takes the call's participants from both pages of its report", async () => {
    await click("li.zoom-instance:first-child button.zoom-take");
    await waitForTextOf("p.zoom-added", "3 names added.", "the count of names added");
    await waitForTextOf("p.zoom-names", "Attended: Ann Lee, Bob Stone, Chen Wu", "the names on the page");
    const pages = zoom.state.apiRequests.filter((r) => r.path.endsWith("/participants"));
    assert.deepEqual(pages.map((r) => [r.path, r.query.page_size, r.query.next_page_token]), [
      ["/v2/past_meetings/abc%2Bdef%3D%3D/participants", "300", ""],
      ["/v2/past_meetings/abc%2Bdef%3D%3D/participants", "300", "1"],
    ]);
    // Sealed in the meeting's row: neither the names nor the addresses in the clear.
    assert.match(roster(), /^orvalo-zoom-v1:[A-Za-z0-9+/]+=*$/);
    for (const clear of ["Bob Stone", "Chen Wu", "ann@acme.test"]) assert.equal(databaseHolds(clear), false, `history.db holds ${clear}`);
    await app.screenshot("meeting_zoom_participants_imported");
  });
  await app.step("importing the same call again adds nothing", async () => {
    await click("li.zoom-instance:first-child button.zoom-take");
    await waitForTextOf("p.zoom-added", "0 names added.", "nothing added the second time");
    assert.match(await textOf("p.zoom-names"), /Attended: Ann Lee, Bob Stone, Chen Wu$/);
  });
  await app.step("a voice of the transcript takes one of the names, everywhere it speaks", async () => {
    assert.deepEqual(await blockNames(), [["you", "You"], ["them:1", "Voice 1"]]);
    await click('li.transcript-block[data-speaker="them:1"] button.speaker-name');
    const chips = await app.browser.execute(() => Array.from(document.querySelectorAll("form.rename-form button.zoom-name"), (c) => c.innerText.trim()));
    assert.deepEqual(chips, ["Ann Lee", "Bob Stone", "Chen Wu"]);
    await click("button.zoom-name=Bob Stone");
    await eventually(async () => JSON.stringify(await blockNames()) === JSON.stringify([["you", "You"], ["them:1", "Bob Stone"]]),
      { timeout: 30000, what: "the voice named Bob Stone" });
    const named = segments().filter((s) => s.speaker === "them:1");
    assert.equal(named.length, 3);
    for (const s of named) {
      assert.equal(s.zoom, 1);
      assert.match(s.speaker_name, /^orvalo-zoom-label-v1:/);
    }
    assert.equal(segments().filter((s) => s.speaker === "you").every((s) => s.speaker_name === null), true);
    assert.equal(databaseHolds("Bob Stone"), false, "the name is kept sealed");
    await app.screenshot("meeting_zoom_participants_named");
  });
});

test("what Zoom refuses is said in words on the meeting's page", async () => {
  await app.step("a meeting number without past calls", async () => {
    await findCalls("999 888 7777");
    await app.waitForText("Zoom has no past calls of that meeting.");
    assert.equal((await app.browser.$$("li.zoom-instance")).length, 0);
  });
  await app.step("a search Zoom answers with an error leaves no calls from before on the page", async () => {
    await findCalls(kTyped);
    await eventually(async () => (await app.browser.$$("li.zoom-instance")).length === 2, { timeout: 30000, what: "the past calls" });
    zoom.state.apiAnswers.push({ status: 429, body: { code: 429, message: "Too many requests." } });
    await findCalls(kTyped);
    await waitForTextOf(".zoom-find-error", "Zoom is limiting requests. Please try again later.", "the search's refusal");
    assert.equal((await app.browser.$$("li.zoom-instance")).length, 0);
    await (await app.browser.$(".zoom-find-error")).scrollIntoView({ block: "center" });
    await app.screenshot("meeting_zoom_participants_search_refused");
  });
  await app.step("an import Zoom does not allow stores nothing", async () => {
    await findCalls(kTyped);
    await eventually(async () => (await app.browser.$$("li.zoom-instance")).length === 2, { timeout: 30000, what: "the past calls" });
    const before = roster();
    zoom.state.apiAnswers.push({ status: 403, body: { code: 4711, message: "No permission." } });
    await click("li.zoom-instance:nth-child(2) button.zoom-take");
    await waitForTextOf(".zoom-import-error", "Zoom didn't allow this request.", "the import's refusal");
    assert.equal(roster(), before);
    assert.match(await textOf("p.zoom-names"), /Attended: Ann Lee, Bob Stone, Chen Wu$/);
  });
  await app.step("a Zoom authorization taken back ends the connection, and the page says so", async () => {
    // Zoom no longer takes the saved tokens: the API refuses the access token and the token
    // endpoint the refresh token (invalid_grant).
    zoom.state.access = "taken-back";
    zoom.state.refresh = null;
    await click("li.zoom-instance:nth-child(2) button.zoom-take");
    await waitForTextOf(".zoom-import-error", "Your Zoom authorization was removed or expired. Reconnect in Settings → Account.", "the refusal in words");
    // The imported names are removed with the connection; the name a voice took stays.
    await eventually(async () => !(await app.browser.$("p.zoom-names").isExisting()), { timeout: 30000, what: "the imported names gone" });
    assert.equal(roster(), "[]");
    assert.deepEqual(await blockNames(), [["you", "You"], ["them:1", "Bob Stone"]]);
    await app.screenshot("meeting_zoom_participants_taken_back");
    await click("button.meeting-back");
    await click("#meetings-tab-connections");
    await waitForTextOf("#zoom", "Not connected.", "Zoom no longer connected");
    await app.screenshot("meeting_zoom_participants_disconnected");
  });
});
