// A meeting recorded with the live stream while the cloud worker refuses every stream key (404):
// both channels speak (the pipe microphone, and the speakers whose monitor is the system audio),
// so both live-stream tasks hold an utterance they can never send. Stopped from the Meetings page,
// the stop waits for the two tasks within one deadline, answers the page, and the application
// lives on: the kept channel files are transcribed again (each utterance by the worker's
// /meeting-stt) and the meeting gets the notes the worker writes from that transcript.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, processAlive, startApplication, within } from "./lib/harness.mjs";
import { presetSettings } from "./lib/settings.mjs";
import { sql as query } from "./lib/history.mjs";
import { recordingActive } from "./lib/meetings.mjs";
import { readWavSamples, startPulse } from "./lib/pulse.mjs";

const SPOKEN = "We ship the launch in May.";
// What the worker hears in each utterance, in turn: no two alike, so that no words of one channel
// read as the far side's words picked up by the microphone.
const HEARD = [SPOKEN, "Budget review happens on Friday.", "Marketing needs three more designers.",
  "Quarterly numbers look strong overall.", "Hiring opens again next spring.", "Legal signed the venue contract.",
  "Support tickets dropped after release.", "Travel plans wait for approval.", "Servers move north this winter.",
  "Nobody likes the new logo yet."];
// How long the recorder waits for the live-stream tasks at a stop (the product's constant).
const STREAM_WAIT_MS = 20000;

function startWorker(token) {
  const seen = { tokenRefused: 0, stt: [], summary: [] };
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
      const url = req.url.split("?")[0];
      if (req.method !== "POST") return reply(405, { error: "method" });
      if (req.headers.authorization !== `Bearer ${token}`) return reply(401, { error: "unauthorized" });
      switch (url) {
        case "/soniox-token":
          seen.tokenRefused += 1;
          return reply(404, { error: "no such path" });
        case "/meeting-stt":
          if (body.subarray(0, 4).toString("latin1") !== "fLaC") return reply(400, { error: "not flac" });
          seen.stt.push(Date.now());
          return reply(200, { text: HEARD[(seen.stt.length - 1) % HEARD.length] });
        case "/meeting-summary": {
          let json = null;
          try {
            json = JSON.parse(body.toString("utf8"));
          } catch {
            return reply(400, { error: "bad json" });
          }
          seen.summary.push(json);
          if (!String(json?.transcript ?? "").includes(SPOKEN)) return reply(422, { error: "meeting_transcript_missing" });
          return reply(200, {
            sections: [{ id: "plan", heading: "Plan", body: "- Launch in May" }],
            actionItems: ["Book the launch venue"],
            title: "Launch planning",
          });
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

// Plays s16le mono 16 kHz samples into the default speakers (the system audio's source).
function playIntoSpeakers(pcm) {
  const child = spawn("pacat", ["--playback", "--device=spk", "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=100"], {
    stdio: ["pipe", "ignore", "ignore"],
  });
  const done = new Promise((resolve, reject) => {
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`pacat ended with ${code}`))));
    child.once("error", reject);
  });
  child.stdin.end(pcm);
  return done;
}

function base64url(text) {
  return Buffer.from(text, "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const token = `eyJhbGciOiJIUzI1NiJ9.${base64url(JSON.stringify({ sub: "u-refused", exp: Math.floor(Date.now() / 1000) + 3600 }))}.c2ln`;

let app;
let pulse;
let worker;
before(async () => {
  pulse = await startPulse();
  worker = await startWorker(token);
  presetSettings({ transcription_mode: "cloud", transcription_mode_onboarding_complete: true, meeting_stt_engine: "soniox-stream" });
  app = await startApplication("meeting_stream_refused", { env: { ORVALO_STT_URL: `${worker.url}/transcribe` } });
});
after(async () => {
  const logs = path.join(dataDir, "logs", "orvalo.log");
  if (fs.existsSync(logs)) fs.copyFileSync(logs, path.join(process.env.ORVALO_WEBDRIVER_ARTIFACTS, "meeting_stream_refused.orvalo.log"));
  await app?.stop();
  await pulse?.stop();
  await worker?.close();
});

function meeting(id) {
  return query(`SELECT id, status, summary_error, sections, audio_path FROM meetings WHERE id = '${id}'`)[0];
}

function segments(id) {
  return query(`SELECT speaker, text FROM meeting_segments WHERE meeting_id = '${id}' ORDER BY start_ms`);
}

// The pid of the application the driver started (the process whose runtime state is published).
function applicationPid() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).pid ?? null;
  } catch {
    return null;
  }
}

