// The narrated tour: signed in, each step of the first run can be heard in the cloud narration
// voice ("Listen", then "Stop"), and the lines of every step are fetched ahead once someone is
// signed in, so each starts at once. Signed out, nothing is offered and nothing is fetched.
import { effect } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { prewarmNarration, speakNarration, stopSpeaking } from "../../bindings";
import { has, language, t } from "../../i18n";
import { cloud, cloudUsable } from "../../cloud/session";
import { cloudProblemKey } from "../../cloud/errors";
import { STEPS, type Step } from "./steps";

// What the narrator says on a step: its title, then its first sentence of explanation.
export function narrationLine(step: Step): string {
  const title = t(`firstRun.${step}.title`);
  const body = has(`firstRun.${step}.body`) ? t(`firstRun.${step}.body`) : "";
  return body ? `${title}. ${body}` : `${title}.`;
}

let prewarmed = false;
// Once per window, the first time someone is signed in while the tour is open.
export function usePrewarmedTour() {
  useEffect(
    () =>
      effect(() => {
        if (prewarmed || !cloudUsable(cloud.value)) return;
        prewarmed = true;
        void prewarmNarration(STEPS.map(narrationLine), language.value).catch((e) => {
          prewarmed = false;
          console.warn(`[tour] prewarm_narration: ${e instanceof Error ? e.message : String(e)}`);
        });
      }),
    [],
  );
}

export function ListenButton(props: { step: Step }) {
  const [speaking, setSpeaking] = useState(false);
  const [problem, setProblem] = useState("");
  // Leaving the step ends its narration.
  useEffect(() => () => void (cloudUsable(cloud.value) && stopSpeaking().catch(() => undefined)), [props.step]);
  if (!cloudUsable(cloud.value)) return null;
  const listen = async () => {
    setProblem("");
    setSpeaking(true);
    try {
      await speakNarration(narrationLine(props.step), language.value);
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      const key = cloudProblemKey(text, true);
      setProblem(key ? t(key) : t("firstRun.listen.failed", { error: text }));
    } finally {
      setSpeaking(false);
    }
  };
  return (
    <>
      <button
        type="button"
        class="row-button"
        id="step-listen"
        onClick={() => (speaking ? void stopSpeaking().catch(() => undefined) : void listen())}
      >
        {speaking ? t("firstRun.listen.stop") : t("firstRun.listen")}
      </button>
      {problem ? (
        <span class="row-message error" role="alert" id="step-listen-problem">
          {problem}
        </span>
      ) : null}
    </>
  );
}
