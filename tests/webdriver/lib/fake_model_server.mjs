// A stand-in for the speech-model download host on 127.0.0.1: it serves the files it is given
// under /orvalo/models/<file> (whole, or from a Range start) and records every request. The
// application is pointed at it through the user's deployment file.
//
//   const server = await startFakeModelServer({ "ggml-small.bin": bytes });
//   writeDeployment({ speech_model_download_base: server.base, speech_model_files: server.entries() });
//   ... server.requests ...
//   await server.close();
//
// A body can be sent slowly, `pace` bytes every `interval` ms, and the next body can stop after
// `bytes` of it until it is let go, so that a download's progress stays on the page:
//
//   const server = await startFakeModelServer(files, { pace: 64 * 1024, interval: 20 });
//   const held = server.holdNext(600 * 1024);   // the next GET stops after 600 KiB
//   await held.reached;                          // ... the page shows its progress ...
//   held.release();                              // the rest follows (unless the client went away)
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export async function startFakeModelServer(files, { pace = 0, interval = 0 } = {}) {
  const requests = [];
  const holds = [];
  // Resolves once the response takes more (or its client is gone).
  const drained = (res) => new Promise((resolve) => {
    const done = () => {
      res.off("drain", done);
      res.off("close", done);
      resolve();
    };
    res.on("drain", done);
    res.on("close", done);
  });
  // Writes `body` at the pace asked for, stopping at the hold's mark until it is released; ends
  // early once the client has gone (a cancelled download closes its connection).
  const send = async (req, res, body, hold) => {
    let gone = false;
    res.once("close", () => {
      gone = true;
      hold?.release();
    });
    const step = pace > 0 ? pace : body.length;
    for (let at = 0; at < body.length && !gone;) {
      let end = Math.min(body.length, at + step);
      if (hold && at < hold.bytes && end >= hold.bytes) {
        end = hold.bytes;
        if (!res.write(body.subarray(at, end))) await drained(res);
        at = end;
        hold.reach();
        await hold.released;
        continue;
      }
      if (!res.write(body.subarray(at, end))) await drained(res);
      at = end;
      if (interval > 0 && at < body.length) await new Promise((resolve) => setTimeout(resolve, interval));
    }
    if (!gone) res.end();
  };
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, range: req.headers.range ?? null });
    const name = decodeURIComponent(req.url.replace(/^\/orvalo\/models\//, ""));
    const body = req.url.startsWith("/orvalo/models/") ? files[name] : undefined;
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    const from = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? "")?.[1] ?? 0);
    const hold = req.method === "GET" ? holds.shift() : undefined;
    if (from > 0 && from < body.length) {
      res.writeHead(206, { "Content-Length": body.length - from, "Content-Range": `bytes ${from}-${body.length - 1}/${body.length}` });
      void send(req, res, body.subarray(from), hold);
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
    if (req.method === "HEAD") {
      res.end();
      return;
    }
    void send(req, res, body, hold);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    // The size and SHA-256 of every file, as the deployment file lists them.
    entries() {
      return Object.fromEntries(Object.entries(files).map(([name, body]) => [
        name, { size: body.length, sha256: crypto.createHash("sha256").update(body).digest("hex") }]));
    },
    // The next GET of a file stops after `bytes` of its body until `release()`; `reached`
    // resolves when it has sent them.
    holdNext(bytes) {
      let reach;
      let release;
      const reached = new Promise((resolve) => (reach = resolve));
      const released = new Promise((resolve) => (release = resolve));
      const hold = { bytes, reach, released, release, reached };
      holds.push(hold);
      return hold;
    },
    close() {
      for (const hold of holds.splice(0)) hold.release();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Writes the user's deployment file ($XDG_CONFIG_HOME/orvalo/deployment.json).
export function writeDeployment(values) {
  const folder = path.join(process.env.XDG_CONFIG_HOME, "orvalo");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "deployment.json"), JSON.stringify(values, null, 2));
}
