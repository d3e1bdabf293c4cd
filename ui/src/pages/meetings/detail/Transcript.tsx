// A meeting's transcript: blocks of one speaker with the time they start, the segments heard
// while the meeting records appended as they come, and renaming a speaker: this part only, or
// every part of that voice; a name typed, or one of the participants imported from Zoom. Only
// the blocks on screen are drawn, however long the meeting.
import { useMemo, useState } from "preact/hooks";
import { t } from "../../../i18n";
import { Name } from "../../../components/Name";
import { setMeetingSegmentSpeakerName, setMeetingSegmentsSpeakerName, setMeetingSpeakerName, type Meeting, type MeetingSegment } from "../../../bindings";
import { meetingSpeaking } from "../../../state/store";
import { VirtualList, type RowAttrs } from "../../../components/VirtualList";
import { ErrorLine, useAction } from "./action";
import { TEXT_LIMITS, tooLong } from "./detail";
import { blocks, offsetText, type Block, type SpeakerLabel } from "./transcript";

export function labelText(label: SpeakerLabel): string {
  if (label.name !== undefined) return label.name;
  return t(label.key ?? "meetingDetail.speaker.them", label.args);
}

function RenameForm(props: {
  m: Meeting;
  block: Block;
  zoom: string[];
  done: () => void;
  changed: () => void;
}) {
  const first = props.block.segments[0];
  const [name, setName] = useState(props.block.label.name ?? "");
  const [everywhere, setEverywhere] = useState(true);
  const action = useAction();
  const save = (chosen: string, fromZoom: boolean) => {
    const id = props.m.id;
    const long = tooLong(chosen.trim(), TEXT_LIMITS.speakerName);
    if (long) return action.refuse(t(long.key, long.args));
    void action
      .run(async () => {
        const ids = props.block.segments.map((s) => s.id);
        if (fromZoom) {
          // A Zoom name is kept sealed on the segments; with "everywhere" the voice's other
          // segments follow the first, else the block's segments take it, in one change.
          if (everywhere) await setMeetingSegmentSpeakerName(id, first.id, chosen, true, true);
          else await setMeetingSegmentsSpeakerName(id, ids, chosen, true);
        } else if (everywhere) {
          // The voice's name for the whole meeting, which the notes and the chat use too; the
          // segments of this block named one by one before take it as well.
          await setMeetingSpeakerName(id, first.speaker, chosen);
          const named = props.block.segments.filter((s) => s.speaker_name !== null && s.speaker_name !== undefined).map((s) => s.id);
          if (named.length > 0) await setMeetingSegmentsSpeakerName(id, named, "", null);
        } else {
          await setMeetingSegmentsSpeakerName(id, ids, chosen, null);
        }
      })
      .then((ok) => {
        if (!ok) return;
        props.changed();
        props.done();
      });
  };
  const fieldId = `rename-${first.id}`;
  return (
    <form
      class="rename-form"
      onSubmit={(e) => {
        e.preventDefault();
        save(name, false);
      }}
    >
      <label class="field-label" for={fieldId}>
        {t("meetingDetail.rename.label", { speaker: labelText(props.block.label) })}
      </label>
      <div class="inline-form">
        <input
          id={fieldId}
          class="folder-name rename-name"
          type="text"
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button suggested rename-save" disabled={action.busy}>
          {t("meetingDetail.save")}
        </button>
        <button type="button" class="row-button rename-cancel" onClick={props.done}>
          {t("meetings.cancel")}
        </button>
      </div>
      <label class="checkbox-line">
        <input
          type="checkbox"
          class="rename-everywhere"
          checked={everywhere}
          onChange={(e) => setEverywhere((e.currentTarget as HTMLInputElement).checked)}
        />
        {t("meetingDetail.rename.everywhere")}
      </label>
      {props.zoom.length > 0 ? (
        <div class="row-message">
          {t("meetingDetail.rename.zoom")}{" "}
          {props.zoom.map((z) => (
            <button key={z} type="button" class="folder-chip zoom-name" disabled={action.busy} onClick={() => save(z, true)}>
              {z}
            </button>
          ))}
        </div>
      ) : null}
      <div class="row-message">{t("meetingDetail.rename.clearHint")}</div>
      <ErrorLine text={action.error} class="rename-error" />
    </form>
  );
}

function BlockView(props: { m: Meeting; block: Block; zoom: string[]; changed: () => void; attrs: RowAttrs }) {
  const [renaming, setRenaming] = useState(false);
  const confirm = useAction();
  const b = props.block;
  const name = labelText(b.label);
  return (
    <li {...props.attrs} class="row transcript-block" data-speaker={b.speaker} data-segment={b.segments[0].id}>
      <div class="row-text">
        <div class="row-title">
          <button
            type="button"
            class="speaker-name"
            aria-label={t("meetingDetail.rename.button", { speaker: name })}
            onClick={() => setRenaming(!renaming)}
          >
            <Name text={name} />
          </button>
          {b.label.kind === "guess" ? (
            <>
              <span class="tag">{t("meetingDetail.speaker.guess")}</span>
              <button
                type="button"
                class="row-button speaker-confirm"
                disabled={confirm.busy}
                onClick={() => void confirm.run(() => setMeetingSpeakerName(props.m.id, b.speaker, b.label.name ?? "")).then((ok) => ok && props.changed())}
              >
                {t("meetingDetail.speaker.confirm")}
              </button>
            </>
          ) : null}
          <span class="row-facts segment-time">{offsetText(b.start_ms)}</span>
        </div>
        <div class="history-text segment-text">
          {b.segments.map((s: MeetingSegment) => s.text).join(" ")}
        </div>
        <ErrorLine text={confirm.error} />
        {renaming ? <RenameForm m={props.m} block={b} zoom={props.zoom} done={() => setRenaming(false)} changed={props.changed} /> : null}
      </div>
    </li>
  );
}

export function Transcript(props: { m: Meeting; segments: MeetingSegment[]; zoom: string[]; changed: () => void }) {
  const names = props.m.speaker_names;
  const guesses = props.m.speaker_guesses;
  // The blocks are made again only when the segments or the names they read change.
  const list = useMemo(
    () => blocks(props.segments, { speaker_names: names, speaker_guesses: guesses }),
    [props.segments, JSON.stringify(names ?? {}), JSON.stringify(guesses ?? {})],
  );
  const recording = props.m.status === "recording";
  return (
    <section class="meeting-transcript" aria-labelledby="transcript-heading">
      <h2 id="transcript-heading">{t("meetingDetail.transcript")}</h2>
      {recording ? (
        <p class="note live-note" aria-live="polite">
          {t(meetingSpeaking.value ? "meetingDetail.live.hearing" : "meetingDetail.live.listening")}
        </p>
      ) : null}
      {list.length === 0 ? (
        <p class="empty">{t(recording ? "meetingDetail.transcriptWaiting" : "meetingDetail.transcriptNone")}</p>
      ) : (
        <VirtualList
          id="transcript-blocks"
          class="transcript"
          label={t("meetingDetail.transcript")}
          items={list}
          keyOf={(b) => b.segments[0].id}
          estimate={88}
          follow={recording}
          live={recording}
          row={(b, _, attrs) => <BlockView m={props.m} block={b} zoom={props.zoom} changed={props.changed} attrs={attrs} />}
        />
      )}
    </section>
  );
}
