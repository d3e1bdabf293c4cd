// The application's name and version as the shell reports them.
import { signal } from "@preact/signals";
import { invoke } from "../ipc";

export const appVersion = signal("");

export async function loadIdentity() {
  try {
    const [name, version] = await Promise.all([invoke<string>("plugin:app|name"), invoke<string>("plugin:app|version")]);
    appVersion.value = version;
    console.info(`[ui] app-name: ${name}`);
    console.info(`[ui] app-version: Version ${version}`);
  } catch (e) {
    console.warn(`[ui] identity unavailable: ${JSON.stringify(e)}`);
  }
}
