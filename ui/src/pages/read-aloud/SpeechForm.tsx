// What the narration and voice lab tabs share: the cloud narration voices (fetched once a page
// is shown, again on request), and the form of script, voice, language, tone, speed and format.
import { signal, type Signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { voiceLabCatalog, type VoiceLabCatalog } from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import {
  DEFAULT_FORMAT,
  FORMAT_CHOICES,
  MAX_SCRIPT_CHARACTERS,
  SPEEDS,
  formatLabel,
  refusalSentence,
  scriptLength,
  speedLabel,
  startingLanguage,
  startingVoice,
  voiceDetail,
  voiceLabel,
  type SpeechChoice,
} from "./lab_logic";

type CatalogState = { kind: "loading" } | { kind: "ready"; catalog: VoiceLabCatalog } | { kind: "failed"; message: string };

export const catalogState = signal<CatalogState>({ kind: "loading" });
let loading: Promise<void> | null = null;

export function loadCatalog(force = false): Promise<void> {
  if (loading && !force) return loading;
  if (!force && catalogState.value.kind === "ready") return Promise.resolve();
  catalogState.value = { kind: "loading" };
  loading = voiceLabCatalog()
    .then((catalog) => {
      catalogState.value = { kind: "ready", catalog };
    })
    .catch((e) => {
      catalogState.value = { kind: "failed", message: refusalSentence(e) };
    })
    .finally(() => {
      loading = null;
    });
  return loading;
}

export function newChoice(): Signal<SpeechChoice> {
  return signal<SpeechChoice>({ text: "", voice: "", language: "", tone: "", speed: 1, formatKey: DEFAULT_FORMAT });
}

// The catalogue's starting voice and language, once it is known and nothing was chosen yet.
function useStartingChoice(choice: Signal<SpeechChoice>) {
  const state = catalogState.value;
  useEffect(() => {
    if (state.kind !== "ready") return;
    const c = choice.value;
    const voices = state.catalog.voices.map((v) => v.name);
    const languages = state.catalog.languages;
    const voice = voices.includes(c.voice) ? c.voice : startingVoice(state.catalog);
    const language = languages.includes(c.language) ? c.language : startingLanguage(state.catalog);
    if (voice !== c.voice || language !== c.language) choice.value = { ...c, voice, language };
  }, [state]);
}

export function SpeechForm(props: { id: string; choice: Signal<SpeechChoice>; disabled: boolean }) {
  const { id, choice } = props;
  const c = choice.value;
  const state = catalogState.value;
  useEffect(() => {
    void loadCatalog();
  }, []);
  useStartingChoice(choice);
  const set = (change: Partial<SpeechChoice>) => (choice.value = { ...choice.value, ...change });
  const catalog = state.kind === "ready" ? state.catalog : null;
  const count = scriptLength(c.text);
  return (
    <div>
      <label class="field-label" for={`${id}-script`}>
        {t("lab.script")}
      </label>
      <textarea
        id={`${id}-script`}
        rows={6}
        value={c.text}
        placeholder={t("lab.scriptHint")}
        disabled={props.disabled}
        aria-describedby={`${id}-count`}
        onInput={(e) => set({ text: (e.currentTarget as HTMLTextAreaElement).value })}
      />
      <div id={`${id}-count`} class={count > MAX_SCRIPT_CHARACTERS ? "row-message error" : "row-subtitle"}>
        {t("lab.scriptCount", { count, max: MAX_SCRIPT_CHARACTERS })}
      </div>
      {state.kind === "loading" ? (
        <p class="row-subtitle" role="status">
          {t("lab.catalogLoading")}
        </p>
      ) : null}
      {state.kind === "failed" ? (
        <p class="row-message error" role="alert">
          {state.message}{" "}
          <button type="button" class="row-button" onClick={() => void loadCatalog(true)}>
            {t("lab.catalogRetry")}
          </button>
        </p>
      ) : null}
      <Rows label={t("lab.voice")}>
        <Row id={`${id}-voice`} title={t("lab.voice")} description={t("lab.voiceHint")}>
          <select
            aria-labelledby={`${id}-voice-title`}
            value={c.voice}
            disabled={props.disabled || !catalog}
            onChange={(e) => set({ voice: (e.currentTarget as HTMLSelectElement).value })}
          >
            {(catalog?.voices ?? []).map((v) => (
              <option key={v.name} value={v.name}>
                {voiceDetail(v) ? `${voiceLabel(v)} (${voiceDetail(v)})` : voiceLabel(v)}
              </option>
            ))}
          </select>
        </Row>
        <Row id={`${id}-language`} title={t("lab.language")} description={t("lab.languageHint")}>
          <select
            aria-labelledby={`${id}-language-title`}
            value={c.language}
            disabled={props.disabled || !catalog}
            onChange={(e) => set({ language: (e.currentTarget as HTMLSelectElement).value })}
          >
            {(catalog?.languages ?? []).map((l) => (
              <option key={l} value={l}>
                {l}
              </option>
            ))}
          </select>
        </Row>
        <Row id={`${id}-tone`} title={t("lab.tone")} description={t("lab.toneHint")}>
          <select
            aria-labelledby={`${id}-tone-title`}
            value={c.tone}
            disabled={props.disabled || !catalog}
            onChange={(e) => set({ tone: (e.currentTarget as HTMLSelectElement).value })}
          >
            <option value="">{t("lab.toneNone")}</option>
            {(catalog?.tones ?? []).map((tone) => (
              <option key={tone} value={tone}>
                {tone}
              </option>
            ))}
          </select>
        </Row>
        <Row id={`${id}-speed`} title={t("lab.speed")} description={t("lab.speedHint")}>
          <select
            aria-labelledby={`${id}-speed-title`}
            value={String(c.speed)}
            disabled={props.disabled}
            onChange={(e) => set({ speed: Number((e.currentTarget as HTMLSelectElement).value) })}
          >
            {SPEEDS.map((s) => (
              <option key={s} value={String(s)}>
                {speedLabel(s)}
              </option>
            ))}
          </select>
        </Row>
        <Row id={`${id}-format`} title={t("lab.format")} description={t("lab.formatHint")}>
          <select
            aria-labelledby={`${id}-format-title`}
            value={c.formatKey}
            disabled={props.disabled}
            onChange={(e) => set({ formatKey: (e.currentTarget as HTMLSelectElement).value })}
          >
            {FORMAT_CHOICES.map((f) => (
              <option key={f.key} value={f.key}>
                {formatLabel(f.format)}
              </option>
            ))}
          </select>
        </Row>
      </Rows>
    </div>
  );
}
