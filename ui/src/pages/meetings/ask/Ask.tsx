// Ask your meetings: a question across every meeting recorded here, answered from the meetings'
// transcripts, with the meetings the answer drew on as links that open them. The conversation
// stays on the page (the earlier turns go with every new question) until it is cleared.
import { useState } from "preact/hooks";
import { t } from "../../../i18n";
import { corpusChat, teamCorpusChat } from "../../../bindings";
import { meetings } from "../../../state/store";
import { openMeeting } from "../library";
import { questionProblem, sourceLinks, turnsOf, type Exchange } from "./model";
import { cloudProblemKey } from "../../../cloud/errors";
import { cloud, cloudUsable } from "../../../cloud/session";
import { CloudNeeded } from "../../../components/CloudNeeded";
import { cloudFailureText, cloudRequest, CloudError } from "../../../cloud/api";
import { askTeam, type TeamMeeting } from "../../../cloud/team";

// The core's refusal, or what to do when it was the cloud that could not be used.
function errorText(e: unknown): string {
  if (e instanceof CloudError) return cloudFailureText(e);
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
  const key = cloudProblemKey(text, cloud.value.phase !== "no-cloud");
  return key ? t(key) : text;
}

export function Ask(props: { onOpen?: (id: string) => void }) {
  const [question, setQuestion] = useState("");
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const [asking, setAsking] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [error, setError] = useState("");
  // Whose meetings are asked: this computer's, or the team's shared ones (signed in only).
  const [team, setTeam] = useState(false);
  const [teamSources, setTeamSources] = useState<TeamMeeting[][]>([]);
  const signedIn = cloudUsable(cloud.value);
  const asTeam = team && signedIn;
  const ask = async () => {
    if (!signedIn) return;
    const p = questionProblem(question);
    setProblem(p);
    if (p || asking !== null) return;
    const asked = question;
    setAsking(asked);
    setError("");
    try {
      if (asTeam) {
        const answer = await askTeam({ request: (method, path) => cloudRequest(method, path), chat: teamCorpusChat }, asked, turnsOf(exchanges));
        setTeamSources((list) => [...list.slice(0, exchanges.length), answer.meetings]);
        setExchanges((list) => [...list, { question: asked, answer: answer.answer, sources: [] }]);
      } else {
        const answer = await corpusChat(asked, turnsOf(exchanges));
        setExchanges((list) => [...list, { question: asked, answer: answer.answer, sources: answer.sources }]);
      }
      setQuestion("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAsking(null);
    }
  };
  const open = (id: string) => {
    openMeeting(id);
    props.onOpen?.(id);
  };
  return (
    <div class="ask" role="region" aria-label={t("ask.title")}>
      <p class="page-intro">{t("ask.intro")}</p>
      {cloudUsable(cloud.value) || cloud.value.phase === "starting" ? null : (
        <div class="rows ask-sign-in">
          <CloudNeeded id="ask" text={t("ask.needsSignIn")} />
        </div>
      )}
      <ol class="ask-conversation">
        {exchanges.map((e, i) => (
          <li key={i} class="ask-exchange">
            <div class="ask-question">{e.question}</div>
            <div class="ask-answer">{e.answer}</div>
            {(teamSources[i] ?? []).length > 0 ? (
              <div class="ask-sources ask-team-sources" role="group" aria-label={t("ask.teamSources")}>
                <span class="row-subtitle">{t("ask.teamSources")}</span>
                {teamSources[i].map((m) => (
                  <span key={m.id} class="tag ask-team-source" data-id={m.id}>
                    {m.title || t("meetings.untitled")}
                  </span>
                ))}
              </div>
            ) : null}
            {e.sources.length > 0 ? (
              <div class="ask-sources" role="group" aria-label={t("ask.sources")}>
                <span class="row-subtitle">{t("ask.sources")}</span>
                {sourceLinks(e.sources, meetings.value).map((s) =>
                  s.opens ? (
                    <button key={s.id} type="button" class="row-button ask-source" data-id={s.id} onClick={() => open(s.id)}>
                      {s.title || t("meetings.untitled")}
                    </button>
                  ) : (
                    <span key={s.id} class="tag ask-source-gone" title={t("ask.sourceGone")}>
                      {s.title || t("meetings.untitled")}
                    </span>
                  ),
                )}
              </div>
            ) : null}
          </li>
        ))}
        {asking !== null ? (
          <li class="ask-exchange">
            <div class="ask-question">{asking}</div>
            <div class="ask-answer ask-waiting" role="status">
              {t("ask.thinking")}
            </div>
          </li>
        ) : null}
      </ol>
      <form
        class="ask-form"
        onSubmit={(e) => {
          e.preventDefault();
          void ask();
        }}
      >
        <textarea
          class="ask-box"
          rows={2}
          value={question}
          maxLength={4000}
          placeholder={t("ask.placeholder")}
          aria-label={t("ask.label")}
          onInput={(e) => setQuestion((e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void ask();
            }
          }}
        />
        <div class="row-actions">
          {exchanges.length > 0 ? (
            <button type="button" class="row-button ask-clear" disabled={asking !== null} onClick={() => (setExchanges([]), setTeamSources([]))}>
              {t("ask.clear")}
            </button>
          ) : null}
          <button type="submit" class="row-button suggested ask-send" disabled={asking !== null || !signedIn}>
            {t("ask.send")}
          </button>
        </div>
      </form>
      {problem ? <div class="row-message error">{t(problem, { limit: 2000 })}</div> : null}
      {error ? (
        <div class="row-message error ask-error" role="alert">
          {t("ask.failed", { error })}
        </div>
      ) : null}
      {signedIn ? (
        <label class="row-subtitle ask-team">
          <input
            type="checkbox"
            id="ask-team"
            checked={team}
            disabled={asking !== null}
            onChange={(e) => {
              // Another set of meetings is another conversation.
              setTeam((e.currentTarget as HTMLInputElement).checked);
              setExchanges([]);
              setTeamSources([]);
              setError("");
            }}
          />{" "}
          {t("ask.team")}
        </label>
      ) : (
        <p class="row-subtitle ask-team">{t("ask.teamNeedsSignIn")}</p>
      )}
    </div>
  );
}
