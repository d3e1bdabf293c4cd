// Where a feature works only through the cloud and nobody is signed in: the sentence of what it
// needs, with "Sign in" (the window's sign-in, the same as Settings › Accounts) beside it; while
// the browser is out, what is awaited. No cloud named: the one line saying so, and no button.
// The pages show their feature again by themselves once the sign-in arrives (`cloud` is a signal).
import { t } from "../i18n";
import { cloud, signIn, type CloudPhase } from "../cloud/session";

const BUSY: Partial<Record<CloudPhase, string>> = {
  starting: "cloud.starting",
  waiting: "cloud.waiting",
  exchanging: "cloud.exchanging",
  switching: "cloud.switching",
};

export function CloudNeeded(props: { id: string; text: string }) {
  const c = cloud.value;
  const id = `${props.id}-cloud-needed`;
  if (c.phase === "no-cloud")
    return (
      <p class="note cloud-needed" id={id}>
        {t("cloud.noCloud")}
      </p>
    );
  const busy = BUSY[c.phase];
  const problem = c.problem ? t(c.problem.key, { detail: c.problem.detail }) : null;
  return (
    <div class="row cloud-needed" id={id}>
      <div class="row-text">
        <div class="row-subtitle cloud-needed-text">{props.text}</div>
        {busy ? (
          <div class="row-message" role="status">
            {t(busy)}
          </div>
        ) : null}
        {problem ? (
          <div class="row-message error" role="status">
            {problem}
          </div>
        ) : null}
      </div>
      <button type="button" class="row-button suggested cloud-needed-sign-in" disabled={busy !== undefined} onClick={() => void signIn()}>
        {t("cloud.signIn.button")}
      </button>
    </div>
  );
}
