// The sign-in row: what this installation's cloud allows now (none named, signed out, waiting
// for the browser, signed in) with its one control, and the last problem in words.
import { Row } from "./Row";
import { t } from "../i18n";
import { cloud, signIn, signOut } from "../cloud/session";

export function CloudAccountRow() {
  const c = cloud.value;
  const problem = c.problem ? t(c.problem.key, { detail: c.problem.detail }) : undefined;
  if (c.phase === "no-cloud") return <Row id="sign_in" title={t("cloud.signIn")} description={t("cloud.noCloud")} />;
  if (c.phase === "signed-in")
    return (
      <Row id="sign_out" title={t("cloud.signOut")} description={c.email ? t("cloud.signOut.desc", { email: c.email }) : t("cloud.signedInNoEmail")} message={problem} error>
        <button type="button" class="row-button" id="sign-out-button" onClick={() => void signOut()}>
          {t("cloud.signOut.button")}
        </button>
      </Row>
    );
  const busy = c.phase === "starting" || c.phase === "exchanging" || c.phase === "switching";
  const description =
    c.phase === "starting"
      ? t("cloud.starting")
      : c.phase === "waiting"
        ? t("cloud.waiting")
        : c.phase === "exchanging"
          ? t("cloud.exchanging")
          : c.phase === "switching"
            ? t("cloud.switching")
            : t("cloud.signIn.desc");
  return (
    <Row id="sign_in" title={t("cloud.signIn")} description={description} message={problem} error>
      <button type="button" class="row-button suggested" id="sign-in-button" disabled={busy} onClick={() => void signIn()}>
        {c.problem ? t("cloud.signIn.again") : t("cloud.signIn.button")}
      </button>
    </Row>
  );
}
