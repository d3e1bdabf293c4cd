// The cloud sign-in, which lives in this page: the auth server's own browser client signs in with
// PKCE through the browser, keeps its session in the open account's `auth_store.json` (through the
// shell's store, so the core reads the same file), refreshes it before it lapses and whenever the
// core asks, and hands the core the access token and this computer's device id.
//
//   await startCloudSession();   // once, at start: finds a kept session, listens to the core
//   await signIn();              // opens the browser; the answer comes back as `auth-callback`
//   await signOut();
//
// `cloud` is the state the pages show: whether this installation names a cloud, whether someone
// is signed in, and the last problem as a sentence key with its detail.
import { GoTrueClient, type Session, type SupportedStorage } from "@supabase/auth-js";
import { signal } from "@preact/signals";
import {
  adoptSessionInto,
  bindAccount,
  clearAuthSession,
  getCloudAuthBase,
  getCloudAuthPublishableKey,
  getOauthRedirectUrl,
  listAccounts,
  markAccountSignedOut,
  setAuthSession,
  setNetworkOnline,
} from "../bindings";
import { invoke, listen } from "../ipc";
import { profileOf, readCallback, storageKeyFor, withState } from "./callback";
import { reloadAccount } from "../state/store";

export type CloudPhase = "starting" | "no-cloud" | "signed-out" | "waiting" | "exchanging" | "signed-in" | "switching";

export interface CloudState {
  phase: CloudPhase;
  email: string | null;
  // A sentence key of what went wrong last, and the detail it names.
  problem: { key: string; detail: string } | null;
}

export const cloud = signal<CloudState>({ phase: "starting", email: null, problem: null });

const STORE = "auth_store.json";
const DEVICE_KEY = "orvalo-device-id";
// The provider the auth server's sign-in page is asked for: the maker's own sign-in page.
const PROVIDER = "orvalo";

// The shell's store, file `auth_store.json` of the open account. Values are texts.
export const authStore = {
  async getItem(key: string) {
    const [value, found] = await invoke<[unknown, boolean]>("plugin:store|get", { path: STORE, key });
    return found && typeof value === "string" ? value : null;
  },
  async setItem(key: string, value: string) {
    await invoke<null>("plugin:store|set", { path: STORE, key, value });
  },
  async removeItem(key: string) {
    await invoke<boolean>("plugin:store|delete", { path: STORE, key });
  },
} satisfies SupportedStorage;

let client: GoTrueClient | null = null;
let storageKey = "";
let deviceId = "";
// The state value of the sign-in the browser was sent to, until its answer came.
let pendingState: string | null = null;
// Set while the person signs out: the client's own end-of-session notice is then no news to them.
let signingOut = false;

function set(next: Partial<CloudState>) {
  cloud.value = { ...cloud.value, ...next };
}

