// One command run from a control of a meeting's page: busy while it runs, its failure in words.
import { useState } from "preact/hooks";
import { t } from "../../../i18n";
import { failureWords } from "./detail";

export interface Action {
  busy: boolean;
  error: string;
  run: (what: () => Promise<unknown>) => Promise<boolean>;
  clear: () => void;
  refuse: (text: string) => void; // shows a refusal the page made itself
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async (what: () => Promise<unknown>) => {
    setBusy(true);
    setError("");
    try {
      await what();
      return true;
    } catch (e) {
      const words = failureWords(e);
      setError(t(words.key, words.args));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run, clear: () => setError(""), refuse: setError };
}

export function ErrorLine(props: { text: string; class?: string }) {
  return props.text ? (
    <div class={`row-message error ${props.class ?? ""}`} role="alert">
      {props.text}
    </div>
  ) : null;
}
