// Polish: whether and how dictated text is cleaned up, the providers and their keys, the
// prompts, the styles per application, and a model server on this computer.
import {
  fetchPostProcessModels,
  gemmaPreload,
  gemmaUnload,
  localModelServerModels,
  addPostProcessPrompt,
  changeAiPolishEnabledSetting,
  changeCloudPolishContextEnabledSetting,
  changeLocalModelServerEnabledSetting,
  changeLocalModelServerModelSetting,
  changeLocalModelServerUrlSetting,
  changeOnDevicePolishEnabledSetting,
  changePolishLevelSetting,
  changePostProcessApiKeySetting,
  changePostProcessBaseUrlSetting,
  changePostProcessEnabledSetting,
  changePostProcessModelSetting,
  changeTextStyleSetting,
  deletePostProcessPrompt,
  getSecretStorageStatus,
  localModelServerTest,
  setPostProcessProvider,
  setPostProcessSelectedPrompt,
  updateAppStyleMappings,
  updatePostProcessPrompt,
  type AppSettings,
  type AppStyleMapping,
  type LLMPrompt,
  type LocalModelServerTest,
  type PolishLevel,
  type TextStyle,
} from "../../bindings";
import { t } from "../../i18n";
import { reloadSettings } from "../../state/store";
import { ButtonRow, ListEditor, Section, SelectRow, SwitchRow, TextRow } from "./controls";
import { enumValue } from "./logic";
import { ModelPickerRow } from "./ModelPicker";
import { useApplications } from "./applications";
import { useLoaded } from "./shared";
import { LEVELS, TEXT_STYLES } from "./variants";

const NONE = "__none__";

function styleOptions() {
  return TEXT_STYLES.map((v) => [v, t(`settings.polish.style.${v}`)] as const);
}

function Prompts(props: { s: AppSettings }) {
  const prompts = props.s.post_process_prompts ?? [];
  const selected = props.s.post_process_selected_prompt_id ?? NONE;
  const chosen = prompts.some((p) => p.id === selected);
  // The core keeps a prompt selected while any exists: "None" is shown only while it is the truth
  // (no prompt selected yet), never offered as a choice it would refuse.
  const options: [string, string][] = [...(chosen ? [] : [[NONE, t("settings.polish.prompt.none")] as [string, string]]), ...prompts.map((p) => [p.id, p.name] as [string, string])];
  return (
    <>
      <SelectRow
        id="post_process_selected_prompt_id"
        title={t("settings.polish.prompt.selected")}
        description={t("settings.polish.prompt.selected.desc")}
        value={chosen ? selected : NONE}
        options={options}
        disabled={prompts.length === 0}
        onChange={async (v) => (v === NONE ? null : setPostProcessSelectedPrompt(v))}
      />
      <ListEditor<LLMPrompt>
        id="post_process_prompts"
        title={t("settings.polish.prompts")}
        description={t("settings.polish.prompts.desc")}
        items={prompts}
        blank={{ id: "", name: "", prompt: "" }}
        fields={[
          { key: "name", label: t("settings.polish.prompt.name") },
          { key: "prompt", label: t("settings.polish.prompt.text"), wide: true },
        ]}
        label={(p) => p.name}
        check={(p) => (p.name.trim() === "" || p.prompt.trim() === "" ? t("settings.polish.prompt.incomplete") : null)}
        onSave={async (next) => {
          // The prompts have commands of their own: find what this edit did to the list.
          const before = new Map(prompts.map((p) => [p.id, p]));
          for (const p of next) {
            if (p.id === "") await addPostProcessPrompt(p.name.trim(), p.prompt);
            else {
              const old = before.get(p.id);
              if (old && (old.name !== p.name || old.prompt !== p.prompt)) await updatePostProcessPrompt(p.id, p.name.trim(), p.prompt);
            }
          }
          const kept = new Set(next.map((p) => p.id));
          for (const p of prompts) if (!kept.has(p.id)) await deletePostProcessPrompt(p.id);
          return null;
        }}
      />
    </>
  );
}

