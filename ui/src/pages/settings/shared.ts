// State the settings pages share: which page is open, the settings' defaults, and lists that are
// loaded from the core when a page opens.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { getDefaultSettings, type AppSettings } from "../../bindings";
import { go } from "../../app/router";
import { listen } from "../../ipc";
import { refusalText } from "./logic";

export type SettingsPageId = "general" | "shortcuts" | "dictation" | "polish" | "vocabulary" | "agents" | "mcp" | "accounts" | "privacy";

export const SETTINGS_PAGES: { id: SettingsPageId; label: string }[] = [
  { id: "general", label: "settings.page.general" },
  { id: "shortcuts", label: "settings.page.shortcuts" },
  { id: "dictation", label: "settings.page.dictation" },
  { id: "polish", label: "settings.page.polish" },
  { id: "vocabulary", label: "settings.page.vocabulary" },
  { id: "agents", label: "settings.page.agents" },
  { id: "mcp", label: "settings.page.mcp" },
  { id: "accounts", label: "settings.page.accounts" },
  { id: "privacy", label: "settings.page.privacy" },
];

export const settingsPage = signal<SettingsPageId>("general");

export const defaults = signal<AppSettings | null>(null);
let askedDefaults = false;
export function loadDefaults() {
  if (askedDefaults) return;
  askedDefaults = true;
  void getDefaultSettings()
    .then((d) => (defaults.value = d))
    .catch((e) => {
      askedDefaults = false;
      console.warn(`[ui] loading the default settings failed: ${refusalText(e)}`);
    });
}

// This computer's platform: the pages leave out what only applies on macOS.
export const onLinux = typeof navigator === "undefined" || !/Mac/.test(navigator.platform ?? "");

// A value loaded from the core when the page opens, again whenever `reloadOn` changes; the
// refusal's sentence when the load fails.
export function useLoaded<T>(load: () => Promise<T>, reloadOn: unknown[] = []): { value: T | null; error: string | null; reload: () => void } {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let open = true;
    load()
      .then((v) => {
        if (!open) return;
        setValue(v);
        setError(null);
      })
      .catch((e) => open && setError(refusalText(e)));
    return () => {
      open = false;
    };
  }, [round, ...reloadOn]);
  return { value, error, reload: () => setRound((r) => r + 1) };
}

// The tray's "More languages…" opens the dictation settings.
export function listenForSettingsRequests() {
  listen("open-dictation-language-settings", () => {
    settingsPage.value = "dictation";
    go("settings");
  });
}
