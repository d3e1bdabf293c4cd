// A speech model downloaded from the download host (a stand-in on 127.0.0.1, named in the user's
// deployment file with the file's size and SHA-256), started with the models page's Download
// button: once the core has it, the models page lists it as on this computer.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, startApplication } from "./lib/harness.mjs";
import { startFakeModelServer, writeDeployment } from "./lib/fake_model_server.mjs";

let app;
let host;
before(async () => {
  host = await startFakeModelServer({ "ggml-small.bin": fs.readFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL) });
  writeDeployment({ speech_model_download_base: host.base, speech_model_files: host.entries() });
  app = await startApplication("model_download");
});
after(async () => {
  await app?.stop();
  await host?.close();
});

test("a downloaded model is listed as on this computer", async () => {
  const { browser } = app;
  const small = async () => await browser.$("aria/Whisper Small").getText();
  await app.step("the models page, opened from the sidebar, offers Whisper Small with its size", async () => {
    await app.openPage("Models");
    await app.waitForText("Whisper Small");
    assert.match(await small(), /487 MB/);
  });
  await app.step("its Download button starts the download", async () => {
    await browser.$("aria/Download Whisper Small").click();
  });
  await app.step("the models page lists Whisper Small as on this computer", async () => {
    await eventually(async () => /On this computer/.test(await small()), { timeout: 60000, what: "Whisper Small on this computer" });
    assert.doesNotMatch(await small(), /487 MB/);
  });
  await app.step("the only model on this computer is the one in use", async () => {
    await eventually(async () => /In use/.test(await small()), { timeout: 20000, what: "Whisper Small in use" });
    assert.equal(await browser.$("aria/Use Whisper Small").isExisting(), false);
  });
  await app.step("the file came from the download host, whole", async () => {
    assert.ok(host.requests.some((r) => r.url === "/orvalo/models/ggml-small.bin"), JSON.stringify(host.requests));
    const file = path.join(dataDir, "models", "ggml-small.bin");
    assert.equal(fs.statSync(file).size, fs.statSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL).size);
  });
  await app.step("a screenshot of the downloaded model", async () => {
    await app.screenshot("model_download");
  });
});
