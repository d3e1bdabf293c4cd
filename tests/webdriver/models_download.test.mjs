// A speech model through the Models page's own controls, from a download host on 127.0.0.1
// (named in the user's deployment file with the file's size and SHA-256) that sends the first
// 40 % at once and then trickles: the progress is seen on the page, the download is cancelled,
// downloaded again (a broken-off download always starts over), set to be used, and deleted.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { installScriptedModel } from "./lib/history.mjs";

const body = fs.readFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL);
const kFile = "whisper-medium-q4_1.bin";

// Serves `body` under /orvalo/models/<kFile>: a whole request sends 40 % and then 4 KB every
// 100 ms; a request with a Range start sends the rest at once. Every request is recorded.
function startTricklingHost() {
  const requests = [];
  const timers = new Set();
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, range: req.headers.range ?? null });
    if (req.url !== `/orvalo/models/${kFile}`) {
      res.writeHead(404).end();
      return;
    }
    if (req.method === "HEAD") {
      res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" }).end();
      return;
    }
    const from = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? "")?.[1] ?? 0);
    if (from > 0 && from < body.length) {
      res.writeHead(206, { "Content-Length": body.length - from, "Content-Range": `bytes ${from}-${body.length - 1}/${body.length}` });
      res.end(body.subarray(from));
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
    let sent = Math.floor(body.length * 0.4);
    res.write(body.subarray(0, sent));
    const timer = setInterval(() => {
      if (res.destroyed || sent >= body.length) {
        clearInterval(timer);
        timers.delete(timer);
        if (!res.destroyed) res.end();
        return;
      }
      res.write(body.subarray(sent, sent + 4096));
      sent += 4096;
    }, 100);
    timers.add(timer);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        requests,
        close() {
          for (const t of timers) clearInterval(t);
          server.closeAllConnections?.();
          return new Promise((r) => server.close(r));
        },
      }),
    ),
  );
}

let app;
let host;
before(async () => {
  host = await startTricklingHost();
  writeDeployment({
    speech_model_download_base: host.base,
    speech_model_files: { [kFile]: { size: body.length, sha256: crypto.createHash("sha256").update(body).digest("hex") } },
  });
  installScriptedModel(); // Whisper Small is there, so the window opens on its pages
  app = await startApplication("models_download");
});
after(async () => {
  await app?.stop();
  await host?.close();
});

test("a model downloads with its progress, is cancelled, downloaded again, used and deleted", async () => {
  const { browser } = app;
  const row = () => browser.$("div[data-model-id=medium]");
  const rowText = async () => await (await row()).getText();
  const modelFile = path.join(dataDir, "models", kFile);
  await app.step("the Models page offers Whisper Medium for download", async () => {
    await browser.$("nav").$("button=Models").click();
    await eventually(async () => /Download/.test(await rowText()), { what: "Whisper Medium's Download button" });
    await app.screenshot("models_page");
  });
  await app.step("Download shows the progress as it arrives", async () => {
    await (await row()).$("button=Download").click();
    await eventually(async () => /Downloading (4\d|5\d)%/.test(await rowText()), { timeout: 30000, what: "the progress past 40 %" });
    assert.ok(await (await row()).$("progress").isExisting());
    await app.screenshot("models_downloading");
  });
  await app.step("Cancel stops it and leaves it partly downloaded", async () => {
    await (await row()).$("button=Cancel").click();
    await app.waitForText("The download was cancelled.");
    await app.screenshot("models_cancelled");
    assert.ok(!fs.existsSync(modelFile));
  });
  await app.step("Try again downloads it again, from the start, to the end", async () => {
    const before = host.requests.filter((r) => r.method === "GET").length;
    await (await row()).$("button=Try again").click();
    await eventually(async () => /Use/.test(await rowText()), { timeout: 60000, what: "Whisper Medium on this computer" });
    const again = host.requests.filter((r) => r.method === "GET").slice(before);
    assert.equal(again.length, 1, JSON.stringify(host.requests));
    assert.equal(again[0].range, null);
    assert.equal(fs.statSync(modelFile).size, body.length);
  });
  await app.step("Use makes it the model in use", async () => {
    await (await row()).$("button=Use").click();
    await eventually(async () => /In use/.test(await rowText()), { what: "Whisper Medium in use" });
    await app.screenshot("models_in_use");
  });
  await app.step("Delete asks first, then removes the file", async () => {
    await (await row()).$("button=Delete").click();
    // It is the model in use (set to be used above): the question says dictation then needs another.
    await app.waitForText("Whisper Medium is the model dictation uses: once it is deleted, dictation needs another model. Delete it from this computer?");
    await (await row()).$("div[role=alertdialog]").$("button=Delete").click();
    await eventually(async () => /Download/.test(await rowText()), { what: "Whisper Medium downloadable again" });
    assert.ok(!fs.existsSync(modelFile));
  });
  await app.step("the on-device voice's install is refused in words: its files have no configured checksum", async () => {
    const voice = () => browser.$("#pack-kokoro-row");
    await (await voice()).$("button=Install").click();
    await eventually(async () => /no checksum is configured|not configured/.test(await (await voice()).getText()), {
      timeout: 30000,
      what: "the voice's refusal",
    });
    assert.ok(await (await voice()).$("button=Install").isEnabled());
    await app.screenshot("models_voice_refused");
  });
});
