// A stand-in for the speech-model download host on 127.0.0.1: it serves the files it is given
// under /orvalo/models/<file> (whole, or from a Range start) and records every request. The
// application is pointed at it through the user's deployment file.
//
//   const server = await startFakeModelServer({ "ggml-small.bin": bytes });
//   writeDeployment({ speech_model_download_base: server.base, speech_model_files: server.entries() });
//   ... server.requests ...
//   await server.close();
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export async function startFakeModelServer(files) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, range: req.headers.range ?? null });
    const name = decodeURIComponent(req.url.replace(/^\/orvalo\/models\//, ""));
    const body = req.url.startsWith("/orvalo/models/") ? files[name] : undefined;
    if (!body) {
      res.writeHead(404).end("not found");
      return;
    }
    const from = Number(/^bytes=(\d+)-$/.exec(req.headers.range ?? "")?.[1] ?? 0);
    if (from > 0 && from < body.length) {
      res.writeHead(206, { "Content-Length": body.length - from, "Content-Range": `bytes ${from}-${body.length - 1}/${body.length}` });
      res.end(body.subarray(from));
      return;
    }
    res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
    res.end(body);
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
    close() {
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
