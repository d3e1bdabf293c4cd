// A custom command's answer when its speech fails, through the built application: signed in, with
// the speech worker on 127.0.0.1 refusing every request, a question asked on the Agents page is
// acknowledged (that speech fails), answered by a stand-in custom command only after the failure,
// and the answer shows in the agent panel of the recording overlay all the same (with a microphone
// there, so the follow-up recording starts as it does for a person). The speech fails either at
// the worker or, when the application's own start-up check of the cloud has just failed (there is
// no internet here), before it is sent; both are a failed speech.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, invokeCommand, startApplication } from "./lib/harness.mjs";
import { presetSettings } from "./lib/settings.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { testToken } from "./lib/speech_worker.mjs";

const home = process.env.HOME ?? "";
const answerer = path.join(home, "bin", "standin-answer");
const refused = path.join(home, "speech-refused");

let app;
let worker;
let pulse;
const requests = [];

// A speech worker that refuses every request as an exhausted quota would, and leaves the mark
// once it has answered the first one.
function startRefusingWorker() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      requests.push({ method: req.method, path: new URL(req.url, "http://127.0.0.1").pathname });
      res.writeHead(403, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "speech quota exhausted" }), () => fs.writeFileSync(refused, "refused\n"));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

before(async () => {
  pulse = await startPulse();
  worker = await startRefusingWorker();
  // The custom command answers only once the acknowledgement's speech has failed (it waits for
  // the mark, at most 30 s), so its answer comes after the speech has ended.
  fs.mkdirSync(path.dirname(answerer), { recursive: true });
  fs.writeFileSync(
    answerer,
    `#!/bin/sh\ni=0\nwhile [ ! -f '${refused}' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n` +
      'printf "Stand-in answer: %s\\n" "$1"\n',
    { mode: 0o755 },
  );
  presetSettings({
    experimental_enabled: true,
    agent_enabled: true,
    quick_ask_target: "custom",
    quick_ask_command: `${answerer} {prompt}`,
    tts_provider: "speechify",
    transcription_mode: "cloud",
    transcription_mode_onboarding_complete: true,
    audio_feedback: false,
  });
  app = await startApplication("agents_page_speech_refused", { env: { ORVALO_TTS_URL: worker.base } });
});

after(async () => {
  await app?.stop();
  await worker?.close();
  await pulse?.stop();
});

test("a custom command's answer shows in the agent panel when its speech is refused", async () => {
  const main = await app.browser.getWindowHandle();
  await app.step("signed in, the Agents page opens", async () => {
    assert.deepEqual(await invokeCommand(app.browser, "set_auth_session", { accessToken: testToken(), deviceId: "dev-webdriver" }), { ok: null });
    await app.openPage("Agents");
  });

  await app.step("a question asked on the page is acknowledged, and that speech fails", async () => {
    const field = await app.browser.$("#agents-ask");
    await field.waitForDisplayed({ timeout: 20000 });
    await field.setValue("what is a monad");
    await (await app.browser.$("#agents-ask-save")).click();
    await app.waitForText("Asked. The answer shows in the Quick Ask panel.");
    let declined = false;
    await eventually(async () => {
      if (fs.existsSync(refused)) return true; // refused by the worker
      const log = app.log();
      if (/cloud \(ReadAloud\): not sent, /.test(log)) {
        fs.writeFileSync(refused, "not sent\n"); // failed before it was sent
        return true;
      }
      if (!declined && /Ask Agent: offering \d+ open sessions/.test(log)) {
        // A coding agent's session runs on this computer (another test's stand-in, say): Quick Ask
        // offers the question to it first, and the person asks Orvalo instead.
        await app.switchToWindowTitled("recording_overlay");
        for (const b of await app.browser.$$("#agent-options .agent-option")) {
          if ((await b.getText()) !== "Ask Orvalo instead") continue;
          await b.click();
          declined = true;
        }
        await app.browser.switchToWindow(main);
      }
      return false;
    }, { timeout: 30000, what: "the acknowledgement's speech failing" });
    const how = fs.readFileSync(refused, "utf8").trim();
    if (how === "refused") assert.ok(requests.some((r) => r.method === "POST" && r.path === "/speech"), JSON.stringify(requests));
    else assert.equal(requests.length, 0, JSON.stringify(requests));
  });

  await app.step("once the turn has ended, the agent panel shows the answer all the same", async () => {
    // The turn is over: the refused speech was reported and the follow-up recording started.
    await eventually(() => /Quick Ask: TTS failed: [\s\S]*overlay: show state=recording/.test(app.log()), {
      timeout: 30000,
      what: "the refused speech reported and the follow-up recording started",
    });
    await app.switchToWindowTitled("recording_overlay");
    const text = await app.waitForText("Stand-in answer: what is a monad", { rendered: true });
    assert.ok(text.includes("what is a monad"), text);
    await app.screenshot("agents_page_speech_refused_panel");
    await app.browser.switchToWindow(main);
  });

  await app.step("the answer is kept with the conversation", async () => {
    const row = await eventually(async () => {
      for (const r of await app.browser.$$(".agents-conversation")) if ((await r.getText()).includes("what is a monad")) return r;
      return null;
    }, { what: "the conversation on the Agents page" });
    await (await row.$("summary")).click();
    await eventually(async () => (await row.getText()).includes("Stand-in answer: what is a monad"), { what: "the answer in the conversation" });
  });
});
