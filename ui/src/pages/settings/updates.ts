// The update check: the tray's "Check for Updates…" and the page's "Check now" both end in the
// core's check-for-updates event (sent only while update checks are on), which runs the check
// here and shows its outcome on General.
import { signal } from "@preact/signals";
import { packageUpdateHint } from "../../bindings";
import { go } from "../../app/router";
import { t } from "../../i18n";
import { invoke, listen } from "../../ipc";
import { refusalText } from "./logic";
import { settingsPage } from "./shared";

export interface UpdateOutcome {
  state: "checking" | "current" | "available" | "failed";
  text: string;
}

export const updateOutcome = signal<UpdateOutcome | null>(null);

// What the updater's answer means: null (or nothing) is no update; an update names its version.
export function updateText(answer: unknown, hint: string | null): UpdateOutcome {
  const version = answer && typeof answer === "object" && typeof (answer as { version?: unknown }).version === "string" ? (answer as { version: string }).version : null;
  if (version === null) return { state: "current", text: t("settings.updates.current") };
  const how = hint && hint.trim() !== "" ? t("settings.updates.hint", { hint: hint.trim() }) : t("settings.updates.packageManager");
  return { state: "available", text: `${t("settings.updates.available", { version })} ${how}` };
}

export async function runUpdateCheck() {
  updateOutcome.value = { state: "checking", text: t("settings.updates.checking") };
  try {
    const [answer, hint] = await Promise.all([invoke<unknown>("plugin:updater|check"), packageUpdateHint().catch(() => null)]);
    updateOutcome.value = updateText(answer, hint);
  } catch (e) {
    updateOutcome.value = { state: "failed", text: refusalText(e, "settings.updates.failed") };
  }
}

export function listenForUpdateChecks() {
  listen("check-for-updates", () => {
    settingsPage.value = "general";
    go("settings");
    void runUpdateCheck();
  });
}
