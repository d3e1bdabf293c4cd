// What a sign-in callback address says: the code to exchange, or why there is none. The browser
// comes back as orvalo://auth/callback?… (a link) or http://127.0.0.1:<port>/auth/callback?…
// (this computer's callback server); the auth server puts `code` (or `error` and
// `error_description`) in the query, some pages in the fragment. `state` is the value this page
// put into the return address when it opened the sign-in page.
export type CallbackAnswer =
  | { kind: "code"; code: string }
  | { kind: "error"; key: "cloud.signIn.refused" | "cloud.signIn.noCode" | "cloud.signIn.wrongState" | "cloud.signIn.notAsked"; detail: string };

function params(url: string): URLSearchParams | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  const all = new URLSearchParams(parsed.search);
  const fragment = new URLSearchParams(parsed.hash.startsWith("#") ? parsed.hash.slice(1) : parsed.hash);
  fragment.forEach((v, k) => {
    if (!all.has(k)) all.set(k, v);
  });
  return all;
}

export function readCallback(url: string, pendingState: string | null): CallbackAnswer {
  const p = params(url);
  if (!p) return { kind: "error", key: "cloud.signIn.noCode", detail: "" };
  const error = p.get("error");
  if (error) return { kind: "error", key: "cloud.signIn.refused", detail: p.get("error_description") || error };
  if (pendingState === null) return { kind: "error", key: "cloud.signIn.notAsked", detail: "" };
  if (p.get("state") !== pendingState) return { kind: "error", key: "cloud.signIn.wrongState", detail: "" };
  const code = p.get("code");
  if (!code) return { kind: "error", key: "cloud.signIn.noCode", detail: "" };
  return { kind: "code", code };
}

// The return address with this attempt's state added to its query.
export function withState(redirect: string, state: string): string {
  const url = new URL(redirect);
  url.searchParams.set("state", state);
  return url.toString();
}

// The key the auth server's browser client keeps its session under: "sb-", the first label of
// the server's host name, "-auth-token" (its PKCE verifier sits beside it, "…-code-verifier").
export function storageKeyFor(authBase: string): string {
  return `sb-${new URL(authBase).hostname.split(".")[0]}-auth-token`;
}

// Who signed in, as the account list keeps it.
export interface Profile {
  userId: string;
  email: string | null;
  displayName: string | null;
  avatarUrl: string | null;
}

export function profileOf(user: { id: string; email?: string | null; user_metadata?: Record<string, unknown> | null }): Profile {
  const meta = user.user_metadata ?? {};
  const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
  return {
    userId: user.id,
    email: text(user.email),
    displayName: "full_name" in meta ? text(meta.full_name) : text(meta.name),
    avatarUrl: text(meta.avatar_url) ?? text(meta.picture),
  };
}
