// Meetings come back from the account's mirror in a stand-in cloud on 127.0.0.1. Signed out,
// Recently deleted offers the sign-in in place of the restore; signed in (the first sign-in's
// restore finds the mirror empty), a meeting moved to Recently deleted comes back from there,
// whole and with the mirror's newer title, when "Restore from the Cloud" finds it in the mirror,
// and a meeting only the mirror has comes in as the mirror's copy. A second start on a new
// computer (an empty data folder) restores the whole mirror by itself once someone signs in. Signed
// in, Ask asks the team's shared meetings through the cloud's excerpts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, eventually, run, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, startFakeCloud } from "./lib/fake_cloud.mjs";
import { invokeFromPage } from "./lib/history.mjs";

const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
const first = process.env.XDG_DATA_HOME;
const second = path.join(process.env.HOME, "new-computer-data");
const kept = "5a0c7d2e-1b3f-4c5d-8e9f-0a1b2c3d4e5f";
const cloudOnly = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

const record = (id, title, words) => ({
  id,
  title,
  source: "zoom",
  started_at: 1766800000000,
  duration_ms: 1800000,
  user_notes: "",
  segments: [
    { speaker: "me", start_ms: 0, text: `${words}, first part` },
    { speaker: "them", start_ms: 4000, text: `${words}, second part` },
  ],
});

let app;
let cloud;
before(async () => {
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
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
});

// The open account's history database under the data folder `folder`, and its folder.
function database(folder) {
  const root = path.join(folder, "com.tesk.orvalo");
  const found = fs.readdirSync(root, { recursive: true }).find((f) => path.basename(String(f)) === "history.db");
  assert.ok(found, `no history.db under ${folder}`);
  return path.join(root, String(found));
}
const accountFolder = (folder) => path.dirname(database(folder));
function sql(folder, query) {
  const out = run("sqlite3", ["-cmd", ".timeout 5000", "-json", database(folder), query]);
  return out.trim() === "" ? [] : JSON.parse(out);
}
const segmentTexts = (folder, id) => sql(folder, `SELECT text FROM meeting_segments WHERE meeting_id = '${id}' ORDER BY start_ms`).map((r) => r.text);

const click = (selector) => clickWhenReady(app.browser, selector);
const note = async () => await app.browser.$("#mirror-restore-row").getText();

