// "Export all meetings": every meeting's notes and transcript as one Markdown file each, written
// into a new folder inside the folder the user picks. Where it went, or why not, is said here.
import { useState } from "preact/hooks";
import { t, language } from "../../i18n";
import { getMeetingDetail, saveExportBundle, type MeetingDetail } from "../../bindings";
import { meetings } from "../../state/store";
import { ErrorLine, useAction } from "./detail/action";
import { bundleFiles, type Labels } from "./export";

export function exportLabels(): Labels {
  return {
    untitled: t("meetings.untitled"),
    notes: t("meetingExport.notes"),
    actionItems: t("meetingExport.actionItems"),
    transcript: t("meetingExport.transcript"),
    yourNotes: t("meetingExport.yourNotes"),
  };
}

export function ExportAll() {
  const action = useAction();
  const [saved, setSaved] = useState<string | null>(null);
  const list = meetings.value.filter((m) => m.status !== "recording");
  if (list.length === 0) return null;
  const run = () =>
    action.run(async () => {
      setSaved(null);
      const details: MeetingDetail[] = [];
      for (const m of list) details.push(await getMeetingDetail(m.id));
      const folder = await saveExportBundle(t("meetingExport.bundleName"), bundleFiles(details, exportLabels(), language.value));
      setSaved(folder);
    });
  return (
    <div class="meeting-export">
      <button type="button" class="row-button export-all" disabled={action.busy} onClick={() => void run()}>
        {action.busy ? t("meetingExport.working") : t("meetingExport.all", { count: list.length })}
      </button>
      {saved ? <span class="row-message export-saved">{t("meetingExport.saved", { folder: saved })}</span> : null}
      <ErrorLine text={action.error} class="export-error" />
    </div>
  );
}
