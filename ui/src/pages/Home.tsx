// Home: whether Orvalo is ready to take a dictation, with what, and the last dictations.
import { t } from "../i18n";
import { Row, Rows } from "../components/Row";
import { FixNotice } from "../components/FixNotice";
import { activeModel, account, installedModels, modelsLoaded, settings, signedIn, speech } from "../state/store";
import { useHistoryRows } from "../state/history_rows";
import { bindingLabel, relativeTime } from "../state/format";
import { go } from "../app/router";
import { cloud, signIn } from "../cloud/session";

export function Home() {
  const s = settings.value;
  const model = activeModel.value;
  const mode = s?.transcription_mode ?? "local";
  const needsModel = modelsLoaded.value && installedModels.value.length === 0 && mode === "local";
  const needsAccount = s !== null && mode === "cloud" && account.value !== null && !signedIn.value;
  const recent = useHistoryRows(5).rows ?? [];
  const email = account.value?.email;
  return (
    <section class="page" aria-labelledby="home-title">
      <h1 id="home-title">{t("nav.home")}</h1>
      <FixNotice />
      {needsModel ? (
        <div class="notice" role="region" aria-label={t("home.firstRun")}>
          <div class="notice-text">
            <div class="row-title">{t("home.firstRun")}</div>
            <div>{t("home.firstRunHint")}</div>
          </div>
          <button type="button" class="row-button suggested" onClick={() => go("first-run")}>
            {t("home.firstRun")}
          </button>
        </div>
      ) : null}
      {needsAccount ? (
        <div class="notice" role="region" aria-label={t("home.cloudSignedOut")}>
          <div class="notice-text">
            <div class="row-title">{t("home.cloudSignedOut")}</div>
            <div>{t("home.cloudSignedOutHint")}</div>
          </div>
          {cloud.value.phase === "no-cloud" ? null : (
            <button type="button" class="row-button suggested" id="home-sign-in" onClick={() => void signIn()}>
              {t("cloud.signIn.button")}
            </button>
          )}
          <button type="button" class="row-button" onClick={() => go("first-run", "account")}>
            {t("fix.signIn")}
          </button>
          <button type="button" class="row-button" onClick={() => go("first-run", "model")}>
            {t("fix.model")}
          </button>
        </div>
      ) : null}
      {cloud.value.problem ? (
        <div class="notice" role="region" aria-label={t("cloud.signIn")} id="cloud-problem">
          <div class="notice-text">
            <div>{t(cloud.value.problem.key, { detail: cloud.value.problem.detail })}</div>
          </div>
          {cloud.value.phase !== "signed-in" || cloud.value.problem.key !== "cloud.problem.bind" ? (
            <button type="button" class="row-button suggested" onClick={() => void signIn()}>
              {t("cloud.signIn.again")}
            </button>
          ) : null}
        </div>
      ) : null}
      <h2>{t("home.status")}</h2>
      <Rows label={t("home.status")}>
        <Row id="home-state" title={t("home.state")}>
          <span class="value" id="speech-state" data-state={speech.value}>
            {t(`state.${speech.value}`)}
          </span>
        </Row>
        <Row id="home-model" title={t("home.model")}>
          <span class="value" id="active-model">
            {model ? model.name : t("home.modelNone")}
          </span>
        </Row>
        <Row id="home-mode" title={t("home.mode")}>
          <span class="value">{t(`home.mode.${mode}`)}</span>
        </Row>
        <Row id="home-account" title={t("home.account")}>
          <span class="value" id="account-state">
            {signedIn.value ? (email ? t("home.signedIn", { email }) : t("home.signedInNoEmail")) : t("home.signedOut")}
          </span>
        </Row>
        <Row id="home-shortcut" title={t("home.shortcut")}>
          <kbd class="keys">{bindingLabel(s?.bindings?.transcribe?.current_binding)}</kbd>
        </Row>
      </Rows>
      <h2 id="recent-title">{t("home.recent")}</h2>
      {recent.length === 0 ? (
        <p class="placeholder">{t("home.noDictations")}</p>
      ) : (
        <ul class="rows" aria-labelledby="recent-title" id="recent-dictations">
          {recent.map((entry) => (
            <li class="row" key={entry.id} data-history-id={entry.id}>
              <div class="row-text">
                <div class="row-title dictation-text">{entry.post_processed_text || entry.transcription_text}</div>
                <div class="row-subtitle">
                  {relativeTime(entry.timestamp)}
                  {entry.app_name ? ` · ${entry.app_name}` : ""}
                </div>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
