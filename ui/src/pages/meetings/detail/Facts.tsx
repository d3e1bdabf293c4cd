// The rows at the top of a meeting's page: its title (editable), when and how long, its state,
// where it came from, its folder (filed into one, or into a new one), the notes template, the
// two team-sharing choices and the kept recording.
import { useEffect, useState } from "preact/hooks";
import { t, language } from "../../../i18n";
import {
  createMeetingFolder,
  getMeetingFolders,
  setMeetingFolder,
  setMeetingShareConsent,
  setMeetingShareOptout,
  updateMeetingTemplate,
  updateMeetingTitle,
  webviewAudioAvailable,
  type Meeting,
} from "../../../bindings";
import { meetings } from "../../../state/store";
import { durationText, folderNameProblem, sourceName, statusKey } from "../library";
import { ErrorLine, useAction } from "./action";
import { failureWords, keptAudioPath, templateChoices, templateName, TEXT_LIMITS, tooLong } from "./detail";
import { MEETING_AUDIO_MAX_BYTES, useAssetAudio } from "../../../components/assetAudio";

const NEW_FOLDER = "\u0000new";

function TitleRow(props: { m: Meeting; changed: () => void }) {
  const [title, setTitle] = useState(props.m.title);
  const action = useAction();
  useEffect(() => setTitle(props.m.title), [props.m.title]);
  const save = () => {
    if (title === props.m.title) return;
    const long = tooLong(title, TEXT_LIMITS.title);
    if (long) return action.refuse(t(long.key, long.args));
    void action.run(() => updateMeetingTitle(props.m.id, title)).then((ok) => ok && props.changed());
  };
  return (
    <li class="row">
      <div class="row-text">
        <label class="row-title" for="meeting-title-field">
          {t("meetingDetail.title")}
        </label>
        <div class="row-subtitle">{t("meetingDetail.titleHint")}</div>
        <ErrorLine text={action.error} class="title-error" />
      </div>
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <input
          id="meeting-title-field"
          class="folder-name meeting-title-field"
          type="text"
          value={title}
          onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button title-save" disabled={action.busy || title === props.m.title}>
          {t("meetingDetail.save")}
        </button>
      </form>
    </li>
  );
}

function FolderRow(props: { m: Meeting; changed: () => void }) {
  const m = props.m;
  const [folders, setFolders] = useState<string[]>([]);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const action = useAction();
  const list = meetings.value;
  const [listError, setListError] = useState("");
  useEffect(() => {
    getMeetingFolders().then(
      (f) => {
        setFolders(f);
        setListError("");
      },
      (e) => {
        const words = failureWords(e);
        setListError(t(words.key, words.args));
      },
    );
  }, [list]);
  const create = () => {
    const p = folderNameProblem(name, folders);
    setProblem(p);
    if (p) return;
    const folder = name.trim();
    void action
      .run(async () => {
        await createMeetingFolder(folder);
        await setMeetingFolder(m.id, folder);
        setFolders(await getMeetingFolders());
      })
      .then((ok) => {
        if (!ok) return;
        setCreating(false);
        setName("");
        props.changed();
      });
  };
  const suggestions = (m.folder_suggestions ?? []).filter((s) => s.trim() !== "");
  return (
    <li class="row">
      <div class="row-text">
        <label class="row-title" for="meeting-folder-field">
          {t("meetingDetail.folder")}
        </label>
        <div class="row-subtitle">{m.folder ? t("meetingDetail.folderIn", { folder: m.folder }) : t("meetingDetail.folderNone")}</div>
        {!m.folder && suggestions.length > 0 ? (
          <div class="row-message">
            {t("meetingDetail.folderSuggested")}{" "}
            {suggestions.map((s) => (
              <button
                key={s}
                type="button"
                class="folder-chip folder-suggestion"
                onClick={() =>
                  void action
                    .run(async () => {
                      if (!folders.some((f) => f.toLowerCase() === s.toLowerCase())) await createMeetingFolder(s);
                      await setMeetingFolder(m.id, s);
                    })
                    .then((ok) => ok && props.changed())
                }
              >
                {s}
              </button>
            ))}
          </div>
        ) : null}
        {creating ? (
          <form
            class="inline-form new-folder-form"
            onSubmit={(e) => {
              e.preventDefault();
              create();
            }}
          >
            <input
              class="folder-name new-folder-name"
              type="text"
              value={name}
              placeholder={t("meetings.folder.newPlaceholder")}
              aria-label={t("meetings.folder.newPlaceholder")}
              onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            />
            <button type="submit" class="row-button new-folder-save" disabled={action.busy}>
              {t("meetingDetail.folderCreate")}
            </button>
            <button type="button" class="row-button" onClick={() => { setCreating(false); setProblem(null); }}>
              {t("meetings.cancel")}
            </button>
          </form>
        ) : null}
        {problem ? <div class="row-message error">{t(problem)}</div> : null}
        <ErrorLine text={action.error || listError} class="folder-error" />
      </div>
      <select
        id="meeting-folder-field"
        class="meeting-folder detail-folder"
        value={creating ? NEW_FOLDER : m.folder ?? ""}
        disabled={action.busy}
        onChange={(e) => {
          const to = (e.currentTarget as HTMLSelectElement).value;
          if (to === NEW_FOLDER) {
            setCreating(true);
            return;
          }
          setCreating(false);
          void action.run(() => setMeetingFolder(m.id, to === "" ? null : to)).then((ok) => ok && props.changed());
        }}
      >
        <option value="">{t("meetings.noFolder")}</option>
        {folders.map((f) => (
          <option key={f} value={f}>
            {f}
          </option>
        ))}
        {m.folder && !folders.includes(m.folder) ? <option value={m.folder}>{m.folder}</option> : null}
        <option value={NEW_FOLDER}>{t("meetingDetail.folderNew")}</option>
      </select>
    </li>
  );
}

