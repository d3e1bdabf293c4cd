// Requests to the cloud's API (the deployment file's `cloud_api_base`) with the signed-in
// session: the bearer token and this computer's device id on every request, a deadline on every
// request and a bound on every answer. A token the cloud refuses is renewed once through the
// sign-in client and the request sent again. Every failure is a `CloudError` whose `kind` says
// what a person can do about it (see `cloudFailureText`).
//
//   const page = await cloudRequest<Page>("GET", "/v1/history/items?after=12");
//   await cloudRequest("POST", "/v1/history/items", { items });
import { getCloudApiBase } from "../bindings";
import { t } from "../i18n";
import { cloud, cloudAccess, renewCloudAccess } from "./session";

import { CloudError } from "./errors";

export { CloudError } from "./errors";

const TIMEOUT_MS = 20000;
export const MAX_ANSWER_BYTES = 8 * 1024 * 1024;
const MAX_DETAIL = 200;

let apiBase: Promise<string> | null = null;
function base(): Promise<string> {
  apiBase ??= getCloudApiBase().catch(() => "");
  return apiBase;
}

// The answer's text, read up to `limit` bytes; longer is an unreadable answer.
export async function boundedText(response: Response, limit = MAX_ANSWER_BYTES): Promise<string> {
  const declared = Number(response.headers.get("content-length") ?? "0");
  if (declared > limit) throw new CloudError("unreadable", `the answer is larger than ${limit} bytes`);
  if (!response.body) return await response.text();
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      await reader.cancel().catch(() => undefined);
      throw new CloudError("unreadable", `the answer is larger than ${limit} bytes`);
    }
    parts.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return new TextDecoder().decode(all);
}

// What a refusing answer says about itself ("error", "message" or "error_description"), short.
function refusalDetail(status: number, text: string): string {
  let said = "";
  try {
    const body = JSON.parse(text) as Record<string, unknown>;
    for (const key of ["error_description", "message", "error"]) {
      if (typeof body[key] === "string" && body[key] !== "") {
        said = body[key] as string;
        break;
      }
    }
  } catch {
    // not JSON: the status alone
  }
  said = said.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, MAX_DETAIL);
  return said ? `${status}, ${said}` : String(status);
}

async function send(url: string, method: string, token: string, deviceId: string, body: unknown): Promise<Response> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIMEOUT_MS);
  try {
    return await fetch(url, {
      method,
      headers: {
        Authorization: `Bearer ${token}`,
        "X-Orvalo-Device-ID": deviceId,
        Accept: "application/json",
        ...(body === undefined ? {} : { "Content-Type": "application/json" }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: abort.signal,
      credentials: "omit",
    });
  } catch (e) {
    throw new CloudError("offline", abort.signal.aborted ? `no answer within ${TIMEOUT_MS / 1000} seconds` : e instanceof Error ? e.message : "");
  } finally {
    clearTimeout(timer);
  }
}

export async function cloudRequest<T = unknown>(method: "GET" | "POST" | "PUT" | "DELETE", path: string, body?: unknown): Promise<T> {
  const root = await base();
  if (root === "" || cloud.value.phase === "no-cloud") throw new CloudError("no-cloud");
  let access = await cloudAccess();
  if (!access) throw new CloudError("signed-out");
  if (typeof navigator !== "undefined" && navigator.onLine === false) throw new CloudError("offline");
  const url = root + path;
  let response = await send(url, method, access.token, access.deviceId, body);
  if (response.status === 401) {
    await boundedText(response, 64 * 1024).catch(() => "");
    access = await renewCloudAccess();
    if (!access) throw new CloudError("expired");
    response = await send(url, method, access.token, access.deviceId, body);
    if (response.status === 401) throw new CloudError("expired", refusalDetail(401, await boundedText(response, 64 * 1024).catch(() => "")));
  }
  const text = await boundedText(response);
  if (!response.ok) throw new CloudError("refused", refusalDetail(response.status, text));
  if (text.trim() === "") return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new CloudError("unreadable", "the answer is not JSON");
  }
}

// A cloud failure as a sentence with what to do; any other error as its own words.
export function cloudFailureText(e: unknown): string {
  if (e instanceof CloudError) {
    const key = {
      "no-cloud": "cloud.noCloud",
      "signed-out": "cloud.needsSignIn",
      offline: "cloud.fail.offline",
      expired: "cloud.fail.expired",
      refused: "cloud.fail.refused",
      unreadable: "cloud.fail.unreadable",
    }[e.kind];
    return t(key, { detail: e.detail });
  }
  return t("cloud.fail.other", { detail: e instanceof Error ? e.message : typeof e === "string" ? e : "" });
}
