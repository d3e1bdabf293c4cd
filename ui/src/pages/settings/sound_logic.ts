// What the sound rows say without a page: the duck level's bounds and the state of one's own sounds.
import type { CustomSounds } from "../../bindings";
import { t } from "../../i18n";

// The core stores the level clamped to these.
export const DUCK_MIN = 5;
export const DUCK_MAX = 100;

export const CUSTOM_FILES = { start: "custom_start.wav", stop: "custom_stop.wav" } as const;

// Which of the two files are there; with the theme of one's own sounds chosen, a missing one means silence.
export function customSoundsText(found: CustomSounds, customTheme: boolean): string {
  const missing = (["start", "stop"] as const).filter((k) => !found[k]).map((k) => CUSTOM_FILES[k]);
  if (missing.length === 0) return t("settings.sound.custom.allFound");
  const names = missing.join(", ");
  return customTheme ? t("settings.sound.custom.missingSilent", { names }) : t("settings.sound.custom.missing", { names });
}
