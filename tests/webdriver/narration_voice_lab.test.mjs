// The Read aloud page's Narration and Voice lab tabs with the speech worker's address at a fake on
// 127.0.0.1 that answers the narration catalogue and speaks real audio (PCM and an MP3 made by
// ffmpeg): a script is narrated into a WAV file chosen in the save dialog, with its progress
// shown while the worker holds the answers; a take is made, played from its file, kept, renamed
// and exported through the save dialog. Every file is checked with ffprobe.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, run, startApplication } from "./lib/harness.mjs";
import { activeWindow, installScriptedModel, invokeFromPage, saveInSaveDialog } from "./lib/history.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { answerSaveDialog } from "./lib/dialogs.mjs";
import { kNarrationCatalog } from "./lib/speech_worker.mjs";

const catalog = kNarrationCatalog;

function base64url(text) {
  return Buffer.from(text).toString("base64").replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
}
const token = `eyJhbGciOiJIUzI1NiJ9.${base64url(JSON.stringify({ sub: "u-webdriver", exp: Math.floor(Date.now() / 1000) + 3600 }))}.c2ln`;

// Half a second of a 440 Hz tone as 16-bit little-endian samples.
function pcmTone(rate) {
  const n = Math.floor(rate / 2);
  const out = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) out.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  return out;
}

function ffprobe(file) {
  const out = run("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration", "-of", "json", file]);
  const info = JSON.parse(out);
  return { ...info.streams[0], duration: Number(info.format.duration) };
}

// The fake speech worker. `hold` keeps narration answers back until `release()`.
function startWorker(mp3) {
  const requests = [];
  let held = [];
  let holding = false;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      if (req.method === "GET" && req.url.startsWith("/voices")) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(catalog));
        return;
      }
      if (req.method === "POST" && (req.url === "/" || req.url === "")) {
        const asked = JSON.parse(body);
        requests.push({ ...asked, authorization: req.headers.authorization });
        const answer = () => {
          if (req.headers.authorization !== `Bearer ${token}`) {
            res.writeHead(401);
            res.end();
            return;
          }
          const pcm = asked.format === "pcm";
          res.writeHead(200, {
            "content-type": pcm ? "application/octet-stream" : "audio/mpeg",
            "x-orvalo-engine": asked.engine,
            "x-orvalo-format": pcm ? "pcm_s16le" : "mp3",
          });
          res.end(pcm ? pcmTone(asked.sample_rate) : mp3);
        };
        if (holding) held.push(answer);
        else answer();
        return;
      }
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        hold() {
          holding = true;
        },
        release() {
          holding = false;
          for (const a of held) a();
          held = [];
        },
        heldCount: () => held.length,
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}

let app;
let worker;
let pulse;
before(async () => {
  pulse = await startPulse(); // an output for the takes' player
  const mp3 = path.join(process.env.HOME, "tone.mp3");
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-ac", "1", "-ar", "24000",
    "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", "-y", mp3], { timeout: 30000 });
  worker = await startWorker(fs.readFileSync(mp3));
  installScriptedModel();
  app = await startApplication("narration_voice_lab", { env: { ORVALO_TTS_URL: worker.url } });
});
after(async () => {
  await app?.stop();
  await worker?.close();
  await pulse?.stop();
});

async function selectText(browser, id) {
  return await browser.execute((id) => {
    const s = document.querySelector(`#${id}-row select`);
    return s ? s.options[s.selectedIndex]?.text ?? "" : "";
  }, id);
}

test("a script is narrated into a WAV file chosen in the save dialog", async () => {
  const { browser } = app;
  const file = path.join(process.env.HOME, "Story narration.wav");
  // Two sentences of about 700 characters: two parts for the voice service.
  const sentence = `${"The lighthouse keeper counted the waves again ".repeat(15).trim()}.`;
  const script = `${sentence} ${sentence}`;

  await app.step("signed in, the Read aloud page opens on Narration with the cloud voices", async () => {
    await app.waitForText("Home");
    await invokeFromPage(browser, "set_auth_session", { accessToken: token, deviceId: "dev-webdriver" });
    await app.openPage("Read aloud");
    await browser.$("#read-aloud-tab-narration").click();
    assert.equal(await browser.$("#read-aloud-tab-narration").getAttribute("aria-selected"), "true");
    await eventually(async () => (await selectText(browser, "narration-voice")) === "Adrian (male, American)", {
      what: "the catalogue's default voice chosen",
    });
    await app.screenshot("narration_form");
  });

  await app.step("the narration shows its progress while the worker holds its answers", async () => {
    const main = activeWindow();
    await browser.$("#narration-script").setValue(script);
    await browser.$("#narration-format-row select").selectByVisibleText("WAV, 24 kHz");
    worker.hold();
    await browser.$("button=Save narration…").click();
    await answerSaveDialog(main, file); // the file appears only once the worker has answered
    await eventually(() => worker.heldCount() >= 1, { what: "a narration request at the worker" });
    await app.waitForText(/Narrating… 0 of 2 parts done/);
    assert.ok(await browser.$("#narration-progress").isDisplayed());
    await app.screenshot("narration_progress");
    worker.release();
    await eventually(() => worker.heldCount() === 0 && worker.requests.length === 2, { what: "both parts asked for" });
    worker.release();
  });

  await app.step("the file is one valid WAV of both parts and the page says where it is", async () => {
    await app.waitForText(`Saved to ${file}`, { timeout: 30000 });
    const info = ffprobe(file);
    assert.equal(info.codec_name, "pcm_s16le");
    assert.equal(Number(info.sample_rate), 24000);
    assert.equal(info.channels, 1);
    assert.ok(Math.abs(info.duration - 1.0) < 0.01, `two half-second parts, got ${info.duration} s`);
    // The two parts are asked for at once, so they may arrive in either order.
    const asked = worker.requests.slice(0, 2).sort((a, b) => Number(a.continuation) - Number(b.continuation));
    assert.deepEqual(asked.map((r) => [r.format, r.sample_rate, r.voice, r.continuation, r.authorization]), [
      ["pcm", 24000, "soniox.Adrian.en", false, `Bearer ${token}`],
      ["pcm", 24000, "soniox.Adrian.en", true, `Bearer ${token}`],
    ]);
    await app.screenshot("narration_saved");
  });

  await app.step("a blank script is refused in words without asking for a file", async () => {
    const before = worker.requests.length;
    await browser.$("#narration-script").setValue("   ");
    await browser.$("button=Save narration…").click();
    await app.waitForText("Write a script first.");
    assert.equal(worker.requests.length, before);
  });
});

