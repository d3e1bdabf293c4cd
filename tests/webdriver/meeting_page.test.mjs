// A meeting's own page, opened from the library while the meeting records: a cloud meeting heard
// from a PulseAudio pipe microphone shows its words on the page while it records (each utterance
// transcribed by a fake cloud worker on 127.0.0.1), is stopped from the page, gets the notes the
// worker writes, and is edited there: a speaker named for one part and then for the whole
// meeting, an action item ticked, a question asked and answered from the renamed transcript, the
// title changed and the meeting filed into a new folder. Every change is read back from the
// account's history.db; Back returns to the library.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, run, startApplication, within } from "./lib/harness.mjs";
import { scannedPdfOfPng, tablePng } from "./lib/pdf.mjs";
import { historyDatabase, sql as query } from "./lib/history.mjs";
import { completionsSeen, meetingStopped, recordingActive } from "./lib/meetings.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";
import { chooseInFileChooser } from "./lib/dialogs.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installRedirectFollower, signInFromAccounts, startFakeCloud } from "./lib/fake_cloud.mjs";
import { SettingsUi, presetSettings } from "./lib/settings.mjs";

const SPOKEN = "We ship the launch in May.";

// The cloud worker: every utterance is the same sentence; the notes and the chat answer are made
// from the transcript each request carries, so what the page shows can only come from a request
// that carried this meeting's words (and, for the chat, the speaker's new name).
// `accepts` tells the bearer tokens it answers.
function startWorker(accepts) {
  const seen = { stt: 0, summary: [], chat: [], followUp: [], failSummary: false, holdStt: false, heldStt: null };
  const server = http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size <= 64 * 1024 * 1024) chunks.push(c);
    });
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const reply = (status, value) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.method !== "POST") return reply(405, { error: "method" });
      const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      if (!accepts(bearer)) return reply(401, { error: "unauthorized" });
      let json = null;
      try {
        json = req.url === "/meeting-stt" ? null : JSON.parse(body.toString("utf8"));
      } catch {
        return reply(400, { error: "bad json" });
      }
      switch (req.url) {
        case "/meeting-stt":
          if (body.subarray(0, 4).toString("latin1") !== "fLaC") return reply(400, { error: "not flac" });
          seen.stt += 1;
          // Held, when the test asks, until it has seen what the page says meanwhile.
          if (seen.holdStt && !seen.heldStt) {
            seen.heldStt = () => reply(200, { text: SPOKEN });
            return;
          }
          return reply(200, { text: SPOKEN });
        case "/meeting-summary": {
          seen.summary.push(json);
          if (seen.failSummary) return reply(503, { error: "busy" });
          if (!String(json?.transcript ?? "").includes(`[You] ${SPOKEN}`)) return reply(422, { error: "meeting_transcript_missing" });
          return reply(200, {
            sections: [
              { id: "plan", heading: "Plan", body: "- Launch in May" },
              { id: "risks", heading: "Risks", body: "- The venue is not booked" },
            ],
            actionItems: ["Book the launch venue", "Send the press kit"],
            title: "Launch planning",
          });
        }
        case "/meeting-chat": {
          seen.chat.push(json);
          const transcript = String(json?.transcript ?? "");
          const who = /\[([^\]]+)\] We ship the launch in May\./.exec(transcript)?.[1] ?? "nobody";
          const attached = /Attached file "([^"]+)":\n([^\n]*)/.exec(String(json?.question ?? ""));
          if (attached) return reply(200, { answer: `From ${attached[1]}: ${attached[2]}` });
          return reply(200, { answer: `${who} said the launch ships in May.` });
        }
        case "/meeting-followup": {
          seen.followUp.push(json);
          const names = (json?.recipients ?? []).map((r) => r.name).join(", ");
          return reply(200, { subject: "Launch next steps", body: `Hi ${names},\n\nWe ship the launch in May.` });
        }
        default:
          return reply(404, { error: "no such path" });
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) }));
  });
}