function Provider(props: { s: AppSettings }) {
  const { s } = props;
  const storage = useLoaded(getSecretStorageStatus, [s.post_process_api_keys]);
  const providers = s.post_process_providers ?? [];
  const id = s.post_process_provider_id ?? providers[0]?.id ?? "";
  const provider = providers.find((p) => p.id === id);
  const keySet = (s.post_process_api_keys?.[id] ?? "") !== "";
  const storageText = storage.value ? t(`settings.polish.key.storage.${storage.value}`) : "";
  const options: [string, string][] = providers.map((p) => [p.id, p.label]);
  if (id !== "" && !providers.some((p) => p.id === id)) options.push([id, id]);
  return (
    <>
      <SelectRow
        id="post_process_provider_id"
        title={t("settings.polish.provider")}
        description={t("settings.polish.provider.desc")}
        value={id}
        options={options}
        onChange={(v) => setPostProcessProvider(v)}
      />
      {provider && provider.id === "custom" ? (
        <TextRow
          id="post_process_base_url"
          type="url"
          title={t("settings.polish.baseUrl")}
          description={t("settings.polish.baseUrl.desc")}
          value={provider.base_url}
          onSave={(v) => changePostProcessBaseUrlSetting(id, v.trim())}
        />
      ) : null}
      <TextRow
        id="post_process_model"
        title={t("settings.polish.model")}
        description={t("settings.polish.model.desc")}
        value={s.post_process_models?.[id] ?? ""}
        onSave={(v) => changePostProcessModelSetting(id, v.trim())}
      />
      <ModelPickerRow
        id="post_process_model_list"
        title={t("settings.polish.model.list")}
        description={t("settings.polish.model.list.desc")}
        current={s.post_process_models?.[id] ?? ""}
        load={() => fetchPostProcessModels(id)}
        save={(m) => changePostProcessModelSetting(id, m)}
      />
      <TextRow
        id="post_process_api_key"
        type="password"
        title={t("settings.polish.key")}
        description={`${keySet ? t("settings.polish.key.set") : t("settings.polish.key.notSet")} ${storageText}`.trim()}
        value=""
        clearAfterSave
        placeholder={keySet ? t("settings.polish.key.replace") : t("settings.polish.key.enter")}
        onSave={async (v) => {
          // An empty key would be stored as no key at all: "saved" would not be true.
          if (v.trim() === "") throw t("settings.polish.key.empty");
          return changePostProcessApiKeySetting(id, v.trim());
        }}
        shown={() => t("settings.polish.key.saved")}
      />
    </>
  );
}

function LocalServer(props: { s: AppSettings }) {
  const { s } = props;
  return (
    <Section title={t("settings.polish.local")}>
      <SwitchRow
        id="local_model_server_enabled"
        title={t("settings.polish.local.enabled")}
        description={t("settings.polish.local.enabled.desc")}
        checked={s.local_model_server_enabled ?? false}
        onChange={(v) => changeLocalModelServerEnabledSetting(v)}
      />
      <TextRow
        id="local_model_server_url"
        type="url"
        title={t("settings.polish.local.url")}
        description={t("settings.polish.local.url.desc")}
        value={s.local_model_server_url ?? ""}
        placeholder="http://localhost:11434/v1"
        onSave={(v) => changeLocalModelServerUrlSetting(v)}
        shown={(stored) => (typeof stored === "string" ? t("settings.polish.local.url.saved", { url: stored }) : undefined)}
      />
      <TextRow
        id="local_model_server_model"
        title={t("settings.polish.local.model")}
        description={t("settings.polish.local.model.desc")}
        value={s.local_model_server_model ?? ""}
        placeholder="llama3.2:3b"
        onSave={(v) => changeLocalModelServerModelSetting(v)}
      />
      <ModelPickerRow
        id="local_model_server_model_list"
        title={t("settings.polish.local.model.list")}
        description={t("settings.polish.local.model.list.desc")}
        current={s.local_model_server_model ?? ""}
        load={() => localModelServerModels(s.local_model_server_url ?? "")}
        save={(m) => changeLocalModelServerModelSetting(m)}
      />
      <ButtonRow
        id="local_model_server_test"
        title={t("settings.polish.local.test")}
        description={t("settings.polish.local.test.desc")}
        label={t("settings.polish.local.test.button")}
        onClick={() => localModelServerTest()}
        shown={(answer) => {
          const a = answer as LocalModelServerTest;
          return t("settings.polish.local.test.answer", { ms: a.took_ms, text: a.text });
        }}
      />
    </Section>
  );
}

