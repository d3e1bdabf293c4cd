// General's rows that act on the application itself: the update check now, and a relaunch.
import { relaunchApp, triggerUpdateCheck, type AppSettings } from "../../bindings";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { ButtonRow, useCommand } from "./controls";
import { updateOutcome } from "./updates";

export function UpdateCheckRow(props: { s: AppSettings }) {
  const { message, busy, run } = useCommand("settings.updates.failed");
  const on = props.s.update_checks_enabled ?? true;
  const outcome = updateOutcome.value;
  const shown = message ?? (outcome ? { text: outcome.text, error: outcome.state === "failed" } : undefined);
  return (
    <Row id="update_check_now" title={t("settings.updates.now")} description={on ? t("settings.updates.now.desc") : t("settings.updates.now.off")} message={shown?.text ?? ""} error={shown?.error}>
      <button
        type="button"
        class="row-button"
        id="update_check_now"
        disabled={!on || busy || outcome?.state === "checking"}
        onClick={() => void run(() => triggerUpdateCheck())}
      >
        {t("settings.updates.nowButton")}
      </button>
    </Row>
  );
}

export function RelaunchRow() {
  return (
    <ButtonRow id="relaunch_app" title={t("settings.relaunch")} description={t("settings.relaunch.desc")} label={t("settings.relaunch.button")} onClick={() => relaunchApp()} />
  );
}
