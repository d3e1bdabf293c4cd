// The choices of the meeting settings, pure so they are tested without a page.
import { t } from "../../i18n";

// "" stands for "follow": the dictation model, or the app-wide capture mode.
export function modelChoice(model: string | null | undefined): string {
  return model ?? "";
}

// The installed models, with "same as dictation" first; a stored model that is no longer
// installed stays listed (marked), so the page shows what is stored.
export function modelOptions(
  installed: readonly { id: string; name: string }[],
  stored: string | null | undefined,
  same: string,
  missing: string,
): [string, string][] {
  const out: [string, string][] = [["", same]];
  for (const m of installed) out.push([m.id, m.name]);
  if (stored && !installed.some((m) => m.id === stored)) out.push([stored, `${stored} (${missing})`]);
  return out;
}

export function engineKey(engine: string | null | undefined): string {
  return engine === "utterance" ? "meetingSettings.engine.utterance" : "meetingSettings.engine.stream";
}

export function eventModeChoice(mode: string | null | undefined): string {
  return mode === "cloud" || mode === "local" ? mode : "";
}

export function eventModeOptions(): [string, string][] {
  return [
    ["", t("meetingSettings.mode.follow")],
    ["cloud", t("meetingSettings.mode.cloud")],
    ["local", t("meetingSettings.mode.local")],
  ];
}

// The banners of the Meetings page and of the main window, each shown while its setting says so.
export interface BannerFlags {
  meetings_banner_dismissed?: boolean;
  meetings_beta_banner_dismissed?: boolean;
  meetings_override_retired_notice?: boolean;
}

export type MeetingBanner = "announcement" | "beta" | "retired";

export function meetingBanners(s: BannerFlags | null): MeetingBanner[] {
  if (!s) return [];
  const out: MeetingBanner[] = [];
  if (s.meetings_override_retired_notice === true) out.push("retired");
  if (s.meetings_banner_dismissed !== true) out.push("announcement");
  if (s.meetings_beta_banner_dismissed !== true) out.push("beta");
  return out;
}
