// A meeting's own tools on its page: the PDF of its notes and transcript, and the names of the
// people who attended its Zoom call (the occurrences of the Zoom meeting number or link entered
// here, and the chosen one's participants imported; the names are then offered for the
// transcript's speakers).
import { useState } from "preact/hooks";
import { t, language } from "../../../i18n";
import { importZoomParticipants, saveBinaryFile, zoomMeetingInstances, type MeetingDetail, type ZoomInstance } from "../../../bindings";
import { ErrorLine, useAction } from "./action";
import { base64, meetingLines, textPdf } from "../export";
import { exportLabels } from "../ExportAll";

function SavePdf(props: { detail: MeetingDetail }) {
  const action = useAction();
  const [saved, setSaved] = useState(false);
  const run = () =>
    action.run(async () => {
      setSaved(false);
      const { title, lines } = meetingLines(props.detail, exportLabels(), language.value);
      setSaved(await saveBinaryFile(`${title.slice(0, 100)}.pdf`, base64(textPdf(title, lines))));
    });
  return (
    <div class="meeting-pdf">
      <button type="button" class="row-button save-pdf" disabled={action.busy} onClick={() => void run()}>
        {t("meetingExport.pdf")}
      </button>
      {saved ? <span class="row-message pdf-saved">{t("meetingExport.pdfSaved")}</span> : null}
      <ErrorLine text={action.error} class="pdf-error" />
    </div>
  );
}

function ZoomParticipants(props: { detail: MeetingDetail; changed: () => void }) {
  const [number, setNumber] = useState("");
  const [found, setFound] = useState<ZoomInstance[] | null>(null);
  const [added, setAdded] = useState<number | null>(null);
  const find = useAction();
  const take = useAction();
  const names = props.detail.zoom_participants ?? [];
  return (
    <div class="zoom-import" role="group" aria-labelledby="zoom-import-title">
      <h3 id="zoom-import-title">{t("zoomImport.title")}</h3>
      <p class="row-description">{t("zoomImport.desc")}</p>
      {names.length > 0 ? <p class="zoom-names">{t("zoomImport.names", { names: names.join(", ") })}</p> : null}
      <form
        class="zoom-find"
        onSubmit={(e) => {
          e.preventDefault();
          // A new search shows only its own calls: none while it runs or when it fails.
          setAdded(null);
          setFound(null);
          void find.run(async () => setFound(await zoomMeetingInstances(number)));
        }}
      >
        <input
          class="zoom-number"
          type="text"
          value={number}
          placeholder={t("zoomImport.placeholder")}
          aria-label={t("zoomImport.placeholder")}
          onInput={(e) => setNumber((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button zoom-find-button" disabled={find.busy || number.trim() === ""}>
          {t("zoomImport.find")}
        </button>
      </form>
      <ErrorLine text={find.error} class="zoom-find-error" />
      {found !== null && found.length === 0 ? <p class="empty">{t("zoomImport.none")}</p> : null}
      {found && found.length > 0 ? (
        <ul class="rows zoom-instances">
          {found.map((z) => (
            <li key={z.uuid} class="row zoom-instance">
              <span class="row-text">{t("zoomImport.occurrence", { when: new Date(z.start_time).toLocaleString(language.value) })}</span>
              <button
                type="button"
                class="row-button zoom-take"
                disabled={take.busy}
                onClick={() =>
                  void take.run(async () => {
                    setAdded(null);
                    setAdded(await importZoomParticipants(props.detail.meeting.id, z.uuid));
                    props.changed();
                  })
                }
              >
                {t("zoomImport.import")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {added !== null ? <p class="row-message zoom-added">{t("zoomImport.added", { count: added })}</p> : null}
      <ErrorLine text={take.error} class="zoom-import-error" />
    </div>
  );
}

export function MeetingTools(props: { detail: MeetingDetail; changed: () => void }) {
  if (props.detail.meeting.status === "recording") return null;
  return (
    <div class="meeting-tools">
      <SavePdf detail={props.detail} />
      <ZoomParticipants detail={props.detail} changed={props.changed} />
    </div>
  );
}
