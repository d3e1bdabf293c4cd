// A meeting's notes: the sections (each edited in place), the action items (ticked, added,
// removed), the user's own notes, why notes are missing, and writing the notes again or
// transcribing the recording again, with what is happening meanwhile.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../../i18n";
import {
  processMeetingRecording,
  regenerateMeetingSummary,
  setMeetingActionItems,
  setMeetingSections,
  toggleMeetingActionItem,
  updateMeetingNotes,
  type Meeting,
  type MeetingActionItem,
  type MeetingSection,
} from "../../../bindings";
import { meetingStates, settings } from "../../../state/store";
import { ErrorLine, useAction } from "./action";
import { canTranscribeAgain, meetingCloudNeeds, notesProblem, TEXT_LIMITS, tooLong } from "./detail";
import { cloud, cloudUsable } from "../../../cloud/session";
import { CloudNeeded } from "../../../components/CloudNeeded";

function SectionView(props: { m: Meeting; index: number; changed: () => void }) {
  const section = props.m.sections[props.index];
  const [editing, setEditing] = useState(false);
  const [heading, setHeading] = useState(section.heading);
  const [body, setBody] = useState(section.body);
  const action = useAction();
  useEffect(() => {
    if (!editing) {
      setHeading(section.heading);
      setBody(section.body);
    }
  }, [section.heading, section.body, editing]);
  const write = (next: MeetingSection[]) =>
    void action.run(() => setMeetingSections(props.m.id, next)).then((ok) => {
      if (!ok) return;
      setEditing(false);
      props.changed();
    });
  const others = props.m.sections.filter((_, i) => i !== props.index);
  const headingId = `section-heading-${props.index}`;
  const bodyId = `section-body-${props.index}`;
  return (
    <li class="row notes-section" data-section={section.id}>
      <div class="row-text">
        {editing ? (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              write(props.m.sections.map((s, i) => (i === props.index ? { id: s.id, heading, body } : s)));
            }}
          >
            <label class="field-label" for={headingId}>
              {t("meetingDetail.notes.heading")}
            </label>
            <input id={headingId} class="folder-name section-heading-field" type="text" value={heading} onInput={(e) => setHeading((e.currentTarget as HTMLInputElement).value)} />
            <label class="field-label" for={bodyId}>
              {t("meetingDetail.notes.body")}
            </label>
            <textarea id={bodyId} class="notes-field section-body-field" rows={6} value={body} onInput={(e) => setBody((e.currentTarget as HTMLTextAreaElement).value)} />
            <div class="step-actions step-actions-inline">
              <button type="submit" class="row-button suggested section-save" disabled={action.busy}>
                {t("meetingDetail.save")}
              </button>
              <button type="button" class="row-button" onClick={() => setEditing(false)}>
                {t("meetings.cancel")}
              </button>
              <button type="button" class="row-button section-remove" disabled={action.busy} onClick={() => write(others)}>
                {t("meetingDetail.notes.removeSection")}
              </button>
            </div>
          </form>
        ) : (
          <>
            <h3 class="section-heading">{section.heading}</h3>
            <div class="history-text section-body">{section.body}</div>
          </>
        )}
        <ErrorLine text={action.error} class="section-error" />
      </div>
      {editing ? null : (
        <button type="button" class="row-button section-edit" aria-label={t("meetingDetail.notes.editSection", { heading: section.heading })} onClick={() => setEditing(true)}>
          {t("meetingDetail.edit")}
        </button>
      )}
    </li>
  );
}

function ActionItems(props: { m: Meeting; changed: () => void }) {
  const items = props.m.action_items;
  const [text, setText] = useState("");
  const action = useAction();
  const write = (next: MeetingActionItem[]) => action.run(() => setMeetingActionItems(props.m.id, next)).then((ok) => ok && props.changed());
  return (
    <section class="action-items" aria-labelledby="action-items-heading">
      <h3 id="action-items-heading">{t("meetingDetail.items")}</h3>
      {items.length === 0 ? <p class="empty">{t("meetingDetail.itemsNone")}</p> : null}
      <ul class="rows">
        {items.map((item, index) => (
          <li key={`${index}-${item.text}`} class="row action-item" data-done={String(item.done)}>
            <input
              id={`action-item-${index}`}
              type="checkbox"
              class="action-item-done"
              checked={item.done}
              disabled={action.busy}
              onChange={() => void action.run(() => toggleMeetingActionItem(props.m.id, index)).then((ok) => ok && props.changed())}
            />
            <label class="row-text action-item-text" for={`action-item-${index}`}>
              {item.text}
            </label>
            <button
              type="button"
              class="row-button action-item-remove"
              aria-label={t("meetingDetail.itemRemove", { item: item.text })}
              disabled={action.busy}
              onClick={() => void write(items.filter((_, i) => i !== index))}
            >
              {t("meetingDetail.remove")}
            </button>
          </li>
        ))}
      </ul>
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          const added = text.trim();
          if (added === "") return;
          void write([...items, { text: added, done: false }]).then((ok) => ok && setText(""));
        }}
      >
        <input
          class="folder-name action-item-new"
          type="text"
          value={text}
          placeholder={t("meetingDetail.itemNew")}
          aria-label={t("meetingDetail.itemNew")}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button action-item-add" disabled={action.busy || text.trim() === ""}>
          {t("meetingDetail.itemAdd")}
        </button>
      </form>
      <ErrorLine text={action.error} class="items-error" />
    </section>
  );
}

