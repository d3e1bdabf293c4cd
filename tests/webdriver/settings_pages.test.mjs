// The settings pages through the built application: a screenshot of every page, then the
// General, Shortcuts, Dictation and Privacy settings changed with the page's own controls, each
// checked in the stored settings, and the autostart entry written and removed with its switch.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { SettingsUi, expectStored, stored } from "./lib/settings.mjs";

const PAGES = ["general", "shortcuts", "dictation", "polish", "vocabulary", "agents", "mcp", "accounts", "privacy"];
const autostartEntry = path.join(process.env.XDG_CONFIG_HOME ?? "", "autostart", "orvalo.desktop");

let app;
let ui;
before(async () => {
  // A speech model is there, so the window opens on Home rather than on the first run.
  installScriptedModel();
  app = await startApplication("settings_pages");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
});

test("every settings page shows, and a screenshot of each is kept", async () => {
  for (const page of PAGES) {
    await app.step(`the ${page} page opens`, async () => {
      await ui.open(page);
      const text = await app.visibleText();
      assert.ok(!/\bsettings\.[a-zA-Z]+\.[a-zA-Z.]+/.test(text), `a translation key is shown on ${page}:\n${text}`);
      await app.screenshot(`settings_${page}`);
    });
  }
});

test("General: each switch and choice is stored, and start at login writes and removes its entry", async () => {
  await app.step("open General", () => ui.open("general"));
  await app.step("start at login writes the autostart entry", async () => {
    assert.equal(fs.existsSync(autostartEntry), false);
    await ui.setSwitch("autostart_enabled", true);
    await expectStored("autostart_enabled", true);
    await eventually(() => fs.existsSync(autostartEntry), { what: "the autostart entry" });
    assert.match(fs.readFileSync(autostartEntry, "utf8"), /^Exec=.*--start-hidden/m);
  });
  await app.step("turning it off removes the entry", async () => {
    await ui.setSwitch("autostart_enabled", false);
    await expectStored("autostart_enabled", false);
    await eventually(() => !fs.existsSync(autostartEntry), { what: "the autostart entry's removal" });
  });
  for (const id of ["start_hidden", "show_tray_icon", "tray_next_meeting", "update_checks_enabled", "automatic_updates_enabled", "analytics_enabled", "debug_mode"]) {
    await app.step(`the switch ${id} is stored`, async () => {
      const now = await ui.toggle(id);
      await expectStored(id, now);
    });
  }
  await app.step("the log level is stored", async () => {
    await ui.choose("log_level", "debug");
    await expectStored("log_level", "debug");
  });
  await app.step("the interface language is stored", async () => {
    await ui.choose("app_language", "en");
    await expectStored("app_language", "en");
  });
});

test("Shortcuts: push-to-talk is stored", async () => {
  await app.step("open Shortcuts", () => ui.open("shortcuts"));
  await app.step("push to talk", async () => {
    const now = await ui.toggle("push_to_talk");
    await expectStored("push_to_talk", now);
  });
  await app.step("every binding has its row with its keys", async () => {
    const s = stored().settings;
    for (const id of Object.keys(s.bindings ?? {})) assert.ok(await (await ui.$(`#binding-${id}-row`)).isExisting(), `no row for ${id}`);
    assert.ok((await app.visibleText()).includes("Most PC keyboards send nothing for Fn"));
  });
});

test("Dictation: modes, language, model, output, sounds and overlay are stored", async () => {
  await app.step("open Dictation", () => ui.open("dictation"));
  const choices = [
    ["dictation_transcription_mode", "cloud", "cloud"],
    ["read_aloud_transcription_mode", "local", "local"],
    ["meetings_transcription_mode", "cloud", "cloud"],
    ["selected_language", "de", "de"],
    ["model_unload_timeout", "min5", "min5"],
    ["paste_method", "shift_insert", "shift_insert"],
    ["clipboard_handling", "copy_to_clipboard", "copy_to_clipboard"],
    ["sound_theme", "pop", "pop"],
    ["overlay_position", "top", "top"],
    ["overlay_style", "compact", "compact"],
  ];
  for (const [id, value, want] of choices) {
    await app.step(`the choice ${id} = ${value} is stored`, async () => {
      await ui.choose(id, value);
      await expectStored(id, want);
    });
  }
  await app.step("a language shortcut's language is stored in its slot", async () => {
    await ui.choose("language_shortcut_2", "fr");
    await expectStored("language_shortcuts", (v) => Array.isArray(v) && v[1] === "fr");
  });
  await app.step("following the app-wide mode again stores no mode of its own", async () => {
    await ui.choose("dictation_transcription_mode", "follow");
    await expectStored("dictation_transcription_mode", (v) => v === null || v === undefined);
  });
  for (const id of ["translate_to_english", "auto_submit", "append_trailing_space", "audio_feedback", "mute_while_recording", "duck_other_audio"]) {
    await app.step(`the switch ${id} is stored`, async () => {
      const now = await ui.toggle(id);
      await expectStored(id, now);
    });
  }
  await app.step("the send key is stored once sending is on", async () => {
    await ui.setSwitch("auto_submit", true);
    await ui.choose("auto_submit_key", "ctrl_enter");
    await expectStored("auto_submit_key", "ctrl_enter");
  });
  await app.step("the sound volume is stored as a share", async () => {
    await ui.fill("audio_feedback_volume", "40");
    await expectStored("audio_feedback_volume", (v) => Math.abs(v - 0.4) < 1e-6);
  });
  await app.step("the external script's field shows with that paste method and its path is stored", async () => {
    await ui.choose("paste_method", "external_script");
    await ui.fill("external_script_path", "/usr/local/bin/paste-it");
    await expectStored("external_script_path", "/usr/local/bin/paste-it");
    await expectStored("paste_method", "external_script");
  });
  await app.step("a screenshot of the changed Dictation page", () => app.screenshot("settings_dictation_changed"));
});

test("Privacy: the history limit and the recordings kept are stored", async () => {
  await app.step("open Privacy", () => ui.open("privacy"));
  await app.step("the history limit", async () => {
    await ui.fill("history_limit", "25");
    await expectStored("history_limit", 25);
  });
  await app.step("the recordings kept", async () => {
    await ui.choose("recording_retention_period", "days3");
    await expectStored("recording_retention_period", "days3");
  });
});
