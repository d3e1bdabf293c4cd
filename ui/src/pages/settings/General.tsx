// General: the interface language, start-up, the tray, updates and analytics, debugging.
import {
  changeAnalyticsEnabledSetting,
  changeAppLanguageSetting,
  changeAutomaticUpdatesSetting,
  changeAutostartSetting,
  changeDebugModeSetting,
  changeShowTrayIconSetting,
  changeStartHiddenSetting,
  changeTrayNextMeetingSetting,
  changeUpdateChecksSetting,
  setLogLevel,
  type AppSettings,
  type LogLevel,
} from "../../bindings";
import { language as shownLanguage, t } from "../../i18n";
import { RelaunchRow, UpdateCheckRow } from "./AppRows";
import { Section, SelectRow, SwitchRow } from "./controls";
import { enumValue, languageName } from "./logic";
import { LOG_LEVELS } from "./variants";

const LANGUAGES = [
  ["system", "settings.general.language.system"],
  ["en", "settings.general.language.en"],
] as const;

export function GeneralPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  const language = s.app_language && s.app_language !== "" ? s.app_language : "system";
  const languages: [string, string][] = LANGUAGES.map(([v, k]) => [v, t(k)]);
  if (!languages.some(([v]) => v === language)) languages.push([language, languageName(language, shownLanguage.value)]);
  return (
    <>
      <Section title={t("settings.general.appearance")}>
        <SelectRow
          id="app_language"
          title={t("settings.general.language")}
          description={t("settings.general.language.desc")}
          value={language}
          options={languages}
          onChange={(v) => changeAppLanguageSetting(v)}
        />
      </Section>
      <Section title={t("settings.general.startup")}>
        <SwitchRow
          id="autostart_enabled"
          title={t("settings.general.autostart")}
          description={t("settings.general.autostart.desc")}
          checked={s.autostart_enabled ?? false}
          onChange={(v) => changeAutostartSetting(v)}
        />
        <SwitchRow
          id="start_hidden"
          title={t("settings.general.startHidden")}
          description={t("settings.general.startHidden.desc")}
          checked={s.start_hidden ?? false}
          onChange={(v) => changeStartHiddenSetting(v)}
        />
      </Section>
      <Section title={t("settings.general.tray")}>
        <SwitchRow
          id="show_tray_icon"
          title={t("settings.general.trayIcon")}
          description={t("settings.general.trayIcon.desc")}
          note={t("settings.linux.tray")}
          checked={s.show_tray_icon ?? true}
          onChange={(v) => changeShowTrayIconSetting(v)}
        />
        <SwitchRow
          id="tray_next_meeting"
          title={t("settings.general.trayNextMeeting")}
          description={t("settings.general.trayNextMeeting.desc")}
          checked={s.tray_next_meeting ?? true}
          onChange={(v) => changeTrayNextMeetingSetting(v)}
        />
      </Section>
      <Section title={t("settings.general.updates")}>
        <SwitchRow
          id="update_checks_enabled"
          title={t("settings.general.updateChecks")}
          description={t("settings.general.updateChecks.desc")}
          checked={s.update_checks_enabled ?? true}
          onChange={(v) => changeUpdateChecksSetting(v)}
        />
        <UpdateCheckRow s={s} />
        <SwitchRow
          id="automatic_updates_enabled"
          title={t("settings.general.automaticUpdates")}
          description={t("settings.general.automaticUpdates.desc")}
          note={t("settings.linux.updates")}
          checked={s.automatic_updates_enabled ?? false}
          onChange={(v) => changeAutomaticUpdatesSetting(v)}
        />
        <SwitchRow
          id="analytics_enabled"
          title={t("settings.general.analytics")}
          description={t("settings.general.analytics.desc")}
          checked={s.analytics_enabled === true}
          onChange={(v) => changeAnalyticsEnabledSetting(v)}
        />
      </Section>
      <Section title={t("settings.general.troubleshooting")}>
        <SwitchRow
          id="debug_mode"
          title={t("settings.general.debugMode")}
          description={t("settings.general.debugMode.desc")}
          checked={s.debug_mode ?? false}
          onChange={(v) => changeDebugModeSetting(v)}
        />
        <SelectRow
          id="log_level"
          title={t("settings.general.logLevel")}
          description={t("settings.general.logLevel.desc")}
          value={enumValue(s.log_level, LOG_LEVELS, enumValue(d?.log_level, LOG_LEVELS, "info"))}
          options={LOG_LEVELS.map((l) => [l, t(`settings.general.logLevel.${l}`)] as const)}
          onChange={(v) => setLogLevel(v)}
        />
        <RelaunchRow />
      </Section>
    </>
  );
}
