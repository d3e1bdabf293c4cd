// Refusals and side effects of the settings pages through the built application: addresses of a
// model server that is not on this computer, shortcuts that clash or lack a modifier, each shown
// in words beside its control with nothing stored; the local model server probed against a fake
// on 127.0.0.1; an API key that never reaches the disk or the log in clear; a new dictation
// shortcut held with XTest while the old one no longer starts anything; and a page walked and
// changed with the keyboard alone.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { dataDir, eventually, run, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { SettingsUi, expectStored, storeText, stored } from "./lib/settings.mjs";
import { startKeyring } from "./lib/keyring.mjs";

let app;
let ui;
let pulse;
let llm;
let keyring;
const held = new Set();
const llmRequests = [];

// What the fake model server answers the sample dictation of the server test with: a clean-up
// that resolves its self-correction.
const kPolished = "I was thinking we could meet on Wednesday at three.";

// A model server on 127.0.0.1 answering OpenAI-style chat requests: a one-token warm-up with
// "ok", anything else with the clean-up of the sample.
function startFakeLlm() {
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      llmRequests.push({ method: req.method, url: req.url, body });
      let asked = {};
      try {
        asked = JSON.parse(body);
      } catch {}
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: asked.max_tokens === 1 ? "ok" : kPolished } }] }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

before(async () => {
  keyring = await startKeyring(); // API keys are sealed with its key; it waits for the login collection unlocked
  pulse = await startPulse();
  llm = await startFakeLlm();
  installScriptedModel();
  app = await startApplication("settings_refusals");
  ui = new SettingsUi(app);
});
after(async () => {
  if (held.size > 0) run("xdotool", ["keyup", ...held]);
  await app?.stop();
  await pulse?.stop();
  await new Promise((resolve) => llm?.close(resolve));
  await keyring?.stop();
});

test("a model server address that is not on this computer is refused beside its field", async () => {
  await app.step("open Polish", () => ui.open("polish"));
  for (const [typed, sentence] of [
    ["http://192.168.1.5:1234", "the address must be on this computer"],
    ["http://0.0.0.0:1234", "the address must be on this computer"],
    ["ftp://localhost", "that is not an address Orvalo can use"],
  ]) {
    await app.step(`${typed} is refused`, async () => {
      const before = stored().settings.local_model_server_url;
      await ui.fill("local_model_server_url", typed);
      await ui.waitForMessage("local_model_server_url", sentence);
      assert.equal(stored().settings.local_model_server_url, before);
    });
  }
  await app.step("a screenshot of the refusal", () => app.screenshot("settings_refused_address"));
});

test("the local model server is probed once when switched on, and tried with the button", async () => {
  const port = llm.address().port;
  await app.step("the address is stored in its full form", async () => {
    await ui.fill("local_model_server_url", `127.0.0.1:${port}`);
    await expectStored("local_model_server_url", `http://127.0.0.1:${port}/v1`);
    await ui.waitForMessage("local_model_server_url", `Saved as http://127.0.0.1:${port}/v1.`);
  });
  await app.step("the model is stored, and with the switch off nothing is asked", async () => {
    await ui.fill("local_model_server_model", " tiny ");
    await expectStored("local_model_server_model", "tiny");
    assert.equal(llmRequests.length, 0);
  });
  await app.step("switching it on probes the server once", async () => {
    await ui.setSwitch("local_model_server_enabled", true);
    await expectStored("local_model_server_enabled", true);
    await eventually(() => llmRequests.length >= 1, { what: "the warm-up request" });
    assert.equal(llmRequests[0].url, "/v1/chat/completions");
    assert.equal(JSON.parse(llmRequests[0].body).model, "tiny");
  });
  await app.step("trying it shows the server's answer, after exactly one probe", async () => {
    await (await ui.control("local_model_server_test")).click();
    await ui.waitForMessage("local_model_server_test", new RegExp(`The server answered in \\d+ ms: ${kPolished}`));
    assert.equal(llmRequests.length, 2, JSON.stringify(llmRequests.map((r) => r.url)));
    await app.screenshot("settings_local_server");
  });
});

