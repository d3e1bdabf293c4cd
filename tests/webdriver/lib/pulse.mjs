// A private PulseAudio for one test file, in this run's XDG_RUNTIME_DIR (so the application finds
// it): a null sink "spk" and a pipe source "pmic" (16 kHz mono s16le) as the defaults, and a feed
// that plays 16-bit samples into the pipe at real-time pace.
//
//   const pulse = await startPulse();
//   await pulse.play(readWavSamples(file));   // resolves once the last sample is written
//   await pulse.stop();
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { eventually, run, sleep, within } from "./harness.mjs";

const kRate = 16000;

// The PCM bytes of a 16-bit WAV file (its "data" chunk).
export function readWavSamples(file) {
  const wav = fs.readFileSync(file);
  if (wav.toString("ascii", 0, 4) !== "RIFF" || wav.toString("ascii", 8, 12) !== "WAVE") throw new Error(`${file} is not a WAV file`);
  for (let at = 12; at + 8 <= wav.length;) {
    const id = wav.toString("ascii", at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === "data") return wav.subarray(at + 8, Math.min(wav.length, at + 8 + size));
    at += 8 + size + (size % 2);
  }
  throw new Error(`${file} has no data chunk`);
}

export async function startPulse() {
  const folder = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "pulse-"));
  const daemon = spawn("pulseaudio", ["--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit", "--use-pid-file=no",
    "--system=no", `--log-target=file:${path.join(folder, "pulseaudio.log")}`, "--load=module-native-protocol-unix"],
  { stdio: "ignore" });
  await eventually(() => {
    if (daemon.exitCode !== null) throw new Error("pulseaudio exited at start");
    return spawnOk("pactl", ["info"]);
  }, { timeout: 10000, what: "PulseAudio answering" });
  const fifo = path.join(folder, "pmic.fifo");
  run("pactl", ["load-module", "module-null-sink", "sink_name=spk", "sink_properties=device.description=Speakers"]);
  run("pactl", ["load-module", "module-pipe-source", "source_name=pmic", `file=${fifo}`, "format=s16le", `rate=${kRate}`,
    "channels=1", "source_properties=device.description=PipeMic"]);
  run("pactl", ["set-default-sink", "spk"]);
  run("pactl", ["set-default-source", "pmic"]);
  return {
    // Writes `pcm` (s16le mono) into the microphone in 100 ms pieces, each when its time has come.
    async play(pcm) {
      const piece = (kRate / 10) * 2;
      const stream = fs.createWriteStream(fifo, { flags: "w" });
      const start = Date.now();
      for (let at = 0, n = 0; at < pcm.length; at += piece, n += 1) {
        const due = start + n * 100;
        if (due > Date.now()) await sleep(due - Date.now());
        if (!stream.write(pcm.subarray(at, at + piece))) {
          await within(5000, "the microphone pipe taking samples", new Promise((resolve) => stream.once("drain", resolve)));
        }
      }
      await within(5000, "closing the microphone pipe", new Promise((resolve) => stream.end(resolve)));
    },
    async stop() {
      if (daemon.exitCode !== null) return;
      const gone = new Promise((resolve) => daemon.once("exit", resolve));
      daemon.kill("SIGTERM");
      await within(10000, "PulseAudio's exit", gone).catch(() => daemon.kill("SIGKILL"));
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

function spawnOk(program, args) {
  try {
    run(program, args, { timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}
