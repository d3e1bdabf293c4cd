// Ask your meetings: a question across every meeting recorded here, answered from the meetings'
// transcripts, with the meetings the answer drew on as links that open them. The conversation
// stays on the page (the earlier turns go with every new question) until it is cleared.
import { useState } from "preact/hooks";
import { t } from "../../../i18n";
import { corpusChat } from "../../../bindings";
import { meetings } from "../../../state/store";
import { openMeeting } from "../library";
import { questionProblem, sourceLinks, turnsOf, type Exchange } from "./model";
import { cloudProblemKey } from "../../../cloud/errors";
import { cloud, cloudUsable } from "../../../cloud/session";
import { CloudAccountRow } from "../../../components/CloudAccount";

// The core's refusal, or what to do when it was the cloud that could not be used.
function errorText(e: unknown): string {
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
  const ask = async () => {
    const p = questionProblem(question);
    setProblem(p);
    if (p || asking !== null) return;
    const asked = question;
    setAsking(asked);
    setError("");
    try {
      const answer = await corpusChat(asked, turnsOf(exchanges));
      setExchanges((list) => [...list, { question: asked, answer: answer.answer, sources: answer.sources }]);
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
          {cloud.value.phase === "no-cloud" ? <p class="row-subtitle">{t("cloud.noCloud")}</p> : <CloudAccountRow />}
        </div>
      )}
      <ol class="ask-conversation">
        {exchanges.map((e, i) => (
          <li key={i} class="ask-exchange">
            <div class="ask-question">{e.question}</div>
            <div class="ask-answer">{e.answer}</div>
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
            <button type="button" class="row-button ask-clear" disabled={asking !== null} onClick={() => setExchanges([])}>
              {t("ask.clear")}
            </button>
          ) : null}
          <button type="submit" class="row-button suggested ask-send" disabled={asking !== null}>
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
      <p class="row-subtitle ask-team">{t("ask.teamNotBuilt")}</p>
    </div>
  );
}
