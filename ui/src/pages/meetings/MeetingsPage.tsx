// Meetings: the library by day, with the search, the folders (make, rename, delete, file a meeting
// into one) and moving a meeting to Recently deleted. The list is the store's; it follows
// "meetings-updated". The folders are asked again whenever the list changes. Only the rows on
// screen are drawn: the days' headings and their meetings are one list.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { signal } from "@preact/signals";
import { t, language } from "../../i18n";
import { Name } from "../../components/Name";
import {
  binMeeting,
  createMeetingFolder,
  getMeetingFolders,
  renameMeetingFolder,
  setMeetingFolder,
  type Meeting,
} from "../../bindings";
import { loadErrors, meetings, reloadMeetings } from "../../state/store";
import { RecordingBar } from "./RecordingBar";
import { Tabs } from "../../components/Tabs";
import { VirtualList, type RowAttrs, type VirtualListHandle } from "../../components/VirtualList";
import { RecentlyDeleted } from "./bin/RecentlyDeleted";
import { Imports } from "./imports/Imports";
import { UNFILED, byDay, dayLabel, type Day, durationText, folderNameProblem, selectedMeetingId, sourceName, statusKey } from "./library";
import { MeetingsOtherView, type OtherView } from "./connections/Views";
import { MeetingDetailPage } from "./detail/MeetingDetailPage";
import { closeMeeting, openMeeting, openMeetingId } from "./detail/open";
import { MeetingBanners } from "./MeetingBanners";
import { MeetingSettings, MeetingsSwitch } from "./MeetingSettings";
import { ExportAll } from "./ExportAll";
import { settings } from "../../state/store";

const folders = signal<string[]>([]);

// The page's views: the library, Recently deleted, Import, what is coming up, asking the meetings,
// and the calendars and services Orvalo is connected to.
type View = "library" | "bin" | "imports" | "settings" | OtherView;
const VIEWS: { tab: View; label: string }[] = [
  { tab: "library", label: "meetings.view.library" },
  { tab: "upcoming", label: "meetingsViews.upcoming" },
  { tab: "ask", label: "meetingsViews.ask" },
  { tab: "imports", label: "meetings.view.imports" },
  { tab: "connections", label: "meetingsViews.connections" },
  { tab: "bin", label: "meetings.view.bin" },
  { tab: "settings", label: "meetingSettings.tab" },
];
export const meetingsView = signal<View>("library");

const actionError = signal<string>("");

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

async function reloadFolders() {
  try {
    folders.value = await getMeetingFolders();
  } catch (e) {
    actionError.value = errorText(e);
  }
}

// Runs one change; its failure is shown above the list and the list is asked again either way.
async function change(what: () => Promise<unknown>) {
  actionError.value = "";
  try {
    await what();
  } catch (e) {
    actionError.value = errorText(e);
  }
  await Promise.all([reloadMeetings(), reloadFolders()]);
}

function MeetingRow(props: { m: Meeting; attrs: RowAttrs }) {
  const m = props.m;
  const source = sourceName(m.source);
  const duration = durationText(m.duration_ms);
  const time = new Date(m.started_at).toLocaleTimeString(language.value, { hour: "2-digit", minute: "2-digit" });
  const chosen = selectedMeetingId.value === m.id;
  return (
    <li
      {...props.attrs}
      class={chosen ? "row meeting-row chosen" : "row meeting-row"}
      data-id={m.id}
      data-status={m.status}
      aria-current={chosen ? "true" : undefined}
    >
      <div class="row-text meeting-open-area" onClick={() => openMeeting(m.id)}>
        <div class="row-title">
          <button type="button" class="meeting-title meeting-open" aria-label={t("meetings.open", { title: m.title || t("meetings.untitled") })}>
            <Name text={m.title || t("meetings.untitled")} />
          </button>
          <span class={`tag status-${m.status}`}>{t(statusKey(m.status))}</span>
        </div>
        <div class="row-facts">
          {[time, t(duration.key, duration.args), source ? t("meetings.from", { source }) : null, m.folder ? t("meetings.inFolder", { folder: m.folder }) : null]
            .filter(Boolean)
            .join(" · ")}
        </div>
      </div>
      <select
        class="meeting-folder"
        aria-label={t("meetings.fileInto", { title: m.title })}
        value={m.folder ?? ""}
        disabled={m.status === "recording"}
        onChange={(e) => {
          const to = (e.currentTarget as HTMLSelectElement).value;
          void change(() => setMeetingFolder(m.id, to === "" ? null : to));
        }}
      >
        <option value="">{t("meetings.noFolder")}</option>
        {folders.value.map((f) => (
          <option key={f} value={f}>
            {f}
          </option>
        ))}
      </select>
      <button
        type="button"
        class="row-button meeting-bin"
        disabled={m.status === "recording"}
        onClick={() => void change(() => binMeeting(m.id))}
      >
        {t("meetings.moveToBin")}
      </button>
    </li>
  );
}

