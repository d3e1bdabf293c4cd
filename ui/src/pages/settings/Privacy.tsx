// Privacy: how many dictations the history keeps, and how long their recordings are kept.
import { updateHistoryLimit, updateRecordingRetentionPeriod, type AppSettings, type RecordingRetentionPeriod } from "../../bindings";
import { t } from "../../i18n";
import { Section, SelectRow, TextRow } from "./controls";
import { enumValue, parseNumber } from "./logic";
import { PERIODS } from "./variants";


export function PrivacyPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  return (
    <Section title={t("settings.privacy.history")}>
      <TextRow
        id="history_limit"
        type="number"
        title={t("settings.privacy.limit")}
        description={t("settings.privacy.limit.desc")}
        value={String(s.history_limit ?? d?.history_limit ?? "")}
        onSave={async (v) => {
          const n = parseNumber(v, 0, 1_000_000);
          if (n === null) throw t("settings.privacy.limit.bad");
          return updateHistoryLimit(n);
        }}
      />
      <SelectRow
        id="recording_retention_period"
        title={t("settings.privacy.recordings")}
        description={t("settings.privacy.recordings.desc")}
        value={enumValue(s.recording_retention_period, PERIODS, enumValue(d?.recording_retention_period, PERIODS, "preserve_limit"))}
        options={PERIODS.map((v) => [v, t(`settings.privacy.recordings.${v}`)] as const)}
        onChange={(v) => updateRecordingRetentionPeriod(v)}
      />
    </Section>
  );
}
