// A stand-in for the cloud speech worker on 127.0.0.1, and a recorder of what the speakers play.
//
// The worker answers "/speech" with a WAV tone as long as the text's words at `wordMs` each and
// one timing mark per word, "/voices" with its voice list (or the `voices` given: the voice lab's
// catalogue) and "/preview" with a tone of `previewMs`; it records every request. The application finds it through ORVALO_TTS_URL.
//
//   const worker = await startSpeechWorker({ wordMs: 600 });
//   app = await startApplication("name", { env: { ORVALO_TTS_URL: worker.base } });
//   const speakers = recordSpeakers();          // the null sink's monitor, as 16 kHz mono samples
//   await speakers.listening();                 // before making the sound to be heard
//   await eventually(() => speakers.rms(500) > 0.02);
//   speakers.stop(); await worker.close();
import { spawn } from "node:child_process";
import http from "node:http";

const kRate = 24000;

// A mono 16-bit WAV file of a sine tone.
export function toneWav(ms, { frequency = 440, amplitude = 0.4 } = {}) {
  const samples = Math.max(1, Math.round((kRate * ms) / 1000));
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    data.writeInt16LE(Math.round(32767 * amplitude * Math.sin((2 * Math.PI * frequency * i) / kRate)), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "ascii");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVE", 8, "ascii");
  head.write("fmt ", 12, "ascii");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(kRate, 24);
  head.writeUInt32LE(kRate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "ascii");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

export const VOICES = [
  { id: "beatrice_32", name: "Beatrice", locale: "en-US" },
  { id: "geffen_32", name: "Geffen", locale: "en-GB" },
];

// The voice lab's narration catalogue, as the narration service answers it: two voices, the second
// with no label of its own.
export const kNarrationCatalog = {
  engine: "soniox",
  default: "Adrian",
  languages: ["en", "de"],
  voices: [
    { name: "Adrian", label: "Adrian", gender: "male", accent: "American" },
    { name: "Bea", label: null, gender: "female", accent: "British" },
  ],
};

export function startSpeechWorker({ wordMs = 600, previewMs = 2500, voices = VOICES } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => {
      if (body.length < 1_000_000) body += d;
    });
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body, auth: req.headers.authorization ?? "" });
      if (req.method === "POST" && url.pathname === "/speech") {
        let text = "";
        try {
          text = String(JSON.parse(body).text ?? "");
        } catch {
          res.writeHead(400).end();
          return;
        }
        const words = text.split(/\s+/u).filter((w) => w !== "");
        const marks = words.map((_, i) => ({ t0: i * wordMs, t1: i * wordMs + wordMs - 40 }));
        const audio = toneWav(Math.max(1, words.length) * wordMs).toString("base64");
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ audio, marks }));
      } else if (req.method === "GET" && url.pathname === "/voices") {
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(voices));
      } else if (req.method === "GET" && url.pathname === "/preview") {
        const wav = toneWav(previewMs, { frequency: 660 });
        res.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": wav.length }).end(wav);
      } else {
        res.writeHead(404).end();
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        requests,
        spoken: () => requests.filter((r) => r.path === "/speech").map((r) => JSON.parse(r.body)),
        close: () => new Promise((done) => server.close(() => done())),
      }),
    ),
  );
}

// Records the null sink "spk" through its monitor as 16 kHz mono 16-bit samples. rms(ms) is the
// loudness (0..1) of the last `ms` milliseconds recorded.
export function recordSpeakers() {
  const rate = 16000;
  const child = spawn("parec", ["--device=spk.monitor", "--format=s16le", `--rate=${rate}`, "--channels=1", "--raw", "--latency-msec=50"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const pieces = [];
  let bytes = 0;
  let errors = "";
  child.stdout.on("data", (d) => {
    pieces.push(d);
    bytes += d.length;
    // Keep the last 30 s.
    while (bytes - pieces[0].length > rate * 2 * 30) bytes -= pieces.shift().length;
  });
  child.stderr.on("data", (d) => (errors += d));
  return {
    rms(ms) {
      if (child.exitCode !== null) throw new Error(`parec exited: ${errors}`);
      const want = Math.floor((rate * ms) / 1000) * 2;
      const all = Buffer.concat(pieces);
      const tail = all.subarray(Math.max(0, all.length - want) & ~1);
      if (tail.length < want) return 0;
      let sum = 0;
      for (let i = 0; i + 1 < tail.length; i += 2) {
        const v = tail.readInt16LE(i) / 32768;
        sum += v * v;
      }
      return Math.sqrt(sum / (tail.length / 2));
    },
    // The loudest stretch of `ms` in what was recorded (the last 30 s): whether a sound was heard
    // at all, however short it was and however late the test looked.
    loudest(ms) {
      if (child.exitCode !== null) throw new Error(`parec exited: ${errors}`);
      const window = Math.floor((rate * ms) / 1000);
      const all = Buffer.concat(pieces);
      const samples = Math.floor(all.length / 2);
      let best = 0;
      for (let start = 0; start + window <= samples; start += Math.max(1, Math.floor(window / 2))) {
        let sum = 0;
        for (let i = start; i < start + window; i++) {
          const v = all.readInt16LE(i * 2) / 32768;
          sum += v * v;
        }
        best = Math.max(best, Math.sqrt(sum / window));
      }
      return best;
    },
    // Resolves once the monitor delivers samples (silence included): a sound made before that
    // would not be in the recording.
    async listening(timeout = 20000) {
      const until = Date.now() + timeout;
      while (bytes === 0) {
        if (child.exitCode !== null) throw new Error(`parec exited: ${errors}`);
        if (Date.now() > until) throw new Error(`the speakers' monitor gave no samples within ${timeout} ms: ${errors}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}

// An access token of the shape the cloud issues (unsigned here: the core reads its claims only).
export function testToken(sub = "u-webdriver") {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${part({ alg: "none", typ: "JWT" })}.${part({ sub, exp: Math.floor(Date.now() / 1000) + 3600 })}.c2ln`;
}