test("a take is made, played, kept, renamed and exported", async () => {
  const { browser } = app;
  const exported = path.join(process.env.HOME, "Warm intro.mp3");
  let takeId = "";

  await app.step("the voice lab makes a take of the script", async () => {
    await browser.$("#read-aloud-tab-voice-lab").click();
    await app.waitForText("No takes yet.");
    await eventually(async () => (await selectText(browser, "lab-voice")) !== "", { what: "the voices in the lab" });
    await browser.$("#lab-voice-row select").selectByVisibleText("Bea (female, British)");
    await browser.$("#lab-script").setValue("Welcome to the show. Tonight we sail.");
    await browser.$("button=Make a take").click();
    await browser.$("h2=New take").waitForDisplayed({ timeout: 30000 });
    const asked = worker.requests.at(-1);
    assert.equal(asked.voice, "soniox.Bea.en");
    assert.equal(asked.format, "mp3");
    assert.equal(asked.bitrate, 128000);
  });

  await app.step("the new take plays from its file in the data folder", async () => {
    const audio = await browser.$("#fresh-take-row audio");
    await audio.waitForExist({ timeout: 20000 });
    const file = await audio.getAttribute("data-file");
    assert.ok(file.startsWith(`${dataDir}/`) && file.includes("/voice_lab/"), file);
    assert.match(await audio.getAttribute("src"), /^blob:/, "played from the bytes the asset address gave");
    takeId = path.basename(file, ".mp3");
    // Decoded: the player has the audio at its current position and beyond, and no error.
    await eventually(async () => {
      const a = await browser.execute(() => {
        const e = document.querySelector("#fresh-take-row audio");
        return { ready: e.readyState, error: e.error?.code ?? null };
      });
      assert.equal(a.error, null);
      return a.ready >= 3;
    }, { what: "the take's audio decoded by the page's player" });
    await browser.$("#fresh-take-row").scrollIntoView();
    await app.screenshot("lab_new_take");
  });

  await app.step("kept, it is listed among the takes", async () => {
    await browser.$("#fresh-take-row").$("button=Keep").click();
    await app.waitForText("Kept. It is in your takes below.");
    await browser.$(`#take-${takeId}-row`).waitForDisplayed();
    assert.match(await browser.$(`#take-${takeId}-row`).getText(), /Welcome to the show/);
  });

  await app.step("renamed, the name is shown and kept in the takes file", async () => {
    const row = browser.$(`#take-${takeId}-row`);
    await row.$("button=Rename").click();
    await app.labelled("Name of the take").setValue("Warm intro");
    await row.$("button=Save name").click();
    await app.waitForText("Renamed.");
    await eventually(async () => (await browser.$(`#take-${takeId}-title`).getText()) === "Warm intro", { what: "the new title" });
    const list = fs.readdirSync(dataDir, { recursive: true }).find((f) => String(f).endsWith(path.join("voice_lab", "history.json")));
    const takes = JSON.parse(fs.readFileSync(path.join(dataDir, String(list)), "utf8"));
    assert.equal(takes.find((t) => t.id === takeId).name, "Warm intro");
    await browser.$(`#take-${takeId}-row`).scrollIntoView();
    await app.screenshot("lab_renamed");
  });

  await app.step("exported through the save dialog, the copy is a valid MP3", async () => {
    const main = activeWindow();
    await browser.$(`#take-${takeId}-row`).$("button=Export…").click();
    await saveInSaveDialog(main, exported);
    await app.waitForText(`Exported to ${exported}`);
    const info = ffprobe(exported);
    assert.equal(info.codec_name, "mp3");
    assert.equal(Number(info.sample_rate), 24000);
    assert.ok(Math.abs(info.duration - 1) < 0.2, `about a second, got ${info.duration}`);
    await browser.$(`#take-${takeId}-row`).scrollIntoView();
    await app.screenshot("lab_exported");
  });
});