function randomText(bytes: number): string {
  const b = new Uint8Array(bytes);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

// This computer's device id, made once and kept beside the session.
async function ensureDeviceId(): Promise<string> {
  const kept = await authStore.getItem(DEVICE_KEY);
  if (typeof kept === "string" && kept !== "") return kept;
  const made = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : randomText(16);
  await authStore.setItem(DEVICE_KEY, made);
  return made;
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

async function handOver(session: Session) {
  try {
    await setAuthSession(session.access_token, deviceId);
  } catch (e) {
    console.warn(`[cloud] handing the session to the core failed: ${errorText(e)}`);
  }
}

// The network state as the view sees it, now and at every change.
function reportNetwork() {
  const send = () => void setNetworkOnline(navigator.onLine).catch((e) => console.warn(`[cloud] set_network_online: ${errorText(e)}`));
  send();
  window.addEventListener("online", send);
  window.addEventListener("offline", send);
}

function listenToCore() {
  listen<string>("auth-callback", (e) => void finishSignIn(typeof e.payload === "string" ? e.payload : ""));
  listen<unknown>("auth-refresh-requested", () => void refreshNow());
  listen<string>("cloud-auth-refresh-failed", (e) =>
    set({ problem: { key: "cloud.problem.refreshFailed", detail: typeof e.payload === "string" ? e.payload : "" } }),
  );
  listen<string>("account-mismatch", () => set({ problem: { key: "cloud.problem.accountMismatch", detail: "" } }));
  listen<unknown>("session-claimed", () => set({ problem: { key: "cloud.problem.sessionClaimed", detail: "" } }));
  listen<unknown>("device-revoked", () => set({ problem: { key: "cloud.problem.deviceRevoked", detail: "" } }));
  // This computer's clock against the cloud's: a large difference is said until it is back.
  listen<number>("clock-skew-detected", (e) => {
    const skew = typeof e.payload === "number" ? e.payload : 0;
    if (Math.abs(skew) > 299) set({ problem: { key: skew > 0 ? "cloud.problem.clockAhead" : "cloud.problem.clockBehind", detail: String(Math.round(Math.abs(skew) / 60)) } });
    else if (cloud.value.problem?.key.startsWith("cloud.problem.clock")) set({ problem: null });
  });
}

async function refreshNow() {
  if (!client) return;
  const { data, error } = await client.refreshSession();
  if (error || !data.session) {
    console.warn(`[cloud] refreshing the sign-in failed: ${error ? error.message : "no session"}`);
    return;
  }
  // The client announces TOKEN_REFRESHED, which hands the new token over.
}

export async function startCloudSession() {
  reportNetwork();
  listenToCore();
  let base = "";
  try {
    base = await getCloudAuthBase();
  } catch (e) {
    console.warn(`[cloud] get_cloud_auth_base: ${errorText(e)}`);
  }
  if (base === "") {
    set({ phase: "no-cloud" });
    return;
  }
  storageKey = storageKeyFor(base);
  // The auth server may want its public client key on every request.
  const publishableKey = await getCloudAuthPublishableKey().catch(() => "");
  try {
    deviceId = await ensureDeviceId();
  } catch (e) {
    console.warn(`[cloud] the sign-in store cannot be used: ${errorText(e)}`);
    set({ phase: "signed-out", problem: { key: "cloud.problem.store", detail: errorText(e) } });
    return;
  }
  client = new GoTrueClient({
    url: base,
    storageKey,
    storage: authStore,
    flowType: "pkce",
    autoRefreshToken: true,
    persistSession: true,
    detectSessionInUrl: false,
    headers: publishableKey ? { apikey: publishableKey } : {},
  });
  client.onAuthStateChange((event, session) => {
    if (session && (event === "SIGNED_IN" || event === "TOKEN_REFRESHED" || event === "INITIAL_SESSION")) {
      void handOver(session);
      set({ phase: cloud.value.phase === "switching" ? "switching" : "signed-in", email: session.user?.email ?? null });
    } else if (event === "SIGNED_OUT") {
      void clearAuthSession().catch(() => undefined);
      if (cloud.value.phase === "signed-in" && !signingOut) set({ phase: "signed-out", email: null, problem: { key: "cloud.problem.ended", detail: "" } });
    }
  });
  const { data, error } = await client.getSession();
  if (error) console.warn(`[cloud] reading the kept sign-in failed: ${error.message}`);
  if (!data.session && cloud.value.phase === "starting") set({ phase: "signed-out" });
}

export async function signIn() {
  if (!client) {
    set({ problem: cloud.value.phase === "no-cloud" ? { key: "cloud.noCloud", detail: "" } : { key: "cloud.problem.store", detail: "" } });
    return;
  }
  set({ problem: null });
  try {
    pendingState = randomText(16);
    const redirectTo = withState(await getOauthRedirectUrl(), pendingState);
    const { data, error } = await client.signInWithOAuth({ provider: PROVIDER as never, options: { redirectTo, skipBrowserRedirect: true } });
    if (error || !data.url) throw error ?? new Error("no sign-in address");
    await invoke<null>("plugin:opener|open_url", { url: data.url });
    set({ phase: "waiting" });
  } catch (e) {
    pendingState = null;
    set({ phase: "signed-out", problem: { key: "cloud.problem.browser", detail: errorText(e) } });
  }
}

// The browser came back: exchange the code, keep the session and tie it to this account.
async function finishSignIn(url: string) {
  const answer = readCallback(url, pendingState);
  if (answer.kind === "error") {
    console.warn(`[cloud] sign-in callback refused: ${answer.key}`);
    if (answer.key !== "cloud.signIn.notAsked") pendingState = null;
    set({ phase: cloud.value.phase === "signed-in" ? "signed-in" : "signed-out", problem: { key: answer.key, detail: answer.detail } });
    return;
  }
  pendingState = null;
  if (!client) return;
  set({ phase: "exchanging", problem: null });
  const { data, error } = await client.exchangeCodeForSession(answer.code);
  if (error || !data.session) {
    set({ phase: "signed-out", problem: { key: "cloud.signIn.exchangeFailed", detail: error ? error.message : "" } });
    return;
  }
  await bindSession(data.session);
}

async function bindSession(session: Session) {
  const profile = profileOf(session.user);
  const sessionJson = JSON.stringify(session);
  try {
    const accounts = await listAccounts();
    const open = accounts.find((a) => a.active) ?? null;
    if (open?.user_id && open.user_id !== profile.userId) {
      // Someone else's sign-in: carry it into that person's own account, leaving this one as it was.
      set({ phase: "switching" });
      await authStore.removeItem(storageKey);
      await adoptSessionInto(profile.userId, profile.email, sessionJson, storageKey);
      return;
    }
    const target = await bindAccount(profile.userId, profile.email, profile.displayName, profile.avatarUrl, null, null, sessionJson, storageKey);
    if (target !== null) {
      set({ phase: "switching" });
      await authStore.removeItem(storageKey);
      return;
    }
    set({ phase: "signed-in", email: profile.email });
  } catch (e) {
    set({ problem: { key: "cloud.problem.bind", detail: errorText(e) } });
  }
  void reloadAccount();
}

export async function signOut() {
  set({ problem: null });
  if (client) {
    signingOut = true;
    const { error } = await client.signOut({ scope: "local" }).finally(() => (signingOut = false));
    // Offline or refused by the server: this computer forgets the session all the same.
    if (error) {
      console.warn(`[cloud] the server did not take the sign-out: ${error.message}`);
      await authStore.removeItem(storageKey).catch(() => undefined);
      await authStore.removeItem(`${storageKey}-code-verifier`).catch(() => undefined);
    }
  }
  await clearAuthSession().catch((e) => console.warn(`[cloud] clear_auth_session: ${errorText(e)}`));
  try {
    await markAccountSignedOut();
  } catch (e) {
    set({ problem: { key: "cloud.problem.bind", detail: errorText(e) } });
  }
  set({ phase: client ? "signed-out" : "no-cloud", email: null });
  void reloadAccount();
}

// The token and device id a request to the cloud carries, or null when nobody is signed in.
// A token about to lapse is renewed first (the client does that on reading the session).
export async function cloudAccess(): Promise<{ token: string; deviceId: string } | null> {
  if (!client || cloud.value.phase !== "signed-in") return null;
  const { data } = await client.getSession();
  return data.session ? { token: data.session.access_token, deviceId } : null;
}

// The cloud refused the token: a new one from the auth server, or null when it gives none.
export async function renewCloudAccess(): Promise<{ token: string; deviceId: string } | null> {
  if (!client) return null;
  const { data, error } = await client.refreshSession();
  if (error || !data.session) {
    console.warn(`[cloud] renewing the sign-in failed: ${error ? error.message : "no session"}`);
    return null;
  }
  return { token: data.session.access_token, deviceId };
}

// Whether a cloud feature can work now: a cloud is named and someone is signed in.
export function cloudUsable(state: CloudState = cloud.value): boolean {
  return state.phase === "signed-in";
}