export function PolishPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  const mappings = s.app_style_mappings ?? [];
  const applications = useApplications();
  return (
    <>
      <Section title={t("settings.polish.switches")}>
        <SwitchRow
          id="ai_polish_enabled"
          title={t("settings.polish.ai")}
          description={t("settings.polish.ai.desc")}
          checked={s.ai_polish_enabled ?? true}
          onChange={(v) => changeAiPolishEnabledSetting(v)}
        />
        <SwitchRow
          id="on_device_polish_enabled"
          title={t("settings.polish.onDevice")}
          description={t("settings.polish.onDevice.desc")}
          checked={s.on_device_polish_enabled ?? true}
          onChange={async (v) => {
            await changeOnDevicePolishEnabledSetting(v);
            // On means ready: the pack loads now; off gives its memory back at once.
            void (v ? gemmaPreload() : gemmaUnload()).catch((e) => console.warn(`on-device pack: ${String(e)}`));
          }}
        />
        <SwitchRow
          id="cloud_polish_context_enabled"
          title={t("settings.polish.context")}
          description={t("settings.polish.context.desc")}
          checked={s.cloud_polish_context_enabled ?? true}
          onChange={(v) => changeCloudPolishContextEnabledSetting(v)}
        />
        <SwitchRow
          id="post_process_enabled"
          title={t("settings.polish.provider.enabled")}
          description={t("settings.polish.provider.enabled.desc")}
          checked={s.post_process_enabled ?? false}
          onChange={(v) => changePostProcessEnabledSetting(v)}
        />
        <SelectRow
          id="post_process_polish_level"
          title={t("settings.polish.level")}
          description={t("settings.polish.level.desc")}
          value={enumValue(s.post_process_polish_level, LEVELS, enumValue(d?.post_process_polish_level, LEVELS, "Light"))}
          options={LEVELS.map((v) => [v, t(`settings.polish.level.${v}`)] as const)}
          onChange={(v) => changePolishLevelSetting(v)}
        />
        <SelectRow
          id="text_style"
          title={t("settings.polish.textStyle")}
          description={t("settings.polish.textStyle.desc")}
          value={enumValue(s.text_style, TEXT_STYLES, enumValue(d?.text_style, TEXT_STYLES, "casual"))}
          options={styleOptions()}
          onChange={(v) => changeTextStyleSetting(v)}
        />
      </Section>
      <Section title={t("settings.polish.providerSection")}>
        <Provider s={s} />
      </Section>
      <h2>{t("settings.polish.promptSection")}</h2>
      <div class="rows">
        <Prompts s={s} />
      </div>
      <h2>{t("settings.polish.apps")}</h2>
      <div class="rows">
        <ListEditor<AppStyleMapping & Record<string, unknown>>
          id="app_style_mappings"
          title={t("settings.polish.apps.list")}
          description={t("settings.polish.apps.desc")}
          items={mappings as (AppStyleMapping & Record<string, unknown>)[]}
          blank={{ app_name: "", style: "casual", skip_polish: false }}
          fields={[
            { key: "app_name", label: t("settings.polish.apps.app"), suggestions: applications },
            { key: "style", label: t("settings.polish.apps.style"), options: styleOptions() },
          ]}
          label={(m) => `${m.app_name}: ${t(`settings.polish.style.${enumValue(m.style, TEXT_STYLES, "casual")}`)}`}
          check={(m) => (m.app_name.trim() === "" ? t("settings.polish.apps.needName") : null)}
          onSave={async (next) => {
            await updateAppStyleMappings(next.map((m) => ({ ...m, app_name: m.app_name.trim() })));
            void reloadSettings();
            return null;
          }}
        />
      </div>
      <LocalServer s={s} />
    </>
  );
}
