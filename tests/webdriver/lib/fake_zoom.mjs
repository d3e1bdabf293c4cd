// A stand-in on 127.0.0.1 for everything the Zoom connection talks to, on one port:
// - the connection broker of the maker's web service ("/api/zoom/connection/start", "/exchange",
//   "/status", "/disconnect"), answering only a cloud session the `authorized` check accepts;
// - Zoom's consent page ("/oauth/authorize"), which sends the browser on to the redirect address
//   with a code bound to the request's PKCE challenge (or with error=access_denied);
// - the maker's return page ("/auth/zoom/callback"), which sends the browser on to the
//   application's loopback listener on `callbackPort` with the same query;
// - Zoom's token endpoint ("/oauth/token", the refresh of the tokens it issued) and its REST API
//   ("/v2/past_meetings/<number>/instances", "/v2/past_meetings/<uuid>/participants" in pages
//   looked up by `next_page_token`), answering only the access token it issued last.
// The broker's exchange hands out a lease and tokens only for the attempt's code and a verifier
// whose S256 digest is the challenge the attempt was started with, as the real services check.
//
//   const zoom = await startFakeZoom({ clientId, callbackPort, authorized: (t) => cloud.state.issued.has(t) });
//   env: zoom.env                      // the application's addresses (with ORVALO_TEST_HOOKS=1)
//   zoom.state.meetings.set("8512345678", [{ uuid: "abc+def==", start_time: "2026-12-01T10:00:00Z" }]);
//   zoom.state.participants.set("abc+def==", [[{ name: "Ann Lee", user_email: "ann@acme.test" }]]);
//   zoom.state.apiAnswers.push({ status: 404, body: { code: 3001 } });   // the next API request's answer
//   await zoom.close();
import crypto from "node:crypto";
import http from "node:http";
import { readBody } from "./fake_cloud.mjs";

const kBrokerPath = "/api/zoom/connection";

