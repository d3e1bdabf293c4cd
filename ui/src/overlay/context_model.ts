// The application a dictation goes to, as the core names it for the pill: pure, so it is tested
// without a panel.
import { t } from "../i18n";

export interface AppContext {
  appName: string | null;
  bundleId: string | null;
  // A data: image of the application's icon; anything else is not shown.
  icon: string | null;
}

function text(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v : null;
}

// The event's payload; all three empty (the core's "hidden" form) or not an object gives null.
export function readAppContext(payload: unknown): AppContext | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const icon = text(p.systemIconDataUrl);
  const ctx: AppContext = { appName: text(p.appName), bundleId: text(p.bundleId), icon: icon && icon.startsWith("data:image/") ? icon : null };
  return ctx.appName || ctx.bundleId ? ctx : null;
}

// "into Firefox" (or the identifier when the name is missing); a Quick Ask says it is a question.
export function appContextText(ctx: AppContext, quickAsk: boolean): string {
  if (quickAsk) return t("overlay.quickAsk");
  return t("overlay.appContext", { app: ctx.appName ?? ctx.bundleId ?? "" });
}
