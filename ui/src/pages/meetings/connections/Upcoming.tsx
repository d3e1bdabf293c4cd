// Upcoming meetings: the next seven days of the connected Google calendars and of this computer's
// calendars (the .ics files in Orvalo's calendars folder), by day, with a link to join and who is
// invited. The folder opens from here so the user can put a calendar file into it.
import { useEffect, useState } from "preact/hooks";
import { t, language } from "../../../i18n";
import { openLocalCalendarSettings } from "../../../bindings";
import { invoke } from "../../../ipc";
import { localCalendar, reloadLocalCalendar, reloadUpcoming, upcoming } from "../../../state/connections";
import { attendeesLine, joinableLink, providerName, upcomingDays, upcomingProblem, upcomingSource, upcomingWhen } from "./model";

// The user's browser or call application opens the meeting's link.
const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

export function Upcoming() {
  const [now, setNow] = useState(() => Date.now());
  const [actionError, setActionError] = useState("");
  useEffect(() => {
    void reloadUpcoming();
    void reloadLocalCalendar();
    // The times and "under way" follow the clock; the list itself is asked again each five minutes.
    const tick = setInterval(() => setNow(Date.now()), 30_000);
    const ask = setInterval(() => void reloadUpcoming(), 300_000);
    return () => {
      clearInterval(tick);
      clearInterval(ask);
    };
  }, []);
  const state = upcoming.value;
  const days = upcomingDays(state.value, now, language.value);
  const problem = upcomingProblem(state.error);
  const run = async (what: () => Promise<unknown>) => {
    setActionError("");
    try {
      await what();
    } catch (e) {
      setActionError(errorText(e));
    }
  };
  return (
    <div class="upcoming" aria-label={t("connections.upcoming.title")} role="region">
      <h2>{t("connections.upcoming.title")}</h2>
      {problem ? <div class="row-message error upcoming-error">{t("connections.upcoming.failed", { error: problem })}</div> : null}
      {!state.loaded ? (
        <p class="empty">{t("connections.loading")}</p>
      ) : days.length === 0 ? (
        <p class="empty upcoming-none">{t(state.error && !problem ? "connections.upcoming.noCalendar" : "connections.upcoming.none")}</p>
      ) : (
        days.map((day) => (
          <div key={day.key} class="upcoming-day">
            <h3>{t(day.label.key, day.label.args)}</h3>
            <ul class="rows">
              {day.meetings.map((m) => {
                const when = upcomingWhen(m, now, language.value);
                const source = upcomingSource(m);
                const who = attendeesLine(m);
                const link = joinableLink(m.meet_link);
                const service = providerName(m.provider);
                return (
                  <li key={m.id} class="row upcoming-row" data-id={m.id}>
                    <div class="row-text">
                      <div class="row-title">
                        <span class="upcoming-title">{m.title}</span>
                        <span class="tag">{t(source.key)}</span>
                      </div>
                      <div class="row-facts">
                        {[t(when.key, when.args), who ? t(who.key, who.args) : null].filter(Boolean).join(" · ")}
                      </div>
                    </div>
                    {link ? (
                      <button type="button" class="row-button upcoming-join" onClick={() => void run(() => openUrl(link))}>
                        {service ? t("connections.upcoming.joinOn", { service }) : t("connections.upcoming.join")}
                      </button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          </div>
        ))
      )}
      <div class="rows">
        <div class="row">
          <div class="row-text">
            <div class="row-title" id="calendar-folder-title">{t("connections.folder.title")}</div>
            <div class="row-subtitle">
              {t(localCalendar.value.value === "granted" ? "connections.folder.reading" : "connections.folder.empty")}
            </div>
          </div>
          <button
            type="button"
            class="row-button calendar-folder"
            aria-describedby="calendar-folder-title"
            onClick={() => void run(openLocalCalendarSettings)}
          >
            {t("connections.folder.open")}
          </button>
        </div>
        {actionError ? <div class="row-message error">{actionError}</div> : null}
      </div>
    </div>
  );
}
