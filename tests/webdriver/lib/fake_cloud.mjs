// A stand-in for the cloud on 127.0.0.1: its auth server (the PKCE sign-in: "/authorize" sends the
// browser back to the return address with a code, "/token" exchanges it for a session after
// checking the verifier against the challenge, and refreshes a session; "/user", "/logout") and
// its speech worker ("/transcribe", which answers only a bearer token it issued and remembers what
// each request carried) and its history store ("/v1/history/items": encrypted copies sent up,
// read back in pages after a cursor), its meeting mirror ("/v1/meetings/mirror"), the team's
// shared meetings' excerpts ("/v1/team/meetings/excerpts") and the corpus chat ("/corpus-chat");
// see the README's cloud API. With `publishableKey` the auth
// server answers only requests that carry it as their "apikey" header. A stand-in browser (a desktop entry for http and https links) follows the
// sign-in page's redirect the way a browser does.
//
//   const cloud = await startFakeCloud({ user: { id: "u-1", email: "ada@example.org", name: "Ada" } });
//   writeDeployment({ cloud_auth_base: cloud.auth, cloud_api_base: cloud.base });
//   installRedirectFollower();                       // before the application starts
//   cloud.refuseNextTranscription();                 // one 401 invalid_token, then normal answers
//   cloud.state.historyAnswers.push({ status: 403, body: {...} });   // the next history request's answer
//   await cloud.close();
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { SettingsUi } from "./settings.mjs";

const b64url = (buffer) => Buffer.from(buffer).toString("base64url");

export function makeToken(claims) {
  return `${b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }))}.${b64url(JSON.stringify(claims))}.${b64url("signature")}`;
}

// A request's body as bytes, kept only up to `limit` (what comes past it is read and dropped).
export function readBody(req, limit = 8 * 1024 * 1024) {
  return new Promise((resolve) => {
    const parts = [];
    let size = 0;
    req.on("data", (d) => {
      size += d.length;
      if (size <= limit) parts.push(d);
    });
    req.on("end", () => resolve(Buffer.concat(parts)));
  });
}

