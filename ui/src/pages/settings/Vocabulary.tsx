// Vocabulary: the words to recognise, replacements, snippets, voice commands, transforms and
// their shortcuts, what is learned from the user's edits, and the wake phrase.
import {
  changeHeyOrvaloEnabledSetting,
  changeLearnWordsFromEditsSetting,
  changeTransformsEnabledSetting,
  changeTransformsSetting,
  changeWordCorrectionThresholdSetting,
  updateCustomWords,
  updateDictionary,
  updateSnippets,
  updateVoiceCommands,
  type AppSettings,
  type CommandActionType,
  type CustomTransform,
  type DictionaryEntry,
  type Snippet,
  type VoiceCommand,
} from "../../bindings";
import { IntroCard } from "../../components/IntroCard";
import { KeyRecorder } from "../../components/KeyRecorder";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { reloadSettings } from "../../state/store";
import { ListEditor, Section, SwitchRow, TextRow } from "./controls";
import { bindingConflict, parseNumber, registeredBindings } from "./logic";
import { ACTIONS } from "./variants";

type Loose<T> = T & Record<string, unknown>;

function blankText(v: unknown) {
  return typeof v !== "string" || v.trim() === "";
}

export function VocabularyPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s } = props;
  const words = (s.custom_words ?? []).map((word) => ({ word }));
  const transformIds = [1, 2, 3, 4, 5].map((n) => `transform_${n}`).filter((id) => s.bindings[id]);
  return (
    <>
      <h2>{t("settings.vocabulary.words")}</h2>
      <IntroCard id="dictionary" title={t("intro.dictionary.title")}>
        {t("intro.dictionary")}
      </IntroCard>
      <div class="rows">
        <ListEditor<{ word: string }>
          id="custom_words"
          title={t("settings.vocabulary.customWords")}
          description={t("settings.vocabulary.customWords.desc")}
          items={words}
          blank={{ word: "" }}
          fields={[{ key: "word", label: t("settings.vocabulary.word") }]}
          label={(w) => w.word}
          check={(w) => (blankText(w.word) ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateCustomWords(next.map((w) => w.word.trim()))}
        />
        <ListEditor<Loose<DictionaryEntry>>
          id="dictionary"
          title={t("settings.vocabulary.dictionary")}
          description={t("settings.vocabulary.dictionary.desc")}
          items={(s.dictionary ?? []) as Loose<DictionaryEntry>[]}
          blank={{ from: "", to: "" }}
          fields={[
            { key: "from", label: t("settings.vocabulary.from") },
            { key: "to", label: t("settings.vocabulary.to") },
          ]}
          label={(e) => `${e.from} → ${e.to}`}
          check={(e) => (blankText(e.from) || blankText(e.to) ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateDictionary(next)}
        />
      </div>
      <Section title={t("settings.vocabulary.learning")}>
        <SwitchRow
          id="learn_words_from_edits"
          title={t("settings.vocabulary.learn")}
          description={t("settings.vocabulary.learn.desc")}
          note={t("settings.linux.learn")}
          checked={s.learn_words_from_edits ?? false}
          onChange={(v) => changeLearnWordsFromEditsSetting(v)}
        />
        <TextRow
          id="word_correction_threshold"
          type="number"
          title={t("settings.vocabulary.threshold")}
          description={t("settings.vocabulary.threshold.desc")}
          value={String(s.word_correction_threshold ?? "")}
          onSave={async (v) => {
            const n = parseNumber(v, 0, 1, false);
            if (n === null) throw t("settings.vocabulary.threshold.bad");
            return changeWordCorrectionThresholdSetting(n);
          }}
        />
      </Section>
      <h2>{t("settings.vocabulary.snippetsSection")}</h2>
      <IntroCard id="snippets" title={t("intro.snippets.title")}>
        {t("intro.snippets")}
      </IntroCard>
      <div class="rows">
        <ListEditor<Loose<Snippet>>
          id="snippets"
          title={t("settings.vocabulary.snippets")}
          description={t("settings.vocabulary.snippets.desc")}
          items={(s.snippets ?? []) as Loose<Snippet>[]}
          blank={{ trigger: "", expansion: "" }}
          fields={[
            { key: "trigger", label: t("settings.vocabulary.trigger") },
            { key: "expansion", label: t("settings.vocabulary.expansion"), wide: true },
          ]}
          label={(e) => `${e.trigger} → ${e.expansion}`}
          check={(e) => (blankText(e.trigger) || blankText(e.expansion) ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateSnippets(next)}
        />
        <ListEditor<Loose<VoiceCommand>>
          id="voice_commands"
          title={t("settings.vocabulary.voiceCommands")}
          description={t("settings.vocabulary.voiceCommands.desc")}
          items={(s.voice_commands ?? []) as Loose<VoiceCommand>[]}
          blank={{ trigger: "", action_type: "open_application", action_value: "", enabled: true }}
          fields={[
            { key: "trigger", label: t("settings.vocabulary.trigger") },
            { key: "action_type", label: t("settings.vocabulary.action"), options: ACTIONS.map((a) => [a, t(`settings.vocabulary.action.${a}`)] as const) },
            { key: "action_value", label: t("settings.vocabulary.actionValue") },
          ]}
          label={(c) => `${c.trigger} → ${t(`settings.vocabulary.action.${c.action_type}`)} ${c.action_value}`}
          check={(c) => (blankText(c.trigger) || blankText(c.action_value) ? t("settings.vocabulary.needText") : null)}
          onSave={(next) => updateVoiceCommands(next)}
        />
      </div>
      <Section title={t("settings.vocabulary.transforms")}>
        <SwitchRow
          id="transforms_enabled"
          title={t("settings.vocabulary.transforms.enabled")}
          description={t("settings.vocabulary.transforms.enabled.desc")}
          checked={s.transforms_enabled ?? false}
          onChange={(v) => changeTransformsEnabledSetting(v)}
        />
        {transformIds.map((id) => {
          const b = s.bindings[id]!;
          return (
            <Row key={id} id={`binding-${id}`} title={b.name || id} description={b.description}>
              <KeyRecorder
                bindingId={id}
                current={b.current_binding}
                label={b.name || id}
                check={(combo) => bindingConflict(id, combo, registeredBindings(s))}
                onChanged={() => void reloadSettings()}
              />
            </Row>
          );
        })}
      </Section>
      <div class="rows">
        <ListEditor<Loose<CustomTransform>>
          id="transforms"
          title={t("settings.vocabulary.transforms.list")}
          description={t("settings.vocabulary.transforms.list.desc")}
          items={(s.transforms ?? []) as Loose<CustomTransform>[]}
          blank={{ id: "", name: "", instruction: "" }}
          fields={[
            { key: "name", label: t("settings.vocabulary.transforms.name") },
            { key: "instruction", label: t("settings.vocabulary.transforms.instruction"), wide: true },
          ]}
          label={(x) => x.name}
          onSave={(next) =>
            changeTransformsSetting(next.map((x) => (x.id === "" ? { ...x, id: `custom-${Date.now().toString(36)}` } : x)))
          }
        />
      </div>
      <Section title={t("settings.vocabulary.wake")}>
        <SwitchRow
          id="hey_orvalo_enabled"
          title={t("settings.vocabulary.wake.enabled")}
          description={t("settings.vocabulary.wake.enabled.desc")}
          checked={s.hey_orvalo_enabled ?? false}
          onChange={(v) => changeHeyOrvaloEnabledSetting(v)}
        />
      </Section>
    </>
  );
}