test("an API key is kept sealed: never in clear in the stored files or the log", async () => {
  const key = "sk-orvalo-test-7f3a9c1e5b2d4e6f";
  await app.step("the key is saved and shown only as set", async () => {
    await ui.fill("post_process_api_key", key);
    await ui.waitForMessage("post_process_api_key", "The key is saved.");
    await eventually(async () => (await app.visibleText()).includes("A key is set. Keys are sealed with your login keyring."), { what: "the key shown as set and sealed" });
    assert.equal(await (await ui.control("post_process_api_key")).getValue(), "");
    assert.ok(!(await app.visibleText()).includes(key));
  });
  await app.step("the key is in no stored file and not in the log", async () => {
    // What is written is the sealed form.
    await eventually(() => storeText().includes('"orvalo-secrets-v1:'), { what: "a sealed value in the stored settings" });
    assert.ok(!storeText().includes(key), "the key is in a settings file in clear");
    for (const file of fs.readdirSync(dataDir, { recursive: true })) {
      const full = path.join(dataDir, String(file));
      if (fs.statSync(full).isFile() && fs.statSync(full).size < 20 * 1024 * 1024) assert.ok(!fs.readFileSync(full).includes(key), `the key is in ${file} in clear`);
    }
    assert.ok(!app.output().includes(key), "the key is in the application's output");
  });
});

function phase() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).phase ?? "";
  } catch {
    return "";
  }
}

// Records a shortcut for `id` with the key recorder: its Change button, then the chord typed on
// the X display (xdotool's key names, "ctrl+shift+d").
async function record(id, chord) {
  const change = await ui.$(`#binding-${id}-row button[aria-label^="Change"]`);
  await change.scrollIntoView({ block: "center" });
  await change.click();
  await eventually(async () => (await change.getAttribute("aria-pressed")) === "true", { what: "the recorder listening" });
  // On a busy machine the first press can come before the recorder's key source listens: press
  // again every two seconds until the recorder has taken the chord (it stops listening then).
  let pressed = 0;
  await eventually(
    async () => {
      if ((await change.getAttribute("aria-pressed")) === "false") return true;
      if (Date.now() - pressed > 2000) {
        run("xdotool", ["key", "--clearmodifiers", chord]);
        pressed = Date.now();
      }
      return false;
    },
    { what: `the recorder taking ${chord}`, timeout: 40000 },
  );
}

test("shortcuts that clash or lack a modifier are refused with their reason, and nothing is stored", async () => {
  await app.step("open Shortcuts", () => ui.open("shortcuts"));
  const before = () => stored().settings.bindings?.transcribe?.current_binding;
  const was = before();
  for (const [chord, sentence] of [
    ["k", "Use at least one of Ctrl, Alt, Shift or Super"],
    ["ctrl+v", "the desktop and most applications use it for Paste"],
    // Quick Ask (ctrl+alt) is not registered while the agent features are off: the clash is with
    // Read Aloud's ctrl+super+r (the recorder may take the chord whole or its modifiers first).
    ["ctrl+super+r", /the shortcut of Read Aloud/],
  ]) {
    await app.step(`${chord} is refused`, async () => {
      await record("transcribe", chord);
      await eventually(async () => {
        const said = await (await ui.$("#binding-transcribe-row")).getText();
        return typeof sentence === "string" ? said.includes(sentence) : sentence.test(said);
      }, {
        what: `the refusal "${sentence}"`,
      });
      assert.equal(before(), was);
    });
  }
  await app.step("a screenshot of a refused shortcut", () => app.screenshot("settings_refused_shortcut"));
});

