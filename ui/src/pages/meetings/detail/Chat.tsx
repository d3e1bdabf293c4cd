// Asking about one meeting (the conversation so far goes with each question, and files chosen in
// the file dialog go with it as their text), and the follow-up e-mail drafted for the people
// chosen, opened in the mail client or copied.
import { useState } from "preact/hooks";
import { t } from "../../../i18n";
import { invoke } from "../../../ipc";
import { analyzeMeetingImage, draftMeetingFollowUp, extractMeetingAttachment, meetingChat, type FollowUpDraft, type FollowUpRecipient, type Meeting, type MeetingChatTurn } from "../../../bindings";
import { ErrorLine, useAction } from "./action";
import { ATTACHMENT_EXTENSIONS, MAX_ATTACHMENT_BYTES, errorText, fileName, inviteRecipients, mailtoUrl, meetingCloudNeeds, questionWithAttachments, typedRecipient, type Attachment } from "./detail";
import { settings } from "../../../state/store";
import { cloud, cloudUsable } from "../../../cloud/session";
import { CloudNeeded } from "../../../components/CloudNeeded";

// The conversation of each meeting, kept while the window lives (leaving the page keeps it).
const conversations = new Map<string, MeetingChatTurn[]>();

async function choosePaths(): Promise<string[]> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: {
      title: t("meetingDetail.chat.attachTitle"),
      directory: false,
      multiple: false,
      filters: [{ name: t("meetingDetail.chat.attachFilter"), extensions: ATTACHMENT_EXTENSIONS }],
    },
  });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export function Chat(props: { m: Meeting }) {
  const id = props.m.id;
  const [turns, setTurns] = useState<MeetingChatTurn[]>(() => conversations.get(id) ?? []);
  const [question, setQuestion] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const ask = useAction();
  const attach = useAction();
  const keep = (next: MeetingChatTurn[]) => {
    conversations.set(id, next);
    setTurns(next);
  };
  const send = () => {
    const q = question.trim();
    if (q === "") return;
    const history = turns;
    const sent = questionWithAttachments(q, attachments);
    void ask.run(async () => {
      const answer = await meetingChat(id, sent, history);
      keep([...history, { role: "user", content: q }, { role: "assistant", content: answer }]);
      setQuestion("");
      setAttachments([]);
    });
  };
  // Each chosen file is read on this computer; the ones that could be read are attached, and
  // those that could not are named with the reason.
  const addFiles = () =>
    void attach.run(async () => {
      const paths = await choosePaths();
      const read: Attachment[] = [];
      const refused: string[] = [];
      for (const path of paths) {
        if (attachments.some((a) => a.path === path)) continue;
        try {
          read.push({ path, name: fileName(path), text: await extractMeetingAttachment(path) });
        } catch (e) {
          refused.push(`${fileName(path)}: ${errorText(e)}`);
        }
      }
      if (read.length > 0) setAttachments((before) => [...before, ...read.filter((r) => !before.some((b) => b.path === r.path))]);
      if (refused.length > 0) throw refused.join("; ");
    });
  // An image pasted into the question is read on this computer like an attached image file.
  const pasteImage = (e: ClipboardEvent) => {
    const item = Array.from(e.clipboardData?.items ?? []).find((i) => i.kind === "file" && i.type.startsWith("image/"));
    const file = item?.getAsFile();
    if (!file) return;
    e.preventDefault();
    void attach.run(async () => {
      if (file.size > MAX_ATTACHMENT_BYTES) throw t("meetingDetail.chat.imageTooLarge");
      const data = await new Promise<string>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.onerror = () => reject(reader.error?.message ?? t("meetingDetail.chat.imageUnreadable"));
        reader.readAsDataURL(file);
      });
      const text = await analyzeMeetingImage(data, null);
      const n = attachments.filter((a) => a.path.startsWith("pasted:")).length + 1;
      setAttachments((before) => [...before, { path: `pasted:${Date.now()}:${n}`, name: t("meetingDetail.chat.pastedImage", { n }), text }]);
    });
  };
  const recording = props.m.status === "recording";
  // A meeting that may leave this computer is asked in the cloud: not offered signed out.
  const needsSignIn = meetingCloudNeeds(props.m, settings.value).chat && !cloudUsable(cloud.value);
  return (
    <section class="meeting-chat" aria-labelledby="chat-heading">
      <h2 id="chat-heading">{t("meetingDetail.chat")}</h2>
      <p class="note">{t("meetingDetail.chat.hint")}</p>
      {turns.length > 0 ? (
        <ul class="rows chat-turns">
          {turns.map((turn, i) => (
            <li key={i} class={`row chat-turn chat-${turn.role}`}>
              <div class="row-text">
                <div class="row-facts">{t(turn.role === "user" ? "meetingDetail.chat.you" : "meetingDetail.chat.answer")}</div>
                <div class="history-text chat-text">{turn.content}</div>
              </div>
            </li>
          ))}
        </ul>
      ) : null}
      <form
        class="chat-form"
        onSubmit={(e) => {
          e.preventDefault();
          send();
        }}
      >
        <label class="field-label" for="chat-question">
          {t("meetingDetail.chat.question")}
        </label>
        <textarea
          id="chat-question"
          class="notes-field chat-question"
          rows={2}
          value={question}
          disabled={recording}
          onInput={(e) => setQuestion((e.currentTarget as HTMLTextAreaElement).value)}
          onPaste={(e) => pasteImage(e as unknown as ClipboardEvent)}
        />
        {attachments.length > 0 ? (
          <ul class="attachments" aria-label={t("meetingDetail.chat.attached")}>
            {attachments.map((a) => (
              <li key={a.path} class="attachment">
                <span class="tag attachment-name">{t("meetingDetail.chat.attachedFile", { name: a.name, n: a.text.length })}</span>
                <button
                  type="button"
                  class="row-button attachment-remove"
                  aria-label={t("meetingDetail.chat.removeFile", { name: a.name })}
                  onClick={() => setAttachments(attachments.filter((b) => b.path !== a.path))}
                >
                  {t("meetingDetail.remove")}
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        <div class="step-actions step-actions-inline">
          <button type="submit" class="row-button suggested chat-ask" disabled={ask.busy || recording || needsSignIn || question.trim() === ""}>
            {t(ask.busy ? "meetingDetail.chat.asking" : "meetingDetail.chat.ask")}
          </button>
          <button type="button" class="row-button chat-attach" disabled={attach.busy || recording} onClick={addFiles}>
            {t("meetingDetail.chat.attach")}
          </button>
          {turns.length > 0 ? (
            <button type="button" class="row-button chat-clear" onClick={() => keep([])}>
              {t("meetingDetail.chat.clear")}
            </button>
          ) : null}
        </div>
        {recording ? <p class="note">{t("meetingDetail.chat.afterRecording")}</p> : null}
        {needsSignIn ? <CloudNeeded id="chat" text={t("chat.needsSignIn")} /> : null}
        <p class="note">{t("meetingDetail.chat.scannedPdf")}</p>
        <ErrorLine text={ask.error} class="chat-error" />
        <ErrorLine text={attach.error} class="attach-error" />
      </form>
    </section>
  );
}

export function FollowUp(props: { m: Meeting }) {
  const invited = inviteRecipients(props.m);
  const [chosen, setChosen] = useState<FollowUpRecipient[]>(invited);
  const [typed, setTyped] = useState("");
  const [draft, setDraft] = useState<FollowUpDraft | null>(null);
  const [note, setNote] = useState("");
  const action = useAction();
  const open = useAction();
  // Drafts are written in the cloud: not offered signed out.
  const needsSignIn = meetingCloudNeeds(props.m, settings.value).followUp && !cloudUsable(cloud.value);
  const everyone = [...invited, ...chosen.filter((c) => !invited.some((i) => i.name === c.name && i.email === c.email))];
  const isChosen = (r: FollowUpRecipient) => chosen.some((c) => c.name === r.name && c.email === r.email);
  return (
    <section class="meeting-follow-up" aria-labelledby="follow-up-heading">
      <h2 id="follow-up-heading">{t("meetingDetail.followUp")}</h2>
      <p class="note">{t("meetingDetail.followUp.hint")}</p>
      {everyone.length > 0 ? (
        <ul class="rows">
          {everyone.map((r, i) => (
            <li key={`${r.name}-${r.email ?? ""}`} class="row">
              <input
                id={`recipient-${i}`}
                type="checkbox"
                class="recipient"
                checked={isChosen(r)}
                onChange={(e) => {
                  const on = (e.currentTarget as HTMLInputElement).checked;
                  setChosen(on ? [...chosen, r] : chosen.filter((c) => !(c.name === r.name && c.email === r.email)));
                }}
              />
              <label class="row-text" for={`recipient-${i}`}>
                {r.email && r.email !== r.name ? `${r.name} <${r.email}>` : r.name}
              </label>
            </li>
          ))}
        </ul>
      ) : null}
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          const r = typedRecipient(typed);
          if (!r) return;
          if (!isChosen(r)) setChosen([...chosen, r]);
          setTyped("");
        }}
      >
        <input
          class="folder-name recipient-new"
          type="text"
          value={typed}
          placeholder={t("meetingDetail.followUp.person")}
          aria-label={t("meetingDetail.followUp.person")}
          onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="row-button recipient-add" disabled={typed.trim() === ""}>
          {t("meetingDetail.followUp.add")}
        </button>
      </form>
      <div class="step-actions step-actions-inline">
        <button
          type="button"
          class="row-button suggested follow-up-draft"
          disabled={action.busy || needsSignIn || props.m.status === "recording"}
          onClick={() => void action.run(async () => setDraft(await draftMeetingFollowUp(props.m.id, chosen)))}
        >
          {t(action.busy ? "meetingDetail.followUp.drafting" : "meetingDetail.followUp.draft")}
        </button>
      </div>
      {needsSignIn ? <CloudNeeded id="follow-up" text={t("followUp.needsSignIn")} /> : null}
      <ErrorLine text={action.error} class="follow-up-error" />
      {draft ? (
        <div class="follow-up-result">
          <label class="field-label" for="follow-up-subject">
            {t("meetingDetail.followUp.subject")}
          </label>
          <input id="follow-up-subject" class="folder-name follow-up-subject" type="text" readOnly value={draft.subject} />
          <label class="field-label" for="follow-up-body">
            {t("meetingDetail.followUp.body")}
          </label>
          <textarea id="follow-up-body" class="notes-field follow-up-body" rows={10} readOnly value={draft.body} />
          <div class="step-actions step-actions-inline">
            <button
              type="button"
              class="row-button follow-up-open"
              disabled={open.busy}
              onClick={() => void open.run(() => invoke("plugin:opener|open_url", { url: mailtoUrl(draft, chosen) }))}
            >
              {t("meetingDetail.followUp.open")}
            </button>
            <button
              type="button"
              class="row-button follow-up-copy"
              disabled={open.busy}
              onClick={() =>
                void open
                  .run(() => invoke("plugin:clipboard-manager|write_text", { text: `${draft.subject}\n\n${draft.body}` }))
                  .then((ok) => ok && setNote(t("meetingDetail.followUp.copied")))
              }
            >
              {t("meetingDetail.followUp.copy")}
            </button>
            {note ? <span class="note">{note}</span> : null}
          </div>
          <ErrorLine text={open.error} />
        </div>
      ) : null}
    </section>
  );
}
