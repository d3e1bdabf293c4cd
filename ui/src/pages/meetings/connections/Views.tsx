// The Meetings page's views beside the library: what is coming up, asking the meetings, and the
// calendars and services Orvalo is connected to. A meeting opened from another view brings the
// library back with that meeting shown.
import { signal } from "@preact/signals";
import { t } from "../../../i18n";
import { Ask } from "../ask/Ask";
import { Connections } from "./Connections";
import { Upcoming } from "./Upcoming";

export type MeetingsView = "library" | "upcoming" | "ask" | "connections";
export const meetingsView = signal<MeetingsView>("library");

const VIEWS: readonly (readonly [MeetingsView, string])[] = [
  ["library", "meetingsViews.library"],
  ["upcoming", "meetingsViews.upcoming"],
  ["ask", "meetingsViews.ask"],
  ["connections", "meetingsViews.connections"],
];

export function MeetingsTabs() {
  return (
    <div class="meetings-views" role="tablist" aria-label={t("meetingsViews.label")}>
      {VIEWS.map(([view, key]) => (
        <button
          key={view}
          type="button"
          role="tab"
          id={`meetings-view-${view}`}
          class={meetingsView.value === view ? "view-tab current" : "view-tab"}
          aria-selected={meetingsView.value === view}
          onClick={() => (meetingsView.value = view)}
        >
          {t(key)}
        </button>
      ))}
    </div>
  );
}

// The chosen view other than the library (null for the library, which the page draws itself).
export function MeetingsOtherView() {
  switch (meetingsView.value) {
    case "upcoming":
      return <Upcoming />;
    case "ask":
      return <Ask onOpen={() => (meetingsView.value = "library")} />;
    case "connections":
      return <Connections />;
    default:
      return null;
  }
}
