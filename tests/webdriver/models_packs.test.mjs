// The on-device language pack on the Models page, from a download host on 127.0.0.1 named in the
// user's deployment file with each file's size and SHA-256: the install's progress is shown as it
// arrives (held part-way by the host), Cancel stops it and leaves no unfinished file, and a second
// install finishes. A stand-in llama-server on PATH answers the version check, so this computer
// counts as one that can run the pack.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { startFakeModelServer, writeDeployment } from "./lib/fake_model_server.mjs";
import { installScriptedModel } from "./lib/history.mjs";

const kModel = "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf";
const kProjector = "mmproj-gemma-4-E4B-F16.gguf";
const kModelBytes = 3 * 1024 * 1024;
const kProjectorBytes = 1024 * 1024;
const kHeld = 1536 * 1024; // half of the model file: 37 % of the whole pack

let app;
let host;

// A llama-server that only answers `--version` as llama.cpp does.
function fakeLlamaServer() {
  const folder = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "llama-"));
  const program = path.join(folder, "llama-server");
  fs.writeFileSync(program, "#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo 'version: 4242 (0123abc)'; exit 0; fi\nexit 1\n");
  fs.chmodSync(program, 0o755);
  return folder;
}

// Every file under the data folder whose name ends in ".partial".
function partials() {
  return fs.readdirSync(dataDir, { recursive: true }).map(String).filter((f) => f.endsWith(".partial"));
}

function installed(name) {
  return fs.readdirSync(dataDir, { recursive: true }).map(String).some((f) => path.basename(f) === name);
}

before(async () => {
  host = await startFakeModelServer({ [kModel]: crypto.randomBytes(kModelBytes), [kProjector]: crypto.randomBytes(kProjectorBytes) },
    { pace: 64 * 1024, interval: 25 });
  writeDeployment({ language_model_download_base: `${host.base}/orvalo/models`, language_model_files: host.entries() });
  installScriptedModel();
  const llama = fakeLlamaServer();
  app = await startApplication("models_packs", { env: { PATH: `${llama}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  await host?.close();
});

test("the language pack's progress is shown, Cancel stops it, and a second install finishes", async () => {
  const { browser } = app;
  const install = () => app.labelled("Install On-device language pack");
  await app.step("open Models: the pack can be installed here", async () => {
    await app.waitForText("Home");
    await app.openPage("Models");
    await app.waitForText("Not installed (");
    await eventually(async () => (await install()).isEnabled(), { what: "the pack's Install button enabled" });
  });
  let held;
  await app.step("Install: the progress of what has arrived", async () => {
    held = host.holdNext(kHeld);
    await (await install()).click();
    await held.reached;
    // Part of 4 MB (the configured sizes are the whole), at most the 37 % the host has sent:
    // progress events are spaced in time, so the last one may come a little before the hold.
    const text = await app.waitForText(/Downloading \d+% \(\d+ MB of 4 MB\)/, { timeout: 30000 });
    const percent = Number(/Downloading (\d+)%/.exec(text)[1]);
    assert.ok(percent > 0 && percent <= 37, `progress ${percent} %`);
    await app.browser.execute(() => document.getElementById("pack-gemma-row")?.scrollIntoView({ block: "center" }));
    await app.screenshot("models_pack_progress");
  });
  await app.step("Cancel stops the download and keeps nothing unfinished", async () => {
    await app.labelled("Cancel On-device language pack").click();
    await app.waitForText("The download was cancelled. Nothing unfinished was kept.", { timeout: 30000 });
    await eventually(() => partials().length === 0, { what: "no .partial file left" });
    assert.ok(!installed(kModel), "the model file was not installed");
    await app.screenshot("models_pack_cancelled");
    held.release();
  });
  await app.step("a second install finishes", async () => {
    await (await install()).click();
    await app.waitForText("Installed.", { timeout: 60000 });
    assert.ok(installed(kModel) && installed(kProjector), "both files are in place");
    assert.deepEqual(partials(), []);
    const gets = host.requests.filter((r) => r.method === "GET").map((r) => path.basename(r.url));
    assert.deepEqual(gets, [kModel, kModel, kProjector]);
    await app.screenshot("models_pack_installed");
  });
});
