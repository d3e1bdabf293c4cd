// The Agents page: the Quick Ask conversations kept in the history (read, resume, ask on), the
// coding-agent programs on this computer and the sessions of them running in terminals, the
// approvals remembered for agents (revoke one), and the assistant's tool use as the audit log
// keeps it.
import { useEffect, useMemo, useState } from "preact/hooks";
import {
  getToolAuditLog,
  listLiveSessions,
  quickAskAgentTargets,
  quickAskReply,
  quickAskResume,
  revokeAgentAllowedRequest,
  systemAgentStatus,
  type AgentTarget,
  type AuditEntry,
  type LiveSession,
} from "../../bindings";
import { Row } from "../../components/Row";
import { VirtualList, type RowAttrs } from "../../components/VirtualList";
import { t } from "../../i18n";
import { reloadSettings, settings } from "../../state/store";
import { useHistoryRows } from "../../state/history_rows";
import { relativeTime } from "../../state/format";
import { Section, TextRow } from "../settings/controls";
import { approvalParts, auditSubject, auditTime, conversations, decisionOf, excerpt, toolLabel, wentAhead, type Conversation } from "./logic";
import "./agents.css";

// As many records as the core answers; only those on screen are drawn.
const AUDIT_LIMIT = 500;

type Note = { text: string; error: boolean };

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

function NoteLine(props: { note: Note | null }) {
  if (!props.note) return null;
  return (
    <div class={props.note.error ? "row-message error" : "row-message"} role="status" aria-live="polite">
      {props.note.text}
    </div>
  );
}

// A list loaded by one command: its value, or the error it gave, and a way to load it again.
function useLoaded<T>(fetch: () => Promise<T>) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reload = async () => {
    try {
      setValue(await fetch());
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    void reload();
  }, []);
  return { value, error, reload };
}

function turnsText(c: Conversation): string {
  if (c.turns.length === 0) return t("agents.conversation.turns.none");
  if (c.turns.length === 1) return t("agents.conversation.turns.one");
  return t("agents.conversation.turns.many", { n: c.turns.length });
}

function ConversationRow(props: { c: Conversation }) {
  const { c } = props;
  const [note, setNote] = useState<Note | null>(null);
  const title = c.first !== "" ? excerpt(c.first, 90) : t("agents.conversation.untitled");
  const resume = async () => {
    setNote(null);
    try {
      await quickAskResume(c.id);
      setNote({ text: t("agents.conversation.resumed"), error: false });
    } catch (e) {
      setNote({ text: t("agents.loadFailed", { error: errorText(e) }), error: true });
    }
  };
  return (
    <li class="row agents-conversation" data-conversation-id={c.id} aria-label={title}>
      <div class="row-text">
        <div class="row-title">{title}</div>
        <div class="row-subtitle">{t("agents.conversation.facts", { when: relativeTime(c.timestamp), turns: turnsText(c) })}</div>
        {c.turns.length > 0 ? (
          <details class="agents-turns">
            <summary>{t("agents.conversation.show")}</summary>
            <ol>
              {c.turns.map((turn, i) => (
                <li key={i}>
                  <div class="agents-turn-question">
                    <span class="agents-who">{t("agents.conversation.you")}</span> {turn.question}
                  </div>
                  <div class="agents-turn-answer">
                    <span class="agents-who">{t("agents.conversation.answer")}</span> {turn.answer}
                  </div>
                </li>
              ))}
            </ol>
          </details>
        ) : null}
        <NoteLine note={note} />
      </div>
      <button type="button" class="row-button" aria-label={t("agents.conversation.resumeLabel", { question: title })} onClick={() => void resume()}>
        {t("agents.conversation.resume")}
      </button>
    </li>
  );
}

// The newest conversations the page lists; older ones stay in the history.
const MAX_CONVERSATIONS = 50;

function Conversations() {
  const read = useHistoryRows(MAX_CONVERSATIONS, "conversation");
  const list = conversations(read.rows ?? []);
  const failed = read.error;
  return (
    <>
      <h2 id="agents-conversations">{t("agents.conversations")}</h2>
      <ul class="rows" aria-labelledby="agents-conversations">
        {failed ? <li class="row"><div class="row-message error">{t("agents.loadFailed", { error: failed })}</div></li> : null}
        {list.length === 0 && !failed ? (
          <li class="row empty" id="agents-conversations-none">
            {t("agents.conversations.none")}
          </li>
        ) : null}
        {list.map((c) => (
          <ConversationRow key={c.id} c={c} />
        ))}
      </ul>
      <div class="rows">
        <TextRow
          id="agents-ask"
          title={t("agents.ask")}
          description={t("agents.ask.desc")}
          value=""
          saveLabel={t("agents.ask.button")}
          clearAfterSave
          onSave={(text) => (text.trim() === "" ? Promise.reject(new Error(t("agents.ask.empty"))) : quickAskReply(text.trim()))}
          shown={() => t("agents.ask.sent")}
        />
      </div>
    </>
  );
}

