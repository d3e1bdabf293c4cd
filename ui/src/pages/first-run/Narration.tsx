// The narrated tour: signed in, each step of the first run can be heard in the cloud narration
// voice ("Listen", then "Stop"), all of the step's text in order, and the lines of every step are
// fetched ahead once someone is signed in, so each starts at once. Signed out, nothing is offered and nothing is fetched.
import { effect } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { prewarmNarration, speakNarration, stopSpeaking } from "../../bindings";
import { language, t } from "../../i18n";
import { account, settings, signedIn } from "../../state/store";
import { bindingLabel } from "../../state/format";
import { cloud, cloudUsable } from "../../cloud/session";
import { cloudProblemKey } from "../../cloud/errors";
import { STEPS, type Step } from "./steps";

// The sentences a step shows, in the order it shows them (its title first): what the narrator
// reads. The steps' bodies mark the same texts with `data-narrated`, so the page and the line
// cannot part without the tour's test seeing it. What a step lists from outside (microphones,
// models, the sign-in row) and the controls' own labels are not read.
export function stepTexts(step: Step, v: { binding: string; email: string; signedIn: boolean }): string[] {
  const k = (key: string, args?: Record<string, unknown>) => t(`firstRun.${key}`, args);
  switch (step) {
    case "welcome":
      return [k("welcome.title"), k("welcome.body"), k("welcome.private")];
    case "mic":
      return [k("mic.title"), k("mic.body"), k("mic.device"), k("mic.deviceHint")];
    case "model":
      return [k("model.title"), k("model.body"), k("model.have")];
    case "shortcut":
      return [k("shortcut.title"), k("shortcut.body"), k("shortcut.current"), v.binding, k("shortcut.fnNote")];
    case "try":
      return [k("try.title"), k("try.body", { binding: v.binding }), k("try.field")];
    case "account":
      return [
        k("account.title"),
        k("account.body"),
        k("account.mode"),
        k("account.modeHint"),
        v.signedIn ? k("account.signedIn", { email: v.email }) : k("account.signedOut"),
      ];
  }
}

// A text read as a sentence of its own: one that does not end in a stop gets one.
function asSentence(text: string): string {
  const trimmed = text.trim();
  return /[.!?…:]$/u.test(trimmed) ? trimmed : `${trimmed}.`;
}

// What the narrator says on a step: its whole text, sentence after sentence.
export function narrationLine(step: Step): string {
  const vars = { binding: bindingLabel(settings.value?.bindings?.transcribe?.current_binding ?? ""), email: account.value?.email ?? "", signedIn: signedIn.value };
  return stepTexts(step, vars)
    .filter((text) => text.trim() !== "")
    .map(asSentence)
    .join(" ");
}

let prewarmed = false;
// Once per window, the first time someone is signed in while the tour is open.
export function usePrewarmedTour() {
  useEffect(
    () =>
      effect(() => {
        // After the account shows the sign-in too, so the last step's line is the one it shows.
        if (prewarmed || !cloudUsable(cloud.value) || !signedIn.value) return;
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