let app;
let pulse;
let worker;
let cloud;
const user = { id: "u-page", email: "page@example.org", name: "Page Tester" };
before(async () => {
  pulse = await startPulse();
  // The sign-in is the window's own, against a stand-in auth server; the worker answers its tokens.
  cloud = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: cloud.auth });
  installRedirectFollower(path.join(process.env.HOME, "opened-addresses.txt"));
  worker = await startWorker((bearer) => cloud.state.issued.has(bearer));
  presetSettings({ transcription_mode: "cloud", transcription_mode_onboarding_complete: true, meeting_stt_engine: "utterance" });
  app = await startApplication("meeting_page", { env: { ORVALO_STT_URL: `${worker.url}/transcribe` } });
});
after(async () => {
  const logs = path.join(dataDir, "logs", "orvalo.log");
  if (fs.existsSync(logs)) fs.copyFileSync(logs, path.join(process.env.ORVALO_WEBDRIVER_ARTIFACTS, "meeting_page.orvalo.log"));
  await app?.stop();
  await pulse?.stop();
  await worker?.close();
  await cloud?.close();
});

function meeting(id) {
  return query(`SELECT id, title, status, folder, speaker_names, action_items, sections, summary_error, template_id, share_optout, user_notes FROM meetings WHERE id = '${id}'`)[0];
}

function audioPath(id) {
  return query(`SELECT audio_path FROM meetings WHERE id = '${id}'`)[0]?.audio_path;
}

function segments(id) {
  return query(`SELECT id, speaker, speaker_name, speaker_name_manual, text FROM meeting_segments WHERE meeting_id = '${id}' ORDER BY start_ms`);
}

const click = (selector) => clickWhenReady(app.browser, selector);

// Replaces a field's text as a person does: select all, then type.
async function retype(selector, text) {
  const field = await app.browser.$(selector);
  await field.waitForClickable({ timeout: 20000 });
  await field.click();
  await app.browser.keys(["Control", "a"]);
  await app.browser.keys("Backspace");
  await field.addValue(text);
}

async function transcriptText() {
  const t = await app.browser.$("section.meeting-transcript");
  return (await t.isExisting()) ? await t.getText() : "";
}