test("a meeting whose live stream is refused stops once, lives on and gets its notes from the kept tracks", async () => {
  const { browser } = app;
  let id;
  let pid;
  await app.step("the page is set up and signed in", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    const signed = await browser.executeAsync((t, done) => {
      window.__ORVALO__.invoke("set_auth_session", { accessToken: t, deviceId: "dev-refused" }).then(() => done({ ok: true }), (e) => done({ error: String(e) }));
    }, token);
    assert.ok(signed.ok, JSON.stringify(signed));
    pid = await eventually(() => applicationPid(), { timeout: 10000, what: "the published pid" });
  });
  await app.step("a streamed meeting hears both sides while every stream key is refused", async () => {
    await clickWhenReady(browser, "button.nav-item=Meetings");
    await app.waitForText("No meetings yet.");
    await clickWhenReady(browser, "button.rec-start");
    await eventually(() => recordingActive(), { timeout: 30000, what: "the recording's start" });
    id = await eventually(() => query("SELECT id FROM meetings")[0]?.id, { timeout: 10000, what: "the recording's row" });
    const speech = readWavSamples(process.env.ORVALO_TEST_JFK_WAV);
    const withQuiet = Buffer.concat([speech, Buffer.alloc(16000 * 2 * 3)]);
    // One side after the other, so that neither channel's words overlap the other's (which the
    // stop would take for the far side heard by the microphone).
    await within(60000, "the speech into the microphone", pulse.play(withQuiet));
    await within(60000, "the speech into the speakers", playIntoSpeakers(withQuiet));
    for (const label of ["you", "them"]) {
      await eventually(() => app.log().includes(`Meeting ${id} [${label}]: token mint failed: soniox-token returned 404 Not Found`), {
        timeout: 30000,
        what: `the [${label}] stream's refused key`,
      });
    }
    assert.equal(segments(id).length, 0, "no live words came");
    assert.equal(recordingActive(), true);
  });
  await app.step("stopped from the Meetings page, the stop waits for both streams within one deadline", async () => {
    await clickWhenReady(browser, "button.rec-stop");
    await eventually(() => app.log().includes(`Meeting ${id} stopped (`), { timeout: 4 * STREAM_WAIT_MS, what: "the stop's end" });
    // Both tasks outlived the wait, and their wait ended at the same deadline: the two lines come
    // together, not a whole wait apart (as one wait per task, back to back, would have them).
    const late = app.log().split("\n").filter((line) => line.includes(`Meeting ${id}: stream task didn't finish in 20 s; continuing`));
    assert.equal(late.length, 2, late.join("\n"));
    const at = late.map((line) => {
      const [, h, m, sec] = /\]\[(\d\d):(\d\d):(\d\d)\]/.exec(line);
      return (Number(h) * 3600 + Number(m) * 60 + Number(sec)) * 1000;
    });
    assert.ok(at[1] - at[0] < STREAM_WAIT_MS / 2, late.join("\n"));
    assert.ok(new RegExp(`Meeting ${id}: [1-9]\\d* utterance\\(s\\) never reached the stream — keeping WAVs for reprocessing`).test(app.log()));
  });
  await app.step("the application answers the page after the stop and lives on", async () => {
    // The page's call of the stop was answered: the recording bar offers a new recording.
    await (await browser.$("button.rec-start")).waitForClickable({ timeout: 30000 });
    const answered = await browser.executeAsync((done) => {
      window.__ORVALO__.invoke("get_meetings", {}).then((v) => done({ ok: true, n: Array.isArray(v) ? v.length : -1 }), (e) => done({ error: String(e) }));
    });
    assert.ok(answered.ok, JSON.stringify(answered));
    assert.equal(processAlive(pid), true, "the application process is alive");
  });
  await app.step("the kept tracks are transcribed again and the meeting gets its notes", async () => {
    await eventually(() => meeting(id)?.status === "ready" && meeting(id).sections !== "[]", { timeout: 180000, what: "the notes in history.db" });
    assert.equal(meeting(id).summary_error, null);
    const speakers = new Set(segments(id).map((s) => s.speaker));
    assert.ok(speakers.has("you"), JSON.stringify([...speakers]));
    assert.ok([...speakers].some((s) => s.startsWith("them")), JSON.stringify([...speakers]));
    assert.ok(worker.seen.stt.length >= 2, `${worker.seen.stt.length} utterances transcribed`);
    assert.equal(worker.seen.summary.length, 1);
    assert.ok(String(worker.seen.summary[0].transcript).includes(SPOKEN));
    const audio = meeting(id).audio_path;
    assert.ok(audio && audio.startsWith(`${dataDir}/`) && audio.endsWith("/meeting.wav") && fs.existsSync(audio), String(audio));
    await clickWhenReady(browser, `li.meeting-row[data-id="${id}"] button.meeting-open`);
    await app.waitForHeading("Launch planning", { timeout: 30000 });
    const notes = await (await browser.$("section.meeting-notes")).getText();
    assert.ok(notes.includes("Launch in May"), notes);
    assert.equal(processAlive(pid), true, "the application process is alive");
    await app.screenshot("meeting_stream_refused_notes");
  });
});