export async function startFakeCloud({ user, lifetime = 3600, publishableKey = null }) {
  const state = {
    users: [user],
    // code -> {challenge, user}
    codes: new Map(),
    // refresh token -> user
    refresh: new Map(),
    issued: new Set(),
    transcriptions: [],
    tokenRequests: [],
    refuseNext: false,
    // Seconds the next transcription's Date header lags behind this computer's clock.
    skewNext: 0,
    // {status, body} the next transcription is answered with instead of a transcript.
    answerNext: null,
    refuseSignIn: null,
    transcript: "words from the cloud",
    // The history store: copies in the order they were stored (a copy sent again moves to the end).
    history: [],
    historySeq: 0,
    // What each history request carried: {method, authorization, device, items}.
    historyRequests: [],
    // Answers the next history requests get instead of the store's: {status, body}.
    historyAnswers: [],
    // While set, every history request's connection is closed without an answer.
    historyUnreachable: false,
    // The account's meeting mirror (records as import_cloud_meetings takes them), in pages, and
    // each mirror request's authorization.
    mirror: [],
    mirrorRequests: [],
    // The team's shared meetings: the excerpts the cloud gives for a question, and the meetings
    // they come from; each question asked for them.
    teamExcerpts: "",
    teamMeetings: [],
    teamQuestions: [],
    // The corpus chat: each request's authorization and body, and the answer it gives.
    corpusChats: [],
    corpusAnswer: "an answer from the meetings",
    // "apikey" headers the auth server was sent, one per request.
    apiKeys: [],
  };
  let serial = 0;
  const session = (who) => {
    serial += 1;
    const now = Math.floor(Date.now() / 1000);
    const access = makeToken({ sub: who.id, email: who.email, exp: now + lifetime, iat: now, n: serial });
    const refreshToken = `refresh-${serial}-${crypto.randomBytes(6).toString("hex")}`;
    state.issued.add(access);
    state.refresh.set(refreshToken, who);
    return {
      access_token: access,
      token_type: "bearer",
      expires_in: lifetime,
      expires_at: now + lifetime,
      refresh_token: refreshToken,
      user: { id: who.id, aud: "authenticated", role: "authenticated", email: who.email, app_metadata: {}, user_metadata: { full_name: who.name }, created_at: "2026-01-01T00:00:00Z" },
    };
  };
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "*",
    "Access-Control-Expose-Headers": "*",
  };
  const json = (res, status, value) => {
    res.writeHead(status, { ...cors, "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = await readBody(req);
    if (req.method === "OPTIONS") {
      res.writeHead(204, { ...cors, "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "*" });
      res.end();
      return;
    }
    if (url.pathname.startsWith("/auth/v1/") && url.pathname !== "/auth/v1/authorize") {
      state.apiKeys.push(req.headers.apikey ?? null);
      if (publishableKey && req.headers.apikey !== publishableKey) return json(res, 401, { message: "No API key found in request" });
    }
    if (url.pathname === "/v1/history/items") {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      let args = null;
      try {
        args = req.method === "POST" ? JSON.parse(body.toString("utf8")) : null;
      } catch {}
      state.historyRequests.push({ method: req.method, authorization: req.headers.authorization ?? "", device: req.headers["x-orvalo-device-id"] ?? null, items: args?.items ?? null });
      if (state.historyUnreachable) {
        req.socket.destroy();
        return;
      }
      const planned = state.historyAnswers.shift();
      if (planned) return json(res, planned.status, planned.body);
      if (!state.issued.has(token)) return json(res, 401, { error: "invalid_token" });
      if (req.method === "POST") {
        const items = args?.items;
        const text = (v) => typeof v === "string" && v.length > 0 && v.length <= 2 * 1024 * 1024;
        if (!Array.isArray(items) || items.length > 500 || !items.every((i) => text(i?.id) && text(i?.origin) && text(i?.nonce) && text(i?.ciphertext)))
          return json(res, 400, { error: "bad_request", message: "items must be copies with id, origin, nonce and ciphertext" });
        for (const item of items) {
          state.history = state.history.filter((h) => h.id !== item.id);
          state.historySeq += 1;
          state.history.push({ seq: state.historySeq, id: item.id, origin: item.origin, nonce: item.nonce, ciphertext: item.ciphertext });
        }
        return json(res, 200, { stored: items.length });
      }
      if (req.method === "GET") {
        const after = Number(url.searchParams.get("after") || "0");
        const limit = Math.min(Number(url.searchParams.get("limit") || "100"), 500);
        const newer = state.history.filter((h) => h.seq > after);
        const page = newer.slice(0, limit);
        const cursor = page.length > 0 ? String(page[page.length - 1].seq) : String(after);
        return json(res, 200, { items: page.map(({ seq, ...item }) => item), cursor, more: newer.length > page.length });
      }
      return json(res, 405, { error: "method_not_allowed" });
    }
    if (url.pathname === "/v1/team/meetings/excerpts" && req.method === "GET") {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      if (!state.issued.has(token)) return json(res, 401, { error: "invalid_token" });
      state.teamQuestions.push(url.searchParams.get("q"));
      return json(res, 200, { excerpts: state.teamExcerpts, meetings: state.teamMeetings });
    }
    if (url.pathname === "/corpus-chat" && req.method === "POST") {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      let args = null;
      try {
        args = JSON.parse(body.toString("utf8"));
      } catch {}
      state.corpusChats.push({ authorization: req.headers.authorization ?? "", body: args });
      if (!state.issued.has(token)) return json(res, 401, { error: "invalid_token" });
      return json(res, 200, { answer: state.corpusAnswer });
    }
    if (url.pathname === "/v1/meetings/mirror" && req.method === "GET") {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      state.mirrorRequests.push({ authorization: req.headers.authorization ?? "", device: req.headers["x-orvalo-device-id"] ?? null });
      if (!state.issued.has(token)) return json(res, 401, { error: "invalid_token" });
      const after = Number(url.searchParams.get("after") || "0");
      const limit = Math.min(Number(url.searchParams.get("limit") || "50"), 200);
      const page = state.mirror.slice(after, after + limit);
      return json(res, 200, { meetings: page, cursor: String(after + page.length), more: after + page.length < state.mirror.length });
    }
    if (url.pathname === "/auth/v1/authorize") {
      const back = url.searchParams.get("redirect_to");
      const challenge = url.searchParams.get("code_challenge");
      if (!back || !challenge || url.searchParams.get("code_challenge_method") !== "s256") return json(res, 400, { error: "bad_request" });
      const target = new URL(back);
      if (state.refuseSignIn) {
        target.searchParams.set("error", "access_denied");
        target.searchParams.set("error_description", state.refuseSignIn);
        state.refuseSignIn = null;
      } else {
        const code = crypto.randomBytes(12).toString("hex");
        state.codes.set(code, { challenge, user: state.users[0] });
        target.searchParams.set("code", code);
      }
      res.writeHead(302, { Location: target.toString() });
      res.end();
      return;
    }
    if (url.pathname === "/auth/v1/token" && req.method === "POST") {
      const grant = url.searchParams.get("grant_type");
      let args = {};
      try {
        args = JSON.parse(body.toString("utf8"));
      } catch {}
      state.tokenRequests.push({ grant, args });
      if (grant === "pkce") {
        const entry = state.codes.get(args.auth_code);
        state.codes.delete(args.auth_code);
        const expected = entry ? b64url(crypto.createHash("sha256").update(String(args.code_verifier ?? "")).digest()) : null;
        if (!entry || expected !== entry.challenge) return json(res, 400, { error: "invalid_grant", error_description: "the code or its verifier is wrong" });
        return json(res, 200, session(entry.user));
      }
      if (grant === "refresh_token") {
        const who = state.refresh.get(args.refresh_token);
        if (!who) return json(res, 400, { error: "invalid_grant", error_description: "Invalid Refresh Token" });
        state.refresh.delete(args.refresh_token);
        return json(res, 200, session(who));
      }
      return json(res, 400, { error: "unsupported_grant_type" });
    }
    if (url.pathname === "/auth/v1/user") {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      if (!state.issued.has(token)) return json(res, 401, { error: "invalid_token" });
      const claims = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8"));
      const who = state.users.find((u) => u.id === claims.sub);
      return json(res, 200, { id: who.id, email: who.email, user_metadata: { full_name: who.name } });
    }
    if (url.pathname === "/auth/v1/logout") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    if (url.pathname === "/transcribe" && req.method === "POST") {
      const authorization = req.headers.authorization ?? "";
      const token = authorization.replace(/^Bearer /, "");
      const record = { authorization, device: req.headers["x-orvalo-device-id"] ?? null, bytes: body.length, refused: false };
      state.transcriptions.push(record);
      if (state.refuseNext || !state.issued.has(token)) {
        state.refuseNext = false;
        record.refused = true;
        return json(res, 401, { error: "invalid_token" });
      }
      if (state.answerNext) {
        const { status, body: answer } = state.answerNext;
        state.answerNext = null;
        return json(res, status, answer);
      }
      if (state.skewNext) {
        res.setHeader("Date", new Date(Date.now() - state.skewNext * 1000).toUTCString());
        state.skewNext = 0;
      }
      return json(res, 200, { text: state.transcript, raw_transcript: state.transcript });
    }
    res.writeHead(404, cors);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    auth: `${base}/auth/v1`,
    state,
    refuseNextTranscription() {
      state.refuseNext = true;
    },
    refuseNextSignIn(description) {
      state.refuseSignIn = description;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The stand-in browser: a desktop entry for http and https links whose program follows the
// sign-in page's redirects (curl -L) to the return address, as a browser would, and notes each
// address it was given in `opened`.
export function installRedirectFollower(opened) {
  const script = path.join(process.env.HOME, "redirect-follower.sh");
  fs.writeFileSync(
    script,
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\nexec curl -s -L --max-time 20 -o /dev/null "$1"\n`,
    { mode: 0o755 },
  );
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "redirect-follower.desktop"),
    `[Desktop Entry]\nType=Application\nName=Redirect Follower\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=redirect-follower.desktop\nx-scheme-handler/https=redirect-follower.desktop\n",
  );
}

// Signs the window in as a person does, from Settings › Accounts: "Sign in", and the stand-in
// browser (installRedirectFollower, before the application starts) brings the answer back.
// Resolves once the page names the account. The deployment file must name the fake's auth server.
//
//   await signInFromAccounts(app, "ada@example.org");
export async function signInFromAccounts(app, email) {
  await new SettingsUi(app).open("accounts");
  const button = await app.browser.$("#sign-in-button");
  await button.waitForClickable({ timeout: 30000 });
  await button.click();
  await app.waitForText(`Signed in as ${email}`, { timeout: 40000 });
}