function FolderBar(props: { chosen: string; choose: (f: string) => void }) {
  const [name, setName] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const submit = () => {
    const p = folderNameProblem(name, folders.value, renaming);
    setProblem(p);
    if (p) return;
    const trimmed = name.trim();
    const from = renaming;
    setName("");
    setRenaming(null);
    void change(() => (from === null ? createMeetingFolder(trimmed) : renameMeetingFolder(from, trimmed))).then(() => {
      if (from !== null && props.chosen === from) props.choose(trimmed);
    });
  };
  const chip = (value: string, label: string) => (
    <button
      type="button"
      class={props.chosen === value ? "folder-chip current" : "folder-chip"}
      aria-pressed={props.chosen === value}
      onClick={() => props.choose(value)}
    >
      {label}
    </button>
  );
  return (
    <div class="folders" role="group" aria-label={t("meetings.folders")}>
      <div class="folder-chips">
        {chip("", t("meetings.all"))}
        {chip(UNFILED, t("meetings.unfiled"))}
        {folders.value.map((f) => chip(f, f))}
      </div>
      {props.chosen !== "" && props.chosen !== UNFILED ? (
        <div class="folder-actions">
          <button type="button" class="row-button folder-rename" onClick={() => { setRenaming(props.chosen); setName(props.chosen); }}>
            {t("meetings.folder.rename")}
          </button>
          <button
            type="button"
            class="row-button folder-delete"
            onClick={() => {
              const f = props.chosen;
              props.choose("");
              void change(() => renameMeetingFolder(f, null));
            }}
          >
            {t("meetings.folder.delete")}
          </button>
        </div>
      ) : null}
      <form
        class="folder-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <input
          class="folder-name"
          type="text"
          value={name}
          placeholder={renaming === null ? t("meetings.folder.newPlaceholder") : t("meetings.folder.renamePlaceholder", { folder: renaming })}
          aria-label={renaming === null ? t("meetings.folder.newPlaceholder") : t("meetings.folder.renamePlaceholder", { folder: renaming })}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button folder-save">
          {renaming === null ? t("meetings.folder.create") : t("meetings.folder.save")}
        </button>
        {renaming !== null ? (
          <button type="button" class="row-button" onClick={() => { setRenaming(null); setName(""); setProblem(null); }}>
            {t("meetings.cancel")}
          </button>
        ) : null}
      </form>
      {problem ? <div class="row-message error">{t(problem)}</div> : null}
    </div>
  );
}

export function MeetingsPage() {
  // A meeting's own page stands in the place of the whole Meetings page while it is open.
  const opened = openMeetingId.value;
  if (opened !== null) return <MeetingDetailPage key={opened} id={opened} back={closeMeeting} />;
  // Meetings off: only the switch that turns them on again (recordings made stay on disk).
  if (settings.value?.meetings_enabled === false) {
    return (
      <section class="page meetings meetings-off" aria-labelledby="meetings-title">
        <h1 id="meetings-title">{t("nav.meetings")}</h1>
        <p class="empty">{t("meetingSettings.off")}</p>
        <MeetingsSwitch />
      </section>
    );
  }
  return (
    <section class="page meetings" aria-labelledby="meetings-title">
      <h1 id="meetings-title">{t("nav.meetings")}</h1>
      <MeetingBanners />
      <RecordingBar />
      <ExportAll />
      <Tabs prefix="meetings" label="meetings.views" tabs={VIEWS} current={meetingsView.value} choose={(v) => (meetingsView.value = v)} />
      {meetingsView.value === "library" ? (
        <Library />
      ) : (
        <div role="tabpanel" aria-labelledby={`meetings-tab-${meetingsView.value}`}>
          {meetingsView.value === "bin" ? (
            <RecentlyDeleted />
          ) : meetingsView.value === "imports" ? (
            <Imports />
          ) : meetingsView.value === "settings" ? (
            <MeetingSettings />
          ) : (
            <MeetingsOtherView view={meetingsView.value} openLibrary={() => (meetingsView.value = "library")} />
          )}
        </div>
      )}
    </section>
  );
}

type LibraryRow = { day: Day; label: { key: string; date?: string }; m?: undefined } | { day?: undefined; m: Meeting };

function libraryRows(days: Day[], locale: string): LibraryRow[] {
  const out: LibraryRow[] = [];
  const now = new Date();
  for (const day of days) {
    out.push({ day, label: dayLabel(day, now, locale) });
    for (const m of day.meetings) out.push({ m });
  }
  return out;
}

function Library() {
  const [query, setQuery] = useState("");
  const [folder, setFolder] = useState("");
  const list = meetings.value;
  useEffect(() => {
    void reloadFolders();
  }, [list]);
  const days = useMemo(() => byDay(list, query, folder), [list, query, folder]);
  const rows = useMemo(() => libraryRows(days, language.value), [days, language.value]);
  // The meeting chosen from elsewhere (a notification, the tray) is scrolled into view.
  const handle = useRef<VirtualListHandle | null>(null);
  const chosen = selectedMeetingId.value;
  useEffect(() => {
    if (chosen === null) return;
    const at = rows.findIndex((r) => !r.day && r.m.id === chosen);
    if (at >= 0) handle.current?.show(at);
  }, [chosen, rows]);
  const loadError = loadErrors.value.meetings;
  return (
    <div role="tabpanel" aria-labelledby="meetings-tab-library">
      <input
        class="meeting-search"
        type="search"
        value={query}
        placeholder={t("meetings.search")}
        aria-label={t("meetings.search")}
        onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
      />
      <FolderBar chosen={folder} choose={setFolder} />
      {loadError ? <div class="row-message error">{t("meetings.loadFailed", { error: loadError })}</div> : null}
      {actionError.value ? <div class="row-message error meeting-error">{actionError.value}</div> : null}
      {days.length === 0 ? (
        <p class="empty">{list.length === 0 ? t("meetings.none") : t("meetings.noMatch")}</p>
      ) : (
        <VirtualList
          id="meeting-library"
          class="meeting-library"
          label={t("nav.meetings")}
          items={rows}
          keyOf={(r) => (r.day ? `day-${r.day.key}` : r.m.id)}
          estimate={76}
          handle={handle}
          row={(r, _, attrs) =>
            r.day ? (
              <li {...attrs} class="meeting-day">
                <h2>{t(r.label.key, { date: r.label.date })}</h2>
              </li>
            ) : (
              <MeetingRow m={r.m} attrs={attrs} />
            )
          }
        />
      )}
    </div>
  );
}