test("a binned meeting comes back from Recently deleted through the mirror, and a new computer restores the mirror once signed in", async () => {
  app = await startApplication("meetings_cloud_restore", { env: { XDG_DATA_HOME: first } });
  await app.step("a meeting on this computer is moved to Recently deleted", async () => {
    await eventually(async () => (await app.browser.execute(() => typeof window.__ORVALO__?.invoke)) === "function", { what: "the page's bridge" });
    assert.equal(await invokeFromPage(app.browser, "import_cloud_meetings", { meetings: [record(kept, "Quarterly planning", "local words")] }), 1);
    await click("button.nav-item=Meetings");
    const row = await app.browser.$(`li.meeting-row[data-id="${kept}"]`);
    await row.waitForExist({ timeout: 20000 });
    await (await row.$("button.meeting-bin")).click();
    await eventually(() => sql(first, `SELECT id FROM meetings WHERE id = '${kept}'`).length === 0, { what: "the meeting binned" });
    assert.ok(fs.existsSync(path.join(accountFolder(first), "meetings-bin", kept, "deleted-meeting.json")));
  });
  await app.step("signed out, Recently deleted offers the sign-in instead of the restore", async () => {
    await click("#meetings-tab-bin");
    await app.waitForText("Sign in to bring back the meetings your account keeps in the cloud.");
    assert.equal(await app.browser.$("#mirror-restore").isExisting(), false);
    await app.screenshot("meetings_cloud_restore_signed_out");
  });
  await app.step("signing in restores the empty mirror by itself, once", async () => {
    await click("#sign-in-button");
    await app.waitForText("Restore from the Cloud", { timeout: 40000 });
    await eventually(() => cloud.state.mirrorRequests.length === 1, { what: "the first sign-in's restore" });
    // The account's sync state is written once the mirror's answer is taken in, after the request.
    const syncState = path.join(accountFolder(first), "history_sync.json");
    await eventually(() => fs.existsSync(syncState) && JSON.parse(fs.readFileSync(syncState, "utf8")).mirror_restored === true,
      { what: "the restore noted in the account's sync state" });
  });
  await app.step("Restore from the Cloud brings the binned meeting back whole, with the mirror's title, and the mirror's other meeting", async () => {
    cloud.state.mirror = [record(kept, "Quarterly planning (renamed in the cloud)", "mirror words"), record(cloudOnly, "Design review", "cloud words")];
    await click("#mirror-restore");
    await eventually(async () => (await note()).includes("2 meetings restored from the cloud."), { what: "the restore's result" });
    assert.match(cloud.state.mirrorRequests.at(-1).authorization, /^Bearer /);
    assert.match(cloud.state.mirrorRequests.at(-1).device ?? "", /^[0-9a-f-]{32,36}$/);
    await app.waitForText("Nothing is in Recently deleted.");
    await app.screenshot("meetings_cloud_restore_restored");
    // From Recently deleted: the local transcript, not the mirror's; the bin entry gone.
    assert.deepEqual(segmentTexts(first, kept), ["local words, first part", "local words, second part"]);
    assert.equal(sql(first, `SELECT title FROM meetings WHERE id = '${kept}'`)[0].title, "Quarterly planning (renamed in the cloud)");
    assert.equal(fs.existsSync(path.join(accountFolder(first), "meetings-bin", kept)), false);
    assert.ok(app.log().includes(`Meeting ${kept}: restored from Recently deleted`));
    // From the mirror: its copy.
    assert.deepEqual(segmentTexts(first, cloudOnly), ["cloud words, first part", "cloud words, second part"]);
    await click("#meetings-tab-library");
    await app.waitForText("Quarterly planning (renamed in the cloud)");
    await app.waitForText("Design review");
  });
  await app.step("a second restore finds nothing new", async () => {
    await click("#meetings-tab-bin");
    await click("#mirror-restore");
    await eventually(async () => (await note()).includes("Every meeting in the cloud is already on this computer."), { what: "the second restore" });
    assert.equal(sql(first, "SELECT count(*) AS n FROM meetings")[0].n, 2);
  });
  await app.step("signed in, Ask can ask the team's shared meetings: the cloud's excerpts go to the corpus chat", async () => {
    assert.equal(await invokeFromPage(app.browser, "change_meetings_transcription_mode_setting", { mode: "cloud" }), null);
    cloud.state.teamExcerpts = "[Roadmap review, 2026-12-01] Bea: the beta opens on the ninth of February.";
    cloud.state.teamMeetings = [{ id: "team-1", title: "Roadmap review" }];
    cloud.state.corpusAnswer = "Your team said the beta opens on the ninth of February.";
    await click("#meetings-tab-ask");
    await click("#ask-team");
    await (await app.labelled("Your question")).setValue("When does the beta open?");
    await click("button.ask-send");
    await app.waitForText("Your team said the beta opens on the ninth of February.", { timeout: 30000 });
    assert.deepEqual(cloud.state.teamQuestions, ["When does the beta open?"]);
    assert.equal(cloud.state.corpusChats.length, 1);
    const [chat] = cloud.state.corpusChats;
    assert.match(chat.authorization, /^Bearer /);
    assert.equal(chat.body.question, "When does the beta open?");
    assert.equal(chat.body.excerpts, cloud.state.teamExcerpts);
    assert.equal(await app.browser.$('span.ask-team-source[data-id="team-1"]').getText(), "Roadmap review");
    await app.screenshot("meetings_cloud_restore_team_ask");
  });
  await app.stop();
  app = null;

  app = await startApplication("meetings_cloud_restore_new_computer", { env: { XDG_DATA_HOME: second } });
  await app.step("on a new computer the first sign-in restores the whole mirror by itself", async () => {
    await click("button.nav-item=Meetings");
    await click("#meetings-tab-bin");
    await click("#sign-in-button");
    await app.waitForText("Restore from the Cloud", { timeout: 40000 });
    await eventually(() => sql(second, "SELECT count(*) AS n FROM meetings")[0].n === 2, { what: "the mirror restored" });
    assert.deepEqual(segmentTexts(second, kept), ["mirror words, first part", "mirror words, second part"]);
    await click("#meetings-tab-library");
    await app.waitForText("Quarterly planning (renamed in the cloud)");
    await app.waitForText("Design review");
  });
});
