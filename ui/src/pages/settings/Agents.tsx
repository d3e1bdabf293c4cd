// Quick Ask and agents: the two switches that turn the agent features on, where a question goes,
// the custom command, how approvals are remembered, the apps an agent may open, smart commands
// and where voice actions go.
import {
  changeAgentEnabledSetting,
  changeAgentRememberApprovalsSetting,
  changeExperimentalEnabledSetting,
  changeQuickAskCalendarDirectSetting,
  changeQuickAskCommandSetting,
  changeQuickAskOpenAgentWindowSetting,
  changeQuickAskTargetSetting,
  changeSmartCommandsEnabledSetting,
  openAgentConversation,
  revokeAgentAllowedRequest,
  updateAllowedApps,
  updateIntegrationPreferences,
  updateSmartCommandsApps,
  type AllowedApp,
  type AppSettings,
  type CommandActionType,
  type DisambiguationMode,
  type QuickAskTarget,
  type SmartCommandApp,
  type TaskServicePreference,
} from "../../bindings";
import { useState } from "preact/hooks";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { reloadSettings } from "../../state/store";
import { useApplications } from "./applications";
import { ButtonRow, ListEditor, Section, SelectRow, SwitchRow, TextRow } from "./controls";
import { enumValue } from "./logic";
import { onLinux } from "./shared";
import { ACTIONS, DISAMBIGUATION, TARGETS, TASKS } from "./variants";

// Task services that exist only as Mac applications.
const MAC_TASKS = new Set<TaskServicePreference>(["apple_reminders", "things"]);

type Loose<T> = T & Record<string, unknown>;

// One remembered request with the button that takes it back (the agent then asks again).
function RememberedRequest(props: { request: string }) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const revoke = async () => {
    setBusy(true);
    setError(null);
    try {
      await revokeAgentAllowedRequest(props.request);
    } catch (e) {
      setError(t("agents.approvals.failed", { error: typeof e === "string" ? e : String(e) }));
    } finally {
      setBusy(false);
      void reloadSettings();
    }
  };
  return (
    <li data-request={props.request}>
      <code>{props.request}</code>{" "}
      <button type="button" class="row-button destructive" disabled={busy} aria-label={t("agents.approvals.revokeLabel", { what: props.request })} onClick={() => void revoke()}>
        {t("agents.approvals.revoke")}
      </button>
      {error ? <div class="row-message error" role="status">{error}</div> : null}
    </li>
  );
}

