// The desktop a dictation or meeting test works in: a private PulseAudio with its pipe
// microphone, the project's scripted speech model where a downloaded one lies, the GTK text fields
// program to dictate into, the default shortcut held with XTest, and the application; `stop` takes
// down whatever of it was started, the application before the sound server.
//
//   const desktop = new DictationDesktop();
//   const { fields, keys } = desktop;
//   let app, pulse;
//   before(async () => ({ app, pulse } = await desktop.start("my_test", { env })));
//   after(() => desktop.stop());
//
// What a test puts in place before the application starts (files in the data folder, programs
// on PATH) it writes before calling `start`.
import path from "node:path";
import { artifacts, eventually, run, startApplication } from "./harness.mjs";
import { installScriptedModel, phase, shortcutKeys } from "./dictation.mjs";
import { readWavSamples, startPulse } from "./pulse.mjs";
import { recordSpeakers, startSpeechWorker } from "./speech_worker.mjs";
import { TextFields } from "./text_fields.mjs";

export class DictationDesktop {
  constructor() {
    this.fields = new TextFields();
    this.keys = shortcutKeys();
    this.app = null;
    this.pulse = null;
  }

  // `name` names the test file's artifacts; `options` go to startApplication.
  async start(name, options = {}) {
    this.pulse = await startPulse();
    installScriptedModel();
    this.app = await startApplication(name, options);
    return this;
  }

  async stop() {
    this.keys.releaseIfHeld();
    this.fields.stop();
    await this.app?.stop();
    await this.pulse?.stop();
  }

  // Holds the shortcut while the speech sample plays into the microphone, then lets go.
  async dictate() {
    this.keys.press();
    await eventually(() => phase() === "recording", { timeout: 20000, what: "the recording phase" });
    await this.pulse.play(readWavSamples(process.env.ORVALO_TEST_JFK_WAV));
    this.keys.release();
  }
}

// The whole screen, as the person sees it (the session's own screenshot shows one page), saved
// as `<name>.png` among the artifacts.
export function screenShot(name) {
  run("import", ["-window", "root", path.join(artifacts, `${name}.png`)]);
}

// Whether a window titled exactly `title` is on the screen. xdotool finding none exits with 1;
// any other failure of it is thrown, not read as "not shown".
export function windowShown(title) {
  try {
    return run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { timeout: 5000 }).trim() !== "";
  } catch (e) {
    if (/exited with 1/.test(String(e?.message))) return false;
    throw e;
  }
}

// The desktop a read-aloud test works in: a private PulseAudio whose speakers are recorded, the
// stand-in speech worker, and the application speaking through it; `stop` takes down whatever of
// it was started, in the reverse order.
//
//   const desktop = new ReadAloudDesktop();
//   before(async () => ({ app, pulse, worker, speakers } = await desktop.start("my_test", { worker: { wordMs: 300 } })));
//   after(() => desktop.stop());
export class ReadAloudDesktop {
  constructor() {
    this.app = null;
    this.pulse = null;
    this.worker = null;
    this.speakers = null;
  }

  // `worker` goes to startSpeechWorker; `env` is added to the application's environment.
  async start(name, { worker = {}, env = {} } = {}) {
    this.pulse = await startPulse();
    this.worker = await startSpeechWorker(worker);
    this.app = await startApplication(name, { env: { ORVALO_TTS_URL: this.worker.base, ...env } });
    this.speakers = recordSpeakers();
    await this.speakers.listening();
    return this;
  }

  async stop() {
    this.speakers?.stop();
    await this.app?.stop();
    await this.worker?.close();
    await this.pulse?.stop();
  }
}
