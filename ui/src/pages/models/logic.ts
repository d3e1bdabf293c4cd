// Ordering and wording of the model rows.
import type { ModelInfo } from "../../bindings";
import type { Download } from "../../state/events";
import { t } from "../../i18n";
import { formatBytes } from "../../state/format";

// A refusal of the core as a sentence for the row: its text, ending with a full stop.
export function errorSentence(error: unknown, fallback = t("models.addFailed")): string {
  let text: string;
  if (typeof error === "string") text = error;
  else if (error instanceof Error) text = error.message;
  else text = fallback;
  text = text.trim();
  if (text === "") return fallback;
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// For choosing one: recommended first, then those on disk, then by accuracy and name.
export function catalogueOrder(models: ModelInfo[]): ModelInfo[] {
  return [...models].sort(
    (a, b) =>
      Number(b.is_recommended) - Number(a.is_recommended) ||
      Number(b.is_downloaded) - Number(a.is_downloaded) ||
      b.accuracy_score - a.accuracy_score ||
      a.name.localeCompare(b.name),
  );
}

// Scores come as 0..1 from the catalogue; shown out of ten.
export function score(value: number): number {
  const v = value <= 1 ? value * 10 : value;
  return Math.round(Math.max(0, Math.min(10, v)));
}

export function languagesText(languages: string[]): string {
  if (languages.length === 0) return "";
  if (languages.length === 1 && languages[0].toLowerCase().startsWith("en")) return t("models.oneLanguage");
  if (languages.length <= 3) return languages.join(", ");
  return t("models.languages", { count: languages.length });
}

export function progressText(d: Download): string {
  if (d.phase === "extracting") return t("models.extracting");
  if (d.phase === "cancelled") return t("models.cancelled");
  if (d.phase === "failed") return errorSentence(d.error ?? "", t("message.fallback"));
  return t("models.downloading", {
    progress: Math.floor(d.percentage),
    done: formatBytes(d.downloaded),
    total: d.total > 0 ? formatBytes(d.total) : "…",
  });
}
