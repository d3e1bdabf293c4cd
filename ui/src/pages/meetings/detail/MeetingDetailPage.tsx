// A meeting's own page, opened from the library: its facts, its notes and action items, its
// transcript (growing while it records), the chat about it and the follow-up e-mail. The
// meeting is read again when its own row in the store's list changes (the list keeps the objects
// of meetings that did not change), when its state is announced, after the page's own edits, and
// when the Zoom connection changes (a connection that goes takes the imported Zoom names with it,
// which the row does not carry); the segments heard since the last read come from the store.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../../../i18n";
import { Name } from "../../../components/Name";
import { getMeetingDetailPart, type MeetingDetail } from "../../../bindings";
import { listen } from "../../../ipc";
import { meetingLiveSegments, meetingRecording, meetingStates, meetings } from "../../../state/store";
import { RecordingBar } from "../RecordingBar";
import { ErrorLine } from "./action";
import { Chat, FollowUp } from "./Chat";
import { failureWords } from "./detail";
import { Facts } from "./Facts";
import { Notes } from "./Notes";
import { Transcript } from "./Transcript";
import { MeetingTools } from "./MeetingTools";
import { DeleteNow } from "./DeleteNow";
import { mergeSegments, readInParts } from "./transcript";

export function MeetingDetailPage(props: { id: string; back: () => void }) {
  const id = props.id;
  const [detail, setDetail] = useState<MeetingDetail | null>(null);
  const [loadError, setLoadError] = useState("");
  const [asked, setAsked] = useState(0);
  const mine = meetings.value.find((m) => m.id === id);
  const state = meetingStates.value[id];
  // Each read is asked for in turn; an answer that comes after a later request's is dropped. A
  // long meeting is read in parts: the first read draws its first part at once; a read again
  // keeps what is shown until its last part is in.
  const shownOnce = useRef(false);
  useEffect(() => {
    let current = true;
    readInParts(
      (offset, limit) => getMeetingDetailPart(id, offset, limit),
      (d, complete) => {
        if (!current || (!complete && shownOnce.current)) return;
        shownOnce.current = true;
        setDetail(d);
        setLoadError("");
      },
      () => !current,
    ).catch((e) => {
      if (!current) return;
      const words = failureWords(e);
      setLoadError(t(words.key, words.args));
    });
    return () => {
      current = false;
    };
  }, [id, mine, state?.seen, asked]);
  const reload = () => setAsked((n) => n + 1);
  useEffect(() => listen<unknown>("zoom-connection-changed", reload), []);
  const live = meetingLiveSegments.value[id];
  const segments = useMemo(() => (detail === null ? [] : mergeSegments(detail.segments, live ?? [])), [detail, live]);
  // Leaving for another page of the window closes the meeting: coming back shows the library.
  useEffect(() => () => props.back(), []);
  const gone = state?.status === "cancelled";
  const back = (
    <button type="button" class="row-button meeting-back" onClick={props.back}>
      {t("meetingDetail.back")}
    </button>
  );
  if (gone || (detail === null && loadError !== "")) {
    return (
      <section class="page meeting-detail" aria-labelledby="meeting-detail-title">
        {back}
        <h1 id="meeting-detail-title">{t("meetingDetail.missingTitle")}</h1>
        <p class="empty">{gone ? t("meetingDetail.cancelled") : loadError}</p>
      </section>
    );
  }
  if (detail === null) {
    return (
      <section class="page meeting-detail" aria-labelledby="meeting-detail-title">
        {back}
        <h1 id="meeting-detail-title">{t("meetingDetail.loading")}</h1>
      </section>
    );
  }
  const m = detail.meeting;
  const recording = m.status === "recording" && meetingRecording.value.active;
  return (
    <section class="page meeting-detail" aria-labelledby="meeting-detail-title" data-id={m.id} data-status={m.status}>
      {back}
      <h1 id="meeting-detail-title">
        <Name text={m.title || t("meetings.untitled")} />
      </h1>
      {recording ? <RecordingBar /> : null}
      <ErrorLine text={loadError} class="detail-error" />
      <Facts m={m} changed={reload} />
      <Notes m={m} changed={reload} />
      <Transcript m={m} segments={segments} zoom={detail.zoom_participants ?? []} changed={reload} />
      <MeetingTools detail={detail} changed={reload} />
      <Chat key={`chat-${m.id}`} m={m} />
      <FollowUp key={`follow-${m.id}`} m={m} />
      <DeleteNow m={m} gone={props.back} />
    </section>
  );
}
