// The Meetings switch and the settings of recorded meetings, on the Meetings page: off, the page
// keeps only this switch (no library, no call prompts, no calendar heads-up). On: filing into
// folders, the meetings' own speech model, how cloud meetings are transcribed, and the capture
// mode pinned to single upcoming calendar events.
import { useEffect } from "preact/hooks";
import { t } from "../../i18n";
import {
  changeMeetingsAutoFileSetting,
  changeMeetingsEnabledSetting,
  changeMeetingsModelSetting,
  setMeetingMode,
  type TranscriptionMode,
} from "../../bindings";
import { installedModels, settings } from "../../state/store";
import { reloadUpcoming, upcoming } from "../../state/connections";
import { SelectRow, SwitchRow } from "../settings/controls";
import { engineKey, eventModeChoice, eventModeOptions, modelChoice, modelOptions } from "./meetingSettings";

export function MeetingsSwitch() {
  const s = settings.value;
  return (
    <div class="rows meetings-switch">
      <SwitchRow
        id="meetings_enabled"
        title={t("meetingSettings.enabled")}
        description={t("meetingSettings.enabled.desc")}
        checked={s?.meetings_enabled ?? true}
        disabled={!s}
        onChange={changeMeetingsEnabledSetting}
      />
    </div>
  );
}

export function MeetingSettings() {
  const s = settings.value;
  useEffect(() => void reloadUpcoming(), []);
  if (!s) return null;
  const events = (upcoming.value.value ?? []).filter((m) => !m.all_day);
  const knownIds = events.map((m) => m.id);
  const overrides = s.meeting_mode_overrides ?? {};
  return (
    <div class="meeting-settings" role="region" aria-label={t("meetingSettings.title")}>
      <MeetingsSwitch />
      <div class="rows">
        <SwitchRow
          id="meetings_auto_file"
          title={t("meetingSettings.autoFile")}
          description={t("meetingSettings.autoFile.desc")}
          checked={s.meetings_auto_file ?? true}
          onChange={changeMeetingsAutoFileSetting}
        />
        <SelectRow
          id="meetings_model"
          title={t("meetingSettings.model")}
          description={t("meetingSettings.model.desc")}
          value={modelChoice(s.meetings_model)}
          options={modelOptions(installedModels.value, s.meetings_model, t("meetingSettings.model.same"), t("meetingSettings.model.missing"))}
          onChange={(v) => changeMeetingsModelSetting(v === "" ? null : v)}
        />
        <div class="row" id="meeting_stt_engine">
          <div class="row-text">
            <div class="row-title">{t("meetingSettings.engine")}</div>
            <div class="row-description">{t(engineKey(s.meeting_stt_engine))}</div>
          </div>
        </div>
      </div>
      <h2>{t("meetingSettings.events")}</h2>
      {events.length === 0 ? (
        <p class="empty">{t("meetingSettings.events.none")}</p>
      ) : (
        <div class="rows meeting-event-modes">
          {events.map((m) => (
            <SelectRow
              key={m.id}
              id={`meeting-mode-${m.id}`}
              title={m.title || t("meetings.untitled")}
              description={new Date(m.start_ms).toLocaleString()}
              value={eventModeChoice(overrides[m.id])}
              options={eventModeOptions()}
              onChange={(v) => setMeetingMode(m.id, v === "" ? null : (v as TranscriptionMode), knownIds)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