function TemplateRow(props: { m: Meeting; changed: () => void }) {
  const action = useAction();
  const current = props.m.template_id;
  return (
    <li class="row">
      <div class="row-text">
        <label class="row-title" for="meeting-template-field">
          {t("meetingDetail.template")}
        </label>
        <div class="row-subtitle">{t("meetingDetail.templateHint")}</div>
        <ErrorLine text={action.error} />
      </div>
      <select
        id="meeting-template-field"
        class="meeting-folder meeting-template"
        value={current}
        disabled={action.busy}
        onChange={(e) => {
          const to = (e.currentTarget as HTMLSelectElement).value;
          void action.run(() => updateMeetingTemplate(props.m.id, to)).then((ok) => ok && props.changed());
        }}
      >
        {templateChoices(current).map((id) => (
          <option key={id} value={id}>
            {templateName(id)}
          </option>
        ))}
      </select>
    </li>
  );
}

function Switch(props: { id: string; checked: boolean; disabled: boolean; onChange: (on: boolean) => void; class: string }) {
  return (
    <input
      id={props.id}
      type="checkbox"
      role="switch"
      class={`switch ${props.class}`}
      checked={props.checked}
      disabled={props.disabled}
      onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
    />
  );
}

function SharingRows(props: { m: Meeting; changed: () => void }) {
  const m = props.m;
  const action = useAction();
  // Letting the team see a recording made on this computer is said twice: the switch, then the
  // sentence that says what it means.
  const [asking, setAsking] = useState(false);
  const onDevice = m.captured_mode === "device";
  return (
    <>
      <li class="row">
        <div class="row-text">
          <label class="row-title" for="meeting-share-optout">
            {t("meetingDetail.shareOptout")}
          </label>
          <div class="row-subtitle">{t("meetingDetail.shareOptoutHint")}</div>
          <ErrorLine text={action.error} class="share-error" />
        </div>
        <Switch
          id="meeting-share-optout"
          class="share-optout"
          checked={m.share_optout === true}
          disabled={action.busy}
          onChange={(on) => void action.run(() => setMeetingShareOptout(m.id, on)).then((ok) => ok && props.changed())}
        />
      </li>
      {onDevice ? (
        <li class="row">
          <div class="row-text">
            <label class="row-title" for="meeting-share-consent">
              {t("meetingDetail.shareConsent")}
            </label>
            <div class="row-subtitle">{t("meetingDetail.shareConsentHint")}</div>
            {asking ? (
              <div class="confirm">
                <span class="confirm-question">{t("meetingDetail.shareConsentAsk")}</span>
                <button
                  type="button"
                  class="row-button suggested share-consent-confirm"
                  onClick={() => {
                    setAsking(false);
                    void action.run(() => setMeetingShareConsent(m.id, true)).then((ok) => ok && props.changed());
                  }}
                >
                  {t("meetingDetail.shareConsentYes")}
                </button>
                <button type="button" class="row-button" onClick={() => setAsking(false)}>
                  {t("meetings.cancel")}
                </button>
              </div>
            ) : null}
          </div>
          <Switch
            id="meeting-share-consent"
            class="share-consent"
            checked={m.share_consent === true}
            disabled={action.busy || asking}
            onChange={(on) => {
              if (on) setAsking(true);
              else void action.run(() => setMeetingShareConsent(m.id, false)).then((ok) => ok && props.changed());
            }}
          />
        </li>
      ) : null}
    </>
  );
}