const token = (prefix) => `${prefix}-${crypto.randomBytes(12).toString("hex")}`;
const s256 = (verifier) => crypto.createHash("sha256").update(verifier, "ascii").digest("base64url");

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export async function startFakeZoom({ clientId, callbackPort, authorized }) {
  const state = {
    // Broker attempts: attemptId -> {challenge}; consent codes: code -> {challenge}.
    attempts: new Map(),
    codes: new Map(),
    // Every attempt id handed out, in order.
    started: [],
    // Leases handed out by the exchange: installId -> {generation, revoked}.
    leases: new Map(),
    // The tokens Zoom's API accepts now and the refresh token it would renew.
    access: null,
    refresh: null,
    issued: 0,
    // Past meetings: number -> [{uuid, start_time}], and each occurrence's participant report:
    // uuid -> pages, each a list of {name, user_email}.
    meetings: new Map(),
    participants: new Map(),
    // While set, the consent page refuses (error=access_denied) once.
    refuseConsent: false,
    // Answers the next API requests get instead of the report: {status, body}.
    apiAnswers: [],
    // What was asked: {path, action, body, authorization} for the broker, {path, query,
    // authorization} for the API, and the consent page's queries.
    brokerRequests: [],
    apiRequests: [],
    consents: [],
  };
  const json = (res, status, value) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const redirect = (res, location) => {
    res.writeHead(302, { Location: location });
    res.end();
  };
  let base = "";

  const broker = (req, res, action, bodyText) => {
    const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    const body = parseJson(bodyText);
    state.brokerRequests.push({ action, body, authorization: req.headers.authorization ?? "" });
    if (req.method !== "POST") return json(res, 405, {});
    if (!authorized(bearer)) return json(res, 401, { error: "unauthorized" });
    if (!body || typeof body !== "object") return json(res, 400, { error: "bad_request" });
    if (action === "start") {
      if (typeof body.codeChallenge !== "string" || body.codeChallenge.length !== 43) return json(res, 400, { error: "bad_request" });
      const attemptId = token("attempt");
      state.attempts.set(attemptId, { challenge: body.codeChallenge });
      state.started.push(attemptId);
      const expiresAt = new Date(Date.now() + 600_000).toISOString().replace(/\.\d+Z$/, "Z");
      return json(res, 200, { attemptId, expiresAt, clientId, redirectUri: `${base}/auth/zoom/callback` });
    }
    if (action === "exchange") {
      const attempt = state.attempts.get(body.attemptId);
      const code = state.codes.get(body.code);
      state.attempts.delete(body.attemptId);
      state.codes.delete(body.code);
      if (!attempt || !code || code.challenge !== attempt.challenge || s256(String(body.codeVerifier ?? "")) !== attempt.challenge)
        return json(res, 400, { error: "invalid_grant" });
      const installId = token("install");
      const generation = token("generation");
      state.leases.set(installId, { generation, revoked: false });
      state.issued += 1;
      state.access = token(`zoom-access-${state.issued}`);
      state.refresh = token(`zoom-refresh-${state.issued}`);
      return json(res, 200, { installId, generation, accessToken: state.access, refreshToken: state.refresh, expiresIn: 3600 });
    }
    const lease = state.leases.get(body.installId);
    if (!lease || lease.generation !== body.generation) return json(res, 404, { error: "not_found" });
    if (action === "status") return json(res, 200, { status: lease.revoked ? "revoked" : "active" });
    if (action === "disconnect") {
      lease.revoked = true;
      return json(res, 200, {});
    }
    return json(res, 404, {});
  };

  const api = (req, res, url) => {
    state.apiRequests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), authorization: req.headers.authorization ?? "" });
    if (!state.access || req.headers.authorization !== `Bearer ${state.access}`) return json(res, 401, { code: 124, message: "Invalid access token." });
    const planned = state.apiAnswers.shift();
    if (planned) return json(res, planned.status, planned.body);
    const instances = url.pathname.match(/^\/v2\/past_meetings\/([^/]+)\/instances$/);
    if (instances) return json(res, 200, { meetings: state.meetings.get(decodeURIComponent(instances[1])) ?? [] });
    const report = url.pathname.match(/^\/v2\/past_meetings\/([^/]+)\/participants$/);
    if (report) {
      const pages = state.participants.get(decodeURIComponent(report[1]));
      if (!pages) return json(res, 404, { code: 3001, message: "Meeting does not exist." });
      const at = Number(url.searchParams.get("next_page_token") || "0");
      const page = pages[at] ?? [];
      return json(res, 200, { page_size: 300, participants: page, next_page_token: at + 1 < pages.length ? String(at + 1) : "" });
    }
    return json(res, 404, { code: 300, message: "Not found." });
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = (await readBody(req, 1024 * 1024)).toString("utf8");
    if (url.pathname.startsWith(`${kBrokerPath}/`)) return broker(req, res, url.pathname.slice(kBrokerPath.length + 1), body);
    if (url.pathname === "/oauth/authorize") {
      const q = url.searchParams;
      state.consents.push(Object.fromEntries(q));
      const back = q.get("redirect_uri");
      if (q.get("response_type") !== "code" || q.get("client_id") !== clientId || back !== `${base}/auth/zoom/callback` ||
          q.get("code_challenge_method") !== "S256" || !q.get("code_challenge") || !q.get("state"))
        return json(res, 400, { error: "invalid_request" });
      const target = new URL(back);
      target.searchParams.set("state", q.get("state"));
      if (state.refuseConsent) {
        state.refuseConsent = false;
        target.searchParams.set("error", "access_denied");
      } else {
        const code = token("code");
        state.codes.set(code, { challenge: q.get("code_challenge") });
        target.searchParams.set("code", code);
      }
      return redirect(res, target.toString());
    }
    if (url.pathname === "/auth/zoom/callback") return redirect(res, `http://127.0.0.1:${callbackPort}/zoom/callback${url.search}`);
    if (url.pathname === "/oauth/token" && req.method === "POST") {
      const form = new URLSearchParams(body);
      if (form.get("grant_type") !== "refresh_token" || form.get("client_id") !== clientId || !state.refresh || form.get("refresh_token") !== state.refresh)
        return json(res, 400, { error: "invalid_grant", reason: "Invalid Token!" });
      state.issued += 1;
      state.access = token(`zoom-access-${state.issued}`);
      state.refresh = token(`zoom-refresh-${state.issued}`);
      return json(res, 200, { access_token: state.access, token_type: "bearer", refresh_token: state.refresh, expires_in: 3599 });
    }
    if (url.pathname.startsWith("/v2/") && req.method === "GET") return api(req, res, url);
    json(res, 404, {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    state,
    // The application's addresses for this fake (they apply with ORVALO_TEST_HOOKS=1).
    env: {
      ORVALO_ZOOM_CLIENT_ID: clientId,
      ORVALO_ZOOM_CALLBACK_PORT: String(callbackPort),
      ORVALO_ZOOM_BROKER_URL: `${base}${kBrokerPath}`,
      ORVALO_ZOOM_REDIRECT_URI: `${base}/auth/zoom/callback`,
      ORVALO_ZOOM_WEB_URL: base,
      ORVALO_ZOOM_API_URL: base,
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