// The agent the desktop designates as the system agent: only an Omarchy desktop names one.
function SystemAgent() {
  const status = useLoaded(systemAgentStatus);
  const agent = status.value?.agent ?? null;
  if (status.error)
    return <Row id="agents-system-agent" title={t("agents.systemAgent")} message={t("agents.loadFailed", { error: status.error })} error />;
  const description =
    status.value === null
      ? t("agents.systemAgent.loading")
      : agent
        ? t("agents.systemAgent.named", { agent: agent.name })
        : t(status.value.omarchy ? "agents.systemAgent.notChosen" : "agents.systemAgent.none");
  return <Row id="agents-system-agent" title={t("agents.systemAgent")} description={description} />;
}

function Targets() {
  const targets = useLoaded(quickAskAgentTargets);
  const clis: AgentTarget[] = targets.value?.clis ?? [];
  const found = clis.filter((c) => c.available);
  const missing = clis.filter((c) => !c.available);
  return (
    <Section title={t("agents.targets")} id="agents-targets">
      {targets.error ? <Row title={t("agents.targets")} message={t("agents.loadFailed", { error: targets.error })} error /> : null}
      {targets.value === null && !targets.error ? <div class="row empty">{t("agents.targets.loading")}</div> : null}
      {targets.value !== null && found.length === 0 ? <div class="row empty" id="agents-targets-none">{t("agents.targets.none")}</div> : null}
      {found.map((c) => (
        <Row key={c.value} id={`agents-target-${c.value}`} title={c.name} description={t("agents.targets.found", { path: c.path ?? "" })} />
      ))}
      {missing.length > 0 ? (
        <Row id="agents-targets-missing" title={t("agents.targets.missing")} description={missing.map((c) => c.name).join(", ")} />
      ) : null}
      <SystemAgent />
    </Section>
  );
}

function Sessions() {
  const sessions = useLoaded(listLiveSessions);
  const list: LiveSession[] = sessions.value ?? [];
  return (
    <>
      <div class="agents-heading">
        <h2 id="agents-sessions">{t("agents.sessions")}</h2>
        <button type="button" class="row-button" id="agents-sessions-refresh" aria-label={`${t("agents.refresh")}: ${t("agents.sessions")}`} onClick={() => void sessions.reload()}>
          {t("agents.refresh")}
        </button>
      </div>
      <p class="note">{t("agents.sessions.desc")}</p>
      <ul class="rows" aria-labelledby="agents-sessions">
        {sessions.error ? <li class="row"><div class="row-message error">{t("agents.loadFailed", { error: sessions.error })}</div></li> : null}
        {sessions.value !== null && list.length === 0 ? <li class="row empty" id="agents-sessions-none">{t("agents.sessions.none")}</li> : null}
        {list.map((s) => (
          <li class="row agents-session" key={s.pid} data-pid={s.pid}>
            <div class="row-text">
              <div class="row-title">{t("agents.sessions.title", { agent: s.displayName, project: s.project })}</div>
              <div class="row-subtitle">{t(s.focused ? "agents.sessions.focused" : "agents.sessions.facts", { pid: s.pid })}</div>
            </div>
          </li>
        ))}
      </ul>
    </>
  );
}