test("a meeting's page follows it live, shows its notes and keeps its edits", async () => {
  const { browser } = app;
  let id;
  await app.step("the page is set up and signed in", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await signInFromAccounts(app, user.email);
  });
  await app.step("a meeting recorded from the Meetings page opens on its own page", async () => {
    await click("button.nav-item=Meetings");
    await app.waitForText("No meetings yet.");
    await click("button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the recording's start" });
    id = await eventually(() => query("SELECT id FROM meetings")[0]?.id, { timeout: 10000, what: "the recording's row" });
    await click(`li.meeting-row[data-id="${id}"] button.meeting-open`);
    await (await browser.$(`section.meeting-detail[data-id="${id}"]`)).waitForExist({ timeout: 10000 });
    await app.waitForText("Words appear here as they are heard.");
    assert.match(await (await browser.$("span.meeting-state")).getText(), /Recording/);
  });
  let playing;
  await app.step("its words appear on the page while it records", async () => {
    // The speech, then the quiet after it that ends the speaker's last utterance.
    const speech = readWavSamples(process.env.ORVALO_TEST_JFK_WAV);
    playing = pulse.play(Buffer.concat([speech, Buffer.alloc(16000 * 2 * 3)]));
    await app.waitForText("Recording: speech is heard now.", { timeout: 30000 });
    await eventually(async () => (await transcriptText()).includes(SPOKEN), { timeout: 60000, what: "the live words on the page" });
    assert.equal(recordingActive(), true, "the words came while the meeting records");
    assert.match(await transcriptText(), /You\s*0:\d\d/);
    assert.ok(segments(id).length >= 1, "the words are stored segments");
    await (await browser.$("section.meeting-transcript")).scrollIntoView();
    await app.screenshot("meeting_page_live");
  });
  await app.step("stopped from its page, the meeting gets the worker's notes", async () => {
    await within(60000, "the microphone's sample", playing);
    const ended = completionsSeen(app);
    await click("section.meeting-detail button.rec-stop");
    await meetingStopped(app, ended);
    await eventually(() => meeting(id)?.status === "ready" && meeting(id).sections !== "[]", { timeout: 120000, what: "the notes in history.db" });
    assert.equal(meeting(id).summary_error, null);
    await app.waitForHeading("Launch planning", { timeout: 30000 });
    const notes = await (await browser.$("section.meeting-notes")).getText();
    for (const words of ["Plan", "- Launch in May", "Risks", "Book the launch venue", "Send the press kit"]) assert.ok(notes.includes(words), `${words} in ${notes}`);
    assert.match(await (await browser.$("span.meeting-state")).getText(), /Ready/);
    assert.equal(worker.seen.summary.length, 1);
    await (await browser.$("section.meeting-notes")).scrollIntoView();
    await app.screenshot("meeting_page_notes");
  });
  await app.step("its kept recording plays on its page", async () => {
    const file = audioPath(id);
    assert.ok(file && file.startsWith(`${dataDir}/`) && file.endsWith("/meeting.wav"), String(file));
    // 16 kHz, 16-bit, one channel after a 44-byte header.
    const seconds = (fs.statSync(file).size - 44) / 32000;
    assert.ok(seconds > 5, `${seconds} s kept`);
    const audio = await browser.$("audio.meeting-audio");
    await audio.waitForExist({ timeout: 20000 });
    assert.equal(await audio.getAttribute("data-file"), file);
    assert.match(await audio.getAttribute("src"), /^blob:/, "played from the bytes the asset address gave");
    const loaded = await eventually(async () => {
      const a = await browser.execute(() => {
        const e = document.querySelector("audio.meeting-audio");
        return { ready: e.readyState, duration: e.duration, error: e.error?.code ?? null };
      });
      assert.equal(a.error, null);
      return a.ready >= 2 && a.duration > 0 ? a : null;
    }, { timeout: 20000, what: "the recording decoded by the page's player" });
    assert.ok(Math.abs(loaded.duration - seconds) < 0.5, `${loaded.duration} s played of ${seconds} s kept`);
    // Played as a person plays it: the player's play button, the second from its left end (after
    // "back 15 seconds").
    await (await browser.$("li.audio-row")).scrollIntoView();
    const { width } = await audio.getSize();
    await audio.click({ x: -Math.floor(width / 2) + 56 });
    await eventually(async () => (await browser.execute(() => document.querySelector("audio.meeting-audio").currentTime)) > 0.5, {
      timeout: 20000,
      what: "the recording playing on",
    });
    assert.equal(await (await browser.$("li.audio-row .row-message.error")).isExisting(), false);
    await app.screenshot("meeting_page_audio");
    // The page reads sound files below the data folder and nothing else there: the history
    // database, or the recording reached through "..", is refused.
    const read = (file) =>
      browser
        .executeAsync((f, done) => {
          fetch(`asset://localhost/${encodeURIComponent(f)}`)
            .then((r) => r.arrayBuffer().then((b) => ({ status: r.status, bytes: b.byteLength })))
            .catch((e) => ({ error: String(e) }))
            .then(done);
        }, file)
        // The page's fetch of a refused address fails as a load error, which the driver reports.
        .catch((e) => ({ error: String(e) }));
    const allowed = await read(file);
    assert.equal(allowed.status, 200, JSON.stringify(allowed));
    assert.equal(allowed.bytes, fs.statSync(file).size);
    const refusals = () => app.log().split("Refused an asset address (403)").length - 1;
    const before = refusals();
    for (const refused of [historyDatabase(), `${path.dirname(file)}/../${path.basename(path.dirname(file))}/meeting.wav`]) {
      const r = await read(refused);
      assert.ok(r.error || r.status === 403, `${refused}: ${JSON.stringify(r)}`);
    }
    await eventually(() => refusals() === before + 2, { timeout: 10000, what: "both addresses refused as outside the scope" });
    await browser.execute(() => document.querySelector("audio.meeting-audio").pause());
  });
  await app.step("a speaker named for one part, then for the whole meeting", async () => {
    await click("button.speaker-name=You");
    await retype("input.rename-name", "Dana");
    await click("input.rename-everywhere");
    assert.equal(await (await browser.$("input.rename-everywhere")).isSelected(), false);
    await click("button.rename-save");
    await eventually(() => segments(id).every((s) => s.speaker_name === "Dana" && s.speaker_name_manual === 1), { timeout: 10000, what: "the parts named in history.db" });
    assert.equal(JSON.parse(meeting(id).speaker_names ?? "{}").you, undefined, "one part does not name the voice");
    await eventually(async () => (await transcriptText()).includes("Dana"), { timeout: 10000, what: "the part's new name" });

    await click("button.speaker-name=Dana");
    await retype("input.rename-name", "Dana Lee");
    assert.equal(await (await browser.$("input.rename-everywhere")).isSelected(), true);
    await click("button.rename-save");
    await eventually(() => JSON.parse(meeting(id).speaker_names ?? "{}").you === "Dana Lee", { timeout: 10000, what: "the voice's name in history.db" });
    await eventually(() => segments(id).every((s) => s.speaker_name === null), { timeout: 10000, what: "the parts following the voice's name" });
    await eventually(async () => (await transcriptText()).includes("Dana Lee"), { timeout: 10000, what: "the voice's new name on the page" });
  });
  await app.step("an action item ticked is stored", async () => {
    const box = await browser.$("#action-item-1");
    await box.waitForClickable({ timeout: 10000 });
    await box.click();
    await eventually(() => JSON.parse(meeting(id).action_items)[1]?.done === true, { timeout: 10000, what: "the item ticked in history.db" });
    assert.equal(JSON.parse(meeting(id).action_items)[0].done, false);
    await eventually(async () => (await browser.$("#action-item-1").isSelected()) === true, { timeout: 10000, what: "the box ticked" });
  });
  await app.step("a question about the meeting is answered from its renamed transcript", async () => {
    await (await browser.$("#chat-question")).setValue("When does the launch ship?");
    await click("button.chat-ask");
    const answer = "Dana Lee said the launch ships in May.";
    await eventually(async () => (await (await browser.$("section.meeting-chat")).getText()).includes(answer), { timeout: 30000, what: "the answer" });
    assert.equal(worker.seen.chat.length, 1);
    assert.equal(worker.seen.chat[0].question, "When does the launch ship?");
    assert.deepEqual(worker.seen.chat[0].history, []);
  });
  await app.step("files attached through the file dialog go with the next question as their text; a removed one does not", async () => {
    const plan = path.join(process.env.HOME, "plan.md");
    const other = path.join(process.env.HOME, "other.txt");
    fs.writeFileSync(plan, "The venue is the harbour hall.\n");
    fs.writeFileSync(other, "Nothing to see here.\n");
    for (const file of [plan, other]) {
      await click("button.chat-attach");
      await chooseInFileChooser("Attach a file to your question", file);
      await eventually(async () => (await (await browser.$("ul.attachments")).getText()).includes(path.basename(file)), { timeout: 20000, what: `${file} attached` });
    }
    await click(`button[aria-label="Remove other.txt"]`);
    await eventually(async () => !(await (await browser.$("ul.attachments")).getText()).includes("other.txt"), { timeout: 10000, what: "other.txt removed" });
    await (await browser.$("#chat-question")).setValue("Where is the venue?");
    await click("button.chat-ask");
    await eventually(async () => (await (await browser.$("section.meeting-chat")).getText()).includes("From plan.md: The venue is the harbour hall."),
      { timeout: 30000, what: "the answer from the attached file" });
    const asked = worker.seen.chat[1];
    assert.equal(asked.question, 'Where is the venue?\n\nAttached file "plan.md":\nThe venue is the harbour hall.');
    assert.equal(asked.history.length, 2, "the first question and its answer go along");
    assert.equal(await (await browser.$("ul.attachments")).isExisting(), false, "sent files are taken off the question");
    await (await browser.$("section.meeting-chat")).scrollIntoView();
    await app.screenshot("meeting_page_chat");
  });
  await app.step("a scanned PDF attached is read from the pictures of its pages", async () => {
    const scan = path.join(process.env.HOME, "scan.pdf");
    fs.writeFileSync(scan, scannedPdfOfPng(tablePng(), 2));
    await click("button.chat-attach");
    await chooseInFileChooser("Attach a file to your question", scan);
    await eventually(async () => (await (await browser.$("ul.attachments")).getText()).includes("scan.pdf"), { timeout: 60000, what: "scan.pdf attached" });
    await (await browser.$("#chat-question")).setValue("Which database?");
    await click("button.chat-ask");
    await eventually(async () => (await (await browser.$("section.meeting-chat")).getText()).includes("From scan.pdf: Page 1:"),
      { timeout: 30000, what: "the answer from the scanned file" });
    const question = worker.seen.chat[worker.seen.chat.length - 1].question;
    assert.ok(question.startsWith('Which database?\n\nAttached file "scan.pdf":\nPage 1:\n'), question);
    assert.match(question, /post grass \| Postgres[\s\S]*\n\nPage 2:\n[\s\S]*post grass \| Postgres/);
    await (await browser.$("section.meeting-chat")).scrollIntoView();
    await app.screenshot("meeting_page_chat_scanned_pdf");
  });
  await app.step("a follow-up e-mail is drafted for a person added by hand", async () => {
    await (await browser.$("input.recipient-new")).setValue("Ana Lee <ana@acme.com>");
    await click("button.recipient-add");
    await click("button.follow-up-draft");
    await eventually(async () => (await (await browser.$("#follow-up-subject")).getValue()) === "Launch next steps", { timeout: 30000, what: "the draft" });
    assert.match(await (await browser.$("#follow-up-body")).getValue(), /^Hi Ana Lee,/);
    assert.deepEqual(worker.seen.followUp[0].recipients, [{ email: "ana@acme.com", name: "Ana Lee" }]);
  });
  await app.step("notes written again while the worker fails say so in words and keep the notes", async () => {
    worker.seen.failSummary = true;
    await click("button.notes-regenerate");
    await eventually(async () => (await (await browser.$("section.meeting-notes")).getText()).includes("The notes could not be written:"),
      { timeout: 60000, what: "the failure in words" });
    assert.match(meeting(id).summary_error, /meeting-summary returned 503/);
    assert.ok((await (await browser.$("section.meeting-notes")).getText()).includes("- Launch in May"));
    await (await browser.$("section.meeting-notes")).scrollIntoView();
    await app.screenshot("meeting_page_notes_failed");
    worker.seen.failSummary = false;
  });
  await app.step("the title changed and the meeting filed into a new folder", async () => {
    await retype("#meeting-title-field", "Launch review");
    await click("button.title-save");
    await eventually(() => meeting(id).title === "Launch review", { timeout: 10000, what: "the title in history.db" });
    await app.waitForHeading("Launch review");
    await (await browser.$("select.detail-folder")).selectByVisibleText("New folder…");
    await (await browser.$("input.new-folder-name")).setValue("Launches");
    await click("button.new-folder-save");
    await eventually(() => meeting(id).folder === "Launches", { timeout: 10000, what: "the folder in history.db" });
    await app.waitForText("Filed in Launches.");
    await (await browser.$("h1")).scrollIntoView();
    await app.screenshot("meeting_page_edits");
    await (await browser.$("section.meeting-transcript")).scrollIntoView();
    await app.screenshot("meeting_page_edits_transcript");
  });
  await app.step("the template, the sharing choice, a notes section and the user's own notes are stored", async () => {
    await (await browser.$("select.meeting-template")).selectByVisibleText("Stand-up");
    await eventually(() => meeting(id).template_id === "standup", { timeout: 10000, what: "the template in history.db" });
    await click("#meeting-share-optout");
    await eventually(() => meeting(id).share_optout === 1, { timeout: 10000, what: "the meeting kept private in history.db" });
    await eventually(async () => (await browser.$("#meeting-share-optout").isSelected()) === true, { timeout: 10000, what: "the switch on" });
    await click('button[aria-label="Edit Risks"]');
    await retype("textarea.section-body-field", "- Book the harbour hall");
    await click("button.section-save");
    await eventually(() => JSON.parse(meeting(id).sections)[1]?.body === "- Book the harbour hall", { timeout: 10000, what: "the section in history.db" });
    assert.deepEqual(JSON.parse(meeting(id).sections).map((x) => x.heading), ["Plan", "Risks"]);
    await (await browser.$("#user-notes-field")).setValue("Ask Ana about the budget.");
    await click("button.user-notes-save");
    await eventually(() => meeting(id).user_notes === "Ask Ana about the budget.", { timeout: 10000, what: "the user's notes in history.db" });
    await (await browser.$("section.meeting-notes")).scrollIntoView();
    await app.screenshot("meeting_page_notes_edited");
  });
  await app.step("Transcribe again says what it does meanwhile, and the notes' refusal afterwards in words", async () => {
    const summaries = worker.seen.summary.length;
    worker.seen.holdStt = true;
    await click("button.notes-reprocess");
    await eventually(() => worker.seen.heldStt !== null, { timeout: 30000, what: "the first utterance sent again" });
    await app.waitForText("Transcribing the meeting and writing its notes…");
    assert.equal(meeting(id).status, "processing");
    await (await browser.$("section.meeting-notes")).scrollIntoView();
    await app.screenshot("meeting_page_reprocessing");
    worker.seen.heldStt();
    worker.seen.holdStt = false;
    await eventually(() => meeting(id).status === "ready" && worker.seen.summary.length > summaries, { timeout: 60000, what: "the meeting ready again" });
    // The voice keeps its name over the new transcript, so the worker does not find "[You]".
    assert.match(worker.seen.summary.at(-1).transcript, /^\[Dana Lee\] We ship the launch in May\./);
    assert.equal(meeting(id).summary_error, "meeting_transcript_missing");
    await app.waitForText("Orvalo's cloud turned the request down (meeting_transcript_missing).", { timeout: 20000 });
    // The page shows the new transcript alone: no line heard while the meeting recorded is left.
    const stored = segments(id).length;
    assert.ok(stored >= 1);
    await eventually(async () => (await transcriptText()).split(SPOKEN).length - 1 === stored, { timeout: 20000, what: `${stored} lines on the page` });
  });
  await app.step("Back returns to the library, which shows the edits", async () => {
    await click("button.meeting-back");
    const row = await browser.$(`li.meeting-row[data-id="${id}"]`);
    await row.waitForExist({ timeout: 10000 });
    await eventually(async () => /Launch review[\s\S]*in Launches/.test(await row.getText()), { timeout: 10000, what: "the row's title and folder" });
    // Anywhere on the row's text opens the meeting; another page of the window closes it again.
    // Its recording moved away meanwhile, the page says it cannot be opened.
    const file = audioPath(id);
    fs.renameSync(file, `${file}.away`);
    try {
      await (await row.$("div.row-facts")).click();
      await app.waitForHeading("Launch review");
      await app.waitForText("The recording could not be opened.");
      assert.equal(await (await browser.$("audio.meeting-audio")).isExisting(), false);
      await (await browser.$("li.audio-row")).scrollIntoView();
      await app.screenshot("meeting_page_audio_missing");
    } finally {
      fs.renameSync(`${file}.away`, file);
    }
    await click("button.nav-item=Home");
    await click("button.nav-item=Meetings");
    await (await browser.$(`li.meeting-row[data-id="${id}"]`)).waitForExist({ timeout: 10000 });
    assert.equal(await (await browser.$("section.meeting-detail")).isExisting(), false);
    assert.equal(app.log().includes("PANIC"), false);
  });
});