export function AgentsPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s } = props;
  const applications = useApplications();
  const active = (s.experimental_enabled ?? false) && (s.agent_enabled ?? false);
  const target = enumValue(s.quick_ask_target, TARGETS, "system_agent");
  const prefs = s.integration_preferences ?? {};
  const task = enumValue(prefs.task_service, TASKS, "ask");
  const tasks = TASKS.filter((x) => !(onLinux && MAC_TASKS.has(x)) || x === task);
  const approvals = s.agent_allowed_requests ?? [];
  return (
    <>
      <Section title={t("settings.agents.switches")}>
        <SwitchRow
          id="experimental_enabled"
          title={t("settings.agents.experimental")}
          description={t("settings.agents.experimental.desc")}
          checked={s.experimental_enabled ?? false}
          onChange={(v) => changeExperimentalEnabledSetting(v)}
        />
        <SwitchRow
          id="agent_enabled"
          title={t("settings.agents.enabled")}
          description={t("settings.agents.enabled.desc")}
          checked={s.agent_enabled ?? false}
          onChange={(v) => changeAgentEnabledSetting(v)}
        />
      </Section>
      {!active ? <p class="note">{t("settings.agents.inactive")}</p> : null}
      <Section title={t("settings.agents.quickAsk")}>
        <SelectRow
          id="quick_ask_target"
          title={t("settings.agents.target")}
          description={target === "orvalo" && s.transcription_mode === "local" ? t("settings.agents.target.orvaloLocal") : t("settings.agents.target.desc")}
          value={target}
          options={TARGETS.map((v) => [v, t(`settings.agents.target.${v}`)] as const)}
          onChange={(v) => changeQuickAskTargetSetting(v)}
        />
        {target === "custom" ? (
          <TextRow
            id="quick_ask_command"
            title={t("settings.agents.command")}
            description={t("settings.agents.command.desc", { placeholder: "{prompt}" })}
            value={s.quick_ask_command ?? ""}
            placeholder="my-agent --ask {prompt}"
            onSave={(v) => changeQuickAskCommandSetting(v)}
          />
        ) : null}
        <SwitchRow
          id="quick_ask_open_agent_window"
          title={t("settings.agents.openWindow")}
          description={t("settings.agents.openWindow.desc")}
          checked={s.quick_ask_open_agent_window ?? false}
          onChange={(v) => changeQuickAskOpenAgentWindowSetting(v)}
        />
        <SwitchRow
          id="quick_ask_calendar_direct"
          title={t("settings.agents.calendarDirect")}
          description={t("settings.agents.calendarDirect.desc")}
          checked={s.quick_ask_calendar_direct ?? true}
          onChange={(v) => changeQuickAskCalendarDirectSetting(v)}
        />
        <ButtonRow
          id="open_agent_conversation"
          title={t("settings.agents.conversation")}
          description={t("settings.agents.conversation.desc")}
          label={t("settings.agents.conversation.button")}
          onClick={() => openAgentConversation()}
        />
      </Section>
      <Section title={t("settings.agents.approvals")}>
        <SwitchRow
          id="agent_remember_approvals"
          title={t("settings.agents.remember")}
          description={t("settings.agents.remember.desc")}
          checked={s.agent_remember_approvals ?? true}
          onChange={(v) => changeAgentRememberApprovalsSetting(v)}
        />
        <Row id="agent_allowed_requests" title={t("settings.agents.remembered")} description={t("settings.agents.remembered.desc", { count: approvals.length })}>
          <ul class="plain-list" aria-label={t("settings.agents.remembered")}>
            {approvals.map((a) => (
              <RememberedRequest key={a} request={a} />
            ))}
          </ul>
        </Row>
      </Section>
      <h2>{t("settings.agents.apps")}</h2>
      <div class="rows">
        <ListEditor<Loose<AllowedApp>>
          id="allowed_apps"
          title={t("settings.agents.allowedApps")}
          description={t("settings.agents.allowedApps.desc")}
          items={(s.allowed_apps ?? []) as Loose<AllowedApp>[]}
          blank={{ name: "" }}
          fields={[{ key: "name", label: t("settings.agents.allowedApps.name"), suggestions: applications }]}
          label={(a) => a.name}
          check={(a) => (a.name.trim() === "" ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateAllowedApps(next.map((a) => ({ ...a, name: a.name.trim() })))}
        />
      </div>
      <Section title={t("settings.agents.smart")}>
        <SwitchRow
          id="smart_commands_enabled"
          title={t("settings.agents.smart.enabled")}
          description={t("settings.agents.smart.enabled.desc")}
          checked={s.smart_commands_enabled ?? false}
          onChange={(v) => changeSmartCommandsEnabledSetting(v)}
        />
        <SelectRow
          id="disambiguation_mode"
          title={t("settings.agents.disambiguation")}
          description={t("settings.agents.disambiguation.desc")}
          value={enumValue(prefs.disambiguation_mode, DISAMBIGUATION, "ask_when_unsure")}
          options={DISAMBIGUATION.map((v) => [v, t(`settings.agents.disambiguation.${v}`)] as const)}
          onChange={(v) => updateIntegrationPreferences({ ...prefs, disambiguation_mode: v })}
        />
        <SelectRow
          id="task_service"
          title={t("settings.agents.taskService")}
          description={t("settings.agents.taskService.desc")}
          value={task}
          options={tasks.map((v) => [v, t(`settings.agents.taskService.${v}`)] as const)}
          onChange={(v) => updateIntegrationPreferences({ ...prefs, task_service: v })}
        />
      </Section>
      <div class="rows">
        <ListEditor<Loose<SmartCommandApp>>
          id="smart_commands_apps"
          title={t("settings.agents.smart.apps")}
          description={t("settings.agents.smart.apps.desc")}
          items={(s.smart_commands_apps ?? []) as Loose<SmartCommandApp>[]}
          blank={{ name: "", launch_value: "", launch_type: "open_application", enabled: true }}
          fields={[
            { key: "name", label: t("settings.agents.smart.app"), suggestions: applications },
            { key: "launch_type", label: t("settings.vocabulary.action"), options: ACTIONS.map((a) => [a, t(`settings.vocabulary.action.${a}`)] as const) },
            { key: "launch_value", label: t("settings.vocabulary.actionValue") },
          ]}
          label={(a) => `${a.name} (${t(`settings.vocabulary.action.${a.launch_type}`)} ${a.launch_value})`}
          check={(a) => (a.name.trim() === "" || a.launch_value.trim() === "" ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateSmartCommandsApps(next)}
        />
      </div>
    </>
  );
}