test("a new dictation shortcut is grabbed and the old one no longer starts a dictation", async () => {
  await app.step("the shortcuts are set up", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
  });
  await app.step("ctrl+shift+d is recorded and stored", async () => {
    await record("transcribe", "ctrl+shift+d");
    await expectStored("bindings", (b) => b?.transcribe?.current_binding === "ctrl+shift+d");
    await eventually(async () => (await (await ui.$("#binding-transcribe-row")).getText()).includes("The shortcut is now"), { what: "the saved message" });
  });
  const lines = () => app.log().split("\n");
  const starts = () => lines().filter((l) => l.includes("TranscribeAction::start called for binding: transcribe")).length;
  await app.step("the old chord is released and the new one grabbed by the keyboard hook", async () => {
    const at = lines().findLastIndex((l) => l.includes("Unregistered nimbo-keys shortcut: transcribe"));
    assert.ok(at >= 0, "the old chord was never released");
    assert.ok(lines().slice(at).some((l) => /Registered nimbo-keys shortcut: transcribe -> .*SHIFT.*CTRL.*key: Some\(D\)/.test(l)), "ctrl+shift+d was not registered after the release");
  });
  await app.step("the old chord, held and let go, starts nothing; the new one then starts a dictation", async () => {
    const before = starts();
    run("xdotool", ["keydown", "Alt_L", "Super_L"]);
    held.add("Super_L").add("Alt_L");
    run("xdotool", ["keyup", "Super_L", "Alt_L"]);
    held.clear();
    run("xdotool", ["keydown", "Control_L", "Shift_L", "d"]);
    ["d", "Shift_L", "Control_L"].forEach((k) => held.add(k));
    await eventually(() => starts() === before + 1, { what: "the new shortcut's start" });
    const pressed = lines().filter((l) => l.includes("nimbo-keys event: binding=transcribe") && l.includes("state=Pressed")).at(-1);
    assert.match(pressed, /hotkey=ctrl\+shift\+d/);
    run("xdotool", ["keyup", "d", "Shift_L", "Control_L"]);
    held.clear();
    // The old chord's press came first: had it still been held by the hook, its start would be counted too.
    assert.equal(starts(), before + 1);
  });
  await app.step("Reset puts the default back", async () => {
    await eventually(() => phase() === "idle" || phase() === "", { timeout: 60000, what: "the dictation's end" });
    const reset = await ui.control("binding-transcribe-reset");
    await reset.waitForEnabled({ timeout: 10000 });
    await reset.click();
    await expectStored("bindings", (b) => b?.transcribe?.current_binding === b?.transcribe?.default_binding && b?.transcribe?.default_binding === "alt+super");
    await eventually(async () => (await ui.message("binding-transcribe")).includes("Back to the default: Alt + Super."), { what: "the reset's message" });
  });
  await app.step("the keyboard implementation is switched to the desktop's shortcuts", async () => {
    await ui.choose("keyboard_implementation", "shell");
    await expectStored("keyboard_implementation", "shell");
    await eventually(async () => (await (await ui.$("#keyboard_implementation-row")).getText()).includes("Key grabs on the X display"), { what: "the implementation's note" });
    await app.screenshot("settings_keyboard_implementation");
  });
});

test("a page walked with the keyboard alone: a switch turned with Space, a field saved with Enter", async () => {
  await app.step("open General", () => ui.open("general"));
  // From the General tab, Tab moves through the page's controls in order.
  const focusedId = () => app.browser.execute(() => document.activeElement?.id ?? "");
  async function tabTo(id) {
    for (let i = 0; i < 80; i++) {
      if ((await focusedId()) === id) return;
      await app.browser.keys(["Tab"]);
    }
    throw new Error(`Tab never reached ${id}`);
  }
  await app.step("Tab reaches the debug switch and Space turns it", async () => {
    await app.browser.execute(() => document.getElementById("settings-tab-general")?.focus());
    const was = stored().settings.debug_mode ?? false;
    await tabTo("debug_mode");
    await app.browser.keys([" "]);
    await expectStored("debug_mode", !was);
    await app.screenshot("settings_keyboard_focus");
  });
  await app.step("Enter on the Privacy tab opens it; Tab reaches the history limit, Enter saves it", async () => {
    await app.browser.execute(() => document.getElementById("settings-tab-general")?.focus());
    await tabTo("settings-tab-privacy");
    await app.browser.keys(["Enter"]);
    await (await ui.$("#settings-privacy")).waitForDisplayed({ timeout: 10000 });
    await tabTo("history_limit");
    await app.browser.keys(["Control", "a"]);
    await app.browser.keys(["7", "5", "Enter"]);
    await expectStored("history_limit", 75);
  });
});