test("signed out, the meeting's cloud tools say they need a sign-in, and work once it is done from there", async () => {
  const { browser } = app;
  const id = query("SELECT id FROM meetings")[0].id;
  const disabled = async (selector) => !(await (await browser.$(selector)).isEnabled());
  await app.step("signed out from Settings › Accounts", async () => {
    await new SettingsUi(app).open("accounts");
    await click("#sign-out-button");
    await (await browser.$("#sign-in-button")).waitForDisplayed({ timeout: 20000 });
  });
  await app.step("the meeting's page offers the sign-in beside its chat, follow-up and notes, and does not send them", async () => {
    await click("button.nav-item=Meetings");
    await click(`li.meeting-row[data-id="${id}"] button.meeting-open`);
    await (await browser.$(`section.meeting-detail[data-id="${id}"]`)).waitForExist({ timeout: 10000 });
    const texts = {
      "#chat-cloud-needed": "Questions about this meeting are answered in the cloud: sign in to ask them.",
      "#follow-up-cloud-needed": "Follow-up e-mails are written in the cloud: sign in to draft one.",
      "#notes-cloud-needed": "This meeting's notes are written in the cloud: sign in to write them, or choose this computer for meetings in Settings.",
    };
    for (const [selector, text] of Object.entries(texts)) {
      const block = await browser.$(selector);
      await block.waitForExist({ timeout: 10000 });
      assert.ok((await block.getText()).includes(text), selector);
      assert.equal(await (await block.$("button.cloud-needed-sign-in")).getText(), "Sign in");
      // Signing out oneself is no problem to be told about.
      assert.equal((await block.getText()).includes("Your sign-in has ended"), false, selector);
    }
    await (await browser.$("#chat-question")).setValue("Who ships the launch?");
    for (const selector of ["button.chat-ask", "button.follow-up-draft", "button.notes-regenerate"]) assert.ok(await disabled(selector), selector);
    await (await browser.$("#chat-cloud-needed")).scrollIntoView();
    await app.screenshot("meeting_page_signed_out");
  });
  await app.step("Sign in beside the chat: the question can be asked at once, without a restart", async () => {
    const asked = worker.seen.chat.length;
    await click("#chat-cloud-needed button.cloud-needed-sign-in");
    await eventually(async () => !(await browser.$("#chat-cloud-needed").isExisting()), { timeout: 40000, what: "the sign-in finished" });
    for (const selector of ["#follow-up-cloud-needed", "#notes-cloud-needed"]) assert.equal(await browser.$(selector).isExisting(), false, selector);
    await click("button.chat-ask");
    await eventually(() => worker.seen.chat.length === asked + 1, { timeout: 30000, what: "the question sent" });
    assert.equal(worker.seen.chat.at(-1).question, "Who ships the launch?");
  });
});
