// What the dictation tests share: the published phase, the history's dictations, the settings file,
// the project's scripted speech model put where a downloaded one lies, and the default dictation
// shortcut (Alt and Super) held and let go with XTest.
//
//   installScriptedModel();                      // before the application starts
//   const keys = shortcutKeys();
//   keys.press();  ...  keys.release();          // keys.releaseIfHeld() in after()
import fs from "node:fs";
import path from "node:path";
import { dataDir, run } from "./harness.mjs";

// What the scripted model hears in any speech.
export const kScriptedSentence = "and so my fellow americans";

// The scripted Whisper model as the downloaded Whisper Small.
export function installScriptedModel() {
  fs.mkdirSync(path.join(dataDir, "models"), { recursive: true });
  fs.copyFileSync(process.env.ORVALO_TEST_SCRIPTED_WHISPER_MODEL, path.join(dataDir, "models", "ggml-small.bin"));
}

// The dictation's phase as the application publishes it ("" before it does).
export function phase() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).phase ?? "";
  } catch {
    return "";
  }
}

function findFile(name) {
  if (!fs.existsSync(dataDir)) return null;
  const found = fs.readdirSync(dataDir, { recursive: true }).find((f) => path.basename(String(f)) === name);
  return found ? path.join(dataDir, String(found)) : null;
}

// The history's dictations, oldest first.
export function dictations() {
  const db = findFile("history.db");
  if (!db) return [];
  const out = run("sqlite3", ["-json", db, "SELECT kind, transcription_text FROM transcription_history ORDER BY id"]);
  return out.trim() === "" ? [] : JSON.parse(out);
}

// The value of `key` in the stored settings (searched at any depth), or undefined: the account's
// file (accounts/<slot>/settings_store.json, where the account's keys live) before the computer's.
export function storedSetting(key) {
  const files = fs.existsSync(dataDir)
    ? fs.readdirSync(dataDir, { recursive: true }).map(String).filter((f) => path.basename(f) === "settings_store.json")
    : [];
  files.sort((a, b) => Number(b.startsWith("accounts")) - Number(a.startsWith("accounts")));
  for (const file of files) {
    const value = storedSettingIn(path.join(dataDir, file), key);
    if (value !== undefined) return value;
  }
  return undefined;
}

function storedSettingIn(file, key) {
  const find = (value) => {
    if (!value || typeof value !== "object") return undefined;
    if (Object.hasOwn(value, key)) return value[key];
    for (const inner of Object.values(value)) {
      const found = find(inner);
      if (found !== undefined) return found;
    }
    return undefined;
  };
  try {
    return find(JSON.parse(fs.readFileSync(file, "utf8")));
  } catch {
    return undefined;
  }
}

// The default dictation shortcut, or the X key names `keys`, held down in their order and let go
// in the reverse one, as a person's fingers do.
export function shortcutKeys(keys = ["Alt_L", "Super_L"]) {
  let held = false;
  return {
    press() {
      run("xdotool", ["keydown", ...keys]);
      held = true;
    },
    release() {
      run("xdotool", ["keyup", ...[...keys].reverse()]);
      held = false;
    },
    releaseIfHeld() {
      if (held) this.release();
    },
  };
}

// `seconds` of 16 kHz mono s16le samples: silence, or noise of the given peak (0..1) with no voice in it.
export function quietSamples(seconds, peak = 0) {
  const count = Math.round(seconds * 16000);
  const pcm = Buffer.alloc(count * 2);
  if (peak > 0) {
    // A fixed-seed generator: the same hiss every run.
    let seed = 12345;
    for (let i = 0; i < count; i += 1) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      pcm.writeInt16LE(Math.round(((seed / 0x7fffffff) * 2 - 1) * peak * 32767), i * 2);
    }
  }
  return pcm;
}