function UserNotes(props: { m: Meeting }) {
  const [notes, setNotes] = useState(props.m.user_notes);
  const [saved, setSaved] = useState(props.m.user_notes);
  const action = useAction();
  useEffect(() => {
    // Another change of the meeting does not overwrite what the user is typing.
    if (notes === saved) setNotes(props.m.user_notes);
    setSaved(props.m.user_notes);
  }, [props.m.user_notes]);
  const save = () => {
    if (notes === saved) return;
    const long = tooLong(notes, TEXT_LIMITS.notes);
    if (long) return action.refuse(t(long.key, long.args));
    const text = notes;
    void action.run(() => updateMeetingNotes(props.m.id, text)).then((ok) => ok && setSaved(text));
  };
  return (
    <section class="user-notes" aria-labelledby="user-notes-heading">
      <h3 id="user-notes-heading">
        <label for="user-notes-field">{t("meetingDetail.userNotes")}</label>
      </h3>
      <p class="note">{t("meetingDetail.userNotesHint")}</p>
      <textarea id="user-notes-field" class="notes-field user-notes-field" rows={5} value={notes} onInput={(e) => setNotes((e.currentTarget as HTMLTextAreaElement).value)} onBlur={save} />
      <div class="step-actions step-actions-inline">
        <button type="button" class="row-button user-notes-save" disabled={action.busy || notes === saved} onClick={save}>
          {t("meetingDetail.save")}
        </button>
        {notes === saved && saved !== "" ? <span class="note">{t("meetingDetail.userNotesSaved")}</span> : null}
      </div>
      <ErrorLine text={action.error} class="user-notes-error" />
    </section>
  );
}

export function Notes(props: { m: Meeting; changed: () => void }) {
  const m = props.m;
  const problem = notesProblem(m.summary_error);
  const action = useAction();
  // Writing the notes again leaves the state as it was until the notes step announces its end.
  const [writingSince, setWritingSince] = useState<number | null>(null);
  // The step's announcement can arrive before the command's own answer (on a busy machine): the
  // end is judged on both, whichever comes last, or the page would wait for an announcement that
  // has already been heard.
  const seen = meetingStates.value[m.id]?.seen ?? 0;
  const writing = writingSince !== null && seen <= writingSince;
  useEffect(() => {
    if (writingSince !== null && seen > writingSince) {
      setWritingSince(null);
      props.changed();
    }
  }, [seen, writingSince]);
  const processing = m.status === "processing";
  const recording = m.status === "recording";
  const progress = processing ? "meetingDetail.progress.processing" : writing ? "meetingDetail.progress.writing" : null;
  // Notes that would be written in the cloud are not offered until someone is signed in.
  const needsSignIn = meetingCloudNeeds(m, settings.value).notes && !cloudUsable(cloud.value);
  return (
    <section class="meeting-notes" aria-labelledby="notes-heading">
      <h2 id="notes-heading">{t("meetingDetail.notes")}</h2>
      {progress ? (
        <div class="notice notes-progress" role="status">
          <div class="notice-text">{t(progress)}</div>
        </div>
      ) : null}
      {problem && !progress ? <div class="row-message error notes-problem">{t(problem.key, problem.args)}</div> : null}
      {m.sections.length === 0 && !progress && !recording ? <p class="empty">{t("meetingDetail.notesNone")}</p> : null}
      {recording ? <p class="empty">{t("meetingDetail.notesAfter")}</p> : null}
      {m.sections.length > 0 ? (
        <ul class="rows notes-sections">
          {m.sections.map((s, i) => (
            <SectionView key={`${s.id}-${i}`} m={m} index={i} changed={props.changed} />
          ))}
        </ul>
      ) : null}
      {recording ? null : (
        <div class="step-actions notes-actions">
          <button
            type="button"
            class="row-button notes-regenerate"
            disabled={action.busy || processing || writing || needsSignIn}
            onClick={() => {
              const before = seen;
              void action.run(() => regenerateMeetingSummary(m.id)).then((ok) => ok && setWritingSince(before));
            }}
          >
            {t(m.sections.length > 0 ? "meetingDetail.regenerate" : "meetingDetail.generate")}
          </button>
          <button
            type="button"
            class="row-button notes-reprocess"
            disabled={action.busy || processing || !canTranscribeAgain(m)}
            onClick={() => void action.run(() => processMeetingRecording(m.id)).then(() => props.changed())}
          >
            {t("meetingDetail.reprocess")}
          </button>
        </div>
      )}
      {needsSignIn && !recording ? <CloudNeeded id="notes" text={t("notes.needsSignIn")} /> : null}
      {recording ? null : (
        <p class="note notes-reprocess-hint">
          {t(m.audio_path ? "meetingDetail.reprocessHint" : canTranscribeAgain(m) ? "meetingDetail.reprocessInterrupted" : "meetingDetail.reprocessNoAudio")}
        </p>
      )}
      <ErrorLine text={action.error} class="notes-error" />
      <ActionItems m={m} changed={props.changed} />
      <UserNotes m={m} />
    </section>
  );
}