// The kept recording plays from its bytes (components/assetAudio.ts), fetched once the sound
// system is known to play it; the address goes when the page closes.
function AudioRow(props: { m: Meeting }) {
  const [playable, setPlayable] = useState<boolean | null>(null);
  const [damaged, setDamaged] = useState(false);
  useEffect(() => {
    webviewAudioAvailable().then(setPlayable, () => setPlayable(false));
  }, []);
  const path = props.m.status === "recording" ? null : keptAudioPath(props.m.audio_path);
  const { url, failure } = useAssetAudio(path, MEETING_AUDIO_MAX_BYTES, playable === true);
  // A recording that could not be opened is tried again once its path changes.
  useEffect(() => setDamaged(false), [path]);
  return (
    <li class="row audio-row">
      <div class="row-text">
        <div class="row-title" id="meeting-audio-label">
          {t("meetingDetail.audio")}
        </div>
        {path === null ? (
          <div class="row-subtitle">
            {t(props.m.status === "recording" ? "meetingDetail.audioRecording" : props.m.status === "interrupted" ? "meetingDetail.audioInterrupted" : "meetingDetail.audioNone")}
          </div>
        ) : playable === false ? (
          <div class="row-subtitle">{t("meetingDetail.audioUnplayable")}</div>
        ) : failure === "tooLarge" ? (
          <div class="row-message error">{t("meetingDetail.audioTooLarge", { size: megabytes(MEETING_AUDIO_MAX_BYTES) })}</div>
        ) : failure !== null || damaged ? (
          <div class="row-message error">{t("meetingDetail.audioFailed")}</div>
        ) : url !== null ? (
          <audio
            key={url}
            class="meeting-audio"
            controls
            preload="metadata"
            src={url}
            data-file={path}
            aria-labelledby="meeting-audio-label"
            onError={() => setDamaged(true)}
          />
        ) : playable ? (
          <div class="row-subtitle">{t("meetingDetail.audioLoading")}</div>
        ) : null}
      </div>
    </li>
  );
}

function megabytes(bytes: number): string {
  return Math.floor(bytes / 1_000_000).toLocaleString(language.value);
}

export function Facts(props: { m: Meeting; changed: () => void }) {
  const m = props.m;
  const started = new Date(m.started_at);
  const when = started.toLocaleString(language.value, { weekday: "long", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
  const length = durationText(m.duration_ms);
  const source = sourceName(m.source);
  return (
    <ul class="rows meeting-facts" aria-label={t("meetingDetail.facts")}>
      <TitleRow m={m} changed={props.changed} />
      <li class="row">
        <div class="row-text">
          <div class="row-title">{t("meetingDetail.when")}</div>
        </div>
        <span class="value meeting-when">{when}</span>
      </li>
      <li class="row">
        <div class="row-text">
          <div class="row-title">{t("meetingDetail.length")}</div>
        </div>
        <span class="value meeting-length">{m.status === "recording" ? t("meetingDetail.lengthRecording") : t(length.key, length.args)}</span>
      </li>
      <li class="row">
        <div class="row-text">
          <div class="row-title">{t("meetingDetail.state")}</div>
        </div>
        <span class={`tag status-${m.status} meeting-state`}>{t(statusKey(m.status))}</span>
      </li>
      <li class="row">
        <div class="row-text">
          <div class="row-title">{t("meetingDetail.source")}</div>
          {m.captured_mode ? (
            <div class="row-subtitle">{t(m.captured_mode === "device" ? "meetingDetail.capturedDevice" : "meetingDetail.capturedCloud")}</div>
          ) : null}
        </div>
        <span class="value meeting-source">{source ?? t(m.source === "manual" || m.source === "unknown" || !m.source ? "meetingDetail.sourceHere" : "meetingDetail.sourceOther", { source: m.source })}</span>
      </li>
      <FolderRow m={m} changed={props.changed} />
      <TemplateRow m={m} changed={props.changed} />
      <SharingRows m={m} changed={props.changed} />
      <AudioRow m={m} />
    </ul>
  );
}
