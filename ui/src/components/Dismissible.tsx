// A notice or an intro card the user closes for good: its words and a Dismiss button. The
// dismissal is the caller's setting command; the card stays (with the failure in words) when it
// cannot be stored, and goes once the settings read back say it was.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { t } from "../i18n";

export function Dismissible(props: {
  id: string;
  kind: "notice" | "intro";
  title: string;
  children?: ComponentChildren;
  dismiss: () => Promise<unknown>;
  // The refusal of the dismissal in words.
  describe: (error: unknown) => string;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.dismiss();
    } catch (e) {
      setError(t("dismiss.failed", { detail: props.describe(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class={props.kind === "intro" ? "notice intro" : "notice"} role={props.kind === "intro" ? "note" : "status"} id={props.id}>
      <div class="notice-text">
        <div class="row-title">{props.title}</div>
        <div>{props.children}</div>
        {error ? (
          <div class="row-message error" role="alert">
            {error}
          </div>
        ) : null}
      </div>
      <button type="button" class="row-button" id={`${props.id}-dismiss`} disabled={busy} aria-label={`${t("fix.dismiss")}: ${props.title}`} onClick={() => void close()}>
        {t("fix.dismiss")}
      </button>
    </div>
  );
}
