// Privacy: which dictations the history deletes, and when (by count or by age); a change that
// would delete every dictation asks first.
import { updateHistoryLimit, updateRecordingRetentionPeriod, type AppSettings, type RecordingRetentionPeriod } from "../../bindings";
import { t } from "../../i18n";
import { Section, SelectRow, TextRow } from "./controls";
import { enumValue, parseNumber } from "./logic";
import { PERIODS } from "./variants";

export function PrivacyPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  const period: RecordingRetentionPeriod = enumValue(s.recording_retention_period, PERIODS, enumValue(d?.recording_retention_period, PERIODS, "preserve_limit"));
  const limit = s.history_limit ?? d?.history_limit;
  const byCount = period === "preserve_limit";
  return (
    <Section title={t("settings.privacy.history")}>
      <SelectRow
        id="recording_retention_period"
        title={t("settings.privacy.recordings")}
        description={`${t("settings.privacy.recordings.desc")} ${t(`settings.privacy.rule.${period}`, { count: limit ?? "" })}`}
        value={period}
        options={PERIODS.map((v) => [v, t(`settings.privacy.recordings.${v}`)] as const)}
        onChange={(v) => updateRecordingRetentionPeriod(v)}
      />
      <TextRow
        id="history_limit"
        type="number"
        title={t("settings.privacy.limit")}
        description={byCount ? t("settings.privacy.limit.desc") : `${t("settings.privacy.limit.desc")} ${t("settings.privacy.limit.unused")}`}
        value={String(limit ?? "")}
        confirm={(v) => (byCount && parseNumber(v, 0, 1_000_000) === 0 ? { question: t("settings.privacy.limit.zero"), yes: t("settings.privacy.limit.zeroYes") } : null)}
        onSave={async (v) => {
          const n = parseNumber(v, 0, 1_000_000);
          if (n === null) throw t("settings.privacy.limit.bad");
          return updateHistoryLimit(n);
        }}
      />
    </Section>
  );
}
