// The main window's pages. The route lives in memory: the window shows one document for its
// whole life, and its address never changes.
import { signal } from "@preact/signals";

export type Page = "home" | "history" | "meetings" | "read-aloud" | "agents" | "models" | "settings" | "support" | "first-run";

export const PAGES: { page: Exclude<Page, "first-run">; label: string }[] = [
  { page: "home", label: "nav.home" },
  { page: "history", label: "nav.history" },
  { page: "meetings", label: "nav.meetings" },
  { page: "read-aloud", label: "nav.readAloud" },
  { page: "agents", label: "nav.agents" },
  { page: "models", label: "nav.models" },
  { page: "settings", label: "nav.settings" },
  { page: "support", label: "nav.support" },
];

export const route = signal<Page>("home");
// The first-run step to open on (set when a page sends the user to fix something).
export const firstRunStep = signal<string | null>(null);

export function go(page: Page, step: string | null = null) {
  firstRunStep.value = step;
  route.value = page;
}