function ApprovalRow(props: { request: string }) {
  const { kind, subject } = approvalParts(props.request);
  const [note, setNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);
  const what = t(`agents.approvals.kind.${kind}`);
  const revoke = async () => {
    setBusy(true);
    setNote(null);
    try {
      await revokeAgentAllowedRequest(props.request);
      setNote({ text: t("agents.approvals.revoked"), error: false });
      await reloadSettings();
    } catch (e) {
      setNote({ text: t("agents.approvals.failed", { error: errorText(e) }), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <li class="row agents-approval" data-request={props.request}>
      <div class="row-text">
        <div class="row-title">{what}</div>
        <code class="agents-code">{subject}</code>
        <NoteLine note={note} />
      </div>
      <button type="button" class="row-button destructive" disabled={busy} aria-label={t("agents.approvals.revokeLabel", { what: `${what} ${subject}` })} onClick={() => void revoke()}>
        {t("agents.approvals.revoke")}
      </button>
    </li>
  );
}

function Approvals() {
  const s = settings.value;
  const list = s?.agent_allowed_requests ?? [];
  return (
    <>
      <h2 id="agents-approvals">{t("agents.approvals")}</h2>
      <p class="note">{t("agents.approvals.desc")}</p>
      {s && s.agent_remember_approvals === false && list.length > 0 ? <p class="note">{t("agents.approvals.off")}</p> : null}
      <ul class="rows" aria-labelledby="agents-approvals">
        {s && list.length === 0 ? <li class="row empty" id="agents-approvals-none">{t("agents.approvals.none")}</li> : null}
        {list.map((request) => (
          <ApprovalRow key={request} request={request} />
        ))}
      </ul>
    </>
  );
}

function AuditRow(props: { entry: AuditEntry; attrs: RowAttrs }) {
  const e = props.entry;
  const subject = auditSubject(e);
  const decision = t(`agents.audit.decision.${decisionOf(e)}`);
  const when = auditTime(e);
  return (
    <li {...props.attrs} class={wentAhead(e) ? "row agents-audit" : "row agents-audit refused"} data-decision={e.decision} data-tool={e.tool}>
      <div class="row-text">
        <div class="row-title">
          <span class="agents-tool">{toolLabel(e.tool)}:</span> <span class="agents-subject">{subject !== "" ? subject : t("agents.audit.noArgs")}</span>
        </div>
        <div class="row-subtitle">
          {e.reason ? t("agents.audit.factsReason", { when, decision, reason: e.reason }) : t("agents.audit.facts", { when, decision })}
        </div>
      </div>
    </li>
  );
}

function Audit() {
  const log = useLoaded(() => getToolAuditLog(AUDIT_LIMIT));
  const list = log.value ?? [];
  // Records carry no id and two may share a time stamp: a record's key is its time stamp and how
  // many older records have the same one, which stays when newer records come in at the top.
  const auditKeys = useMemo(() => {
    const keys = new Map<AuditEntry, string>();
    const seen = new Map<string, number>();
    for (let i = list.length - 1; i >= 0; i--) {
      const ts = String(list[i].ts);
      const k = seen.get(ts) ?? 0;
      seen.set(ts, k + 1);
      keys.set(list[i], `${ts}#${k}`);
    }
    return keys;
  }, [log.value]);
  return (
    <>
      <div class="agents-heading">
        <h2 id="agents-audit">{t("agents.audit")}</h2>
        <button type="button" class="row-button" id="agents-audit-refresh" aria-label={`${t("agents.refresh")}: ${t("agents.audit")}`} onClick={() => void log.reload()}>
          {t("agents.refresh")}
        </button>
      </div>
      <p class="note">{t("agents.audit.desc")}</p>
      {log.error || (log.value !== null && list.length === 0) ? (
        <ul class="rows" aria-labelledby="agents-audit">
          {log.error ? <li class="row"><div class="row-message error">{t("agents.loadFailed", { error: log.error })}</div></li> : null}
          {log.value !== null && list.length === 0 ? <li class="row empty" id="agents-audit-none">{t("agents.audit.none")}</li> : null}
        </ul>
      ) : null}
      {list.length > 0 ? (
        <VirtualList
          id="agents-audit-list"
          class="agents-audit-list"
          label={t("agents.audit")}
          items={list}
          keyOf={(entry) => auditKeys.get(entry) ?? ""}
          estimate={64}
          row={(entry, _, attrs) => <AuditRow entry={entry} attrs={attrs} />}
        />
      ) : null}
    </>
  );
}

export function AgentsPage() {
  const s = settings.value;
  const active = (s?.experimental_enabled ?? false) && (s?.agent_enabled ?? false);
  return (
    <section class="page agents" aria-labelledby="agents-title">
      <h1 id="agents-title">{t("agents.title")}</h1>
      <p class="page-intro">{t("agents.intro")}</p>
      {s && !active ? <p class="note" id="agents-inactive">{t("agents.inactive")}</p> : null}
      <Conversations />
      <Targets />
      <Sessions />
      <Approvals />
      <Audit />
    </section>
  );
}
