// Shortcuts: every action's binding with a key recorder and a reset, push-to-talk, and the
// keyboard implementation with what each one can take on this desktop.
import { changeKeyboardImplementationSetting, changePttSetting, getAppSettings, resetBinding, type AppSettings, type ImplementationChangeResult, type KeyboardImplementation } from "../../bindings";
import { KeyRecorder } from "../../components/KeyRecorder";
import { Row } from "../../components/Row";
import { t } from "../../i18n";
import { bindingLabel } from "../../state/format";
import { reloadSettings } from "../../state/store";
import { Section, SelectRow, SwitchRow, useCommand } from "./controls";
import { bindingConflict, enumValue, registeredBindings } from "./logic";
import { IMPLEMENTATIONS } from "./variants";


// The order a person looks for them in; any other binding follows by its id.
const ORDER = ["transcribe", "cancel", "read_aloud", "quick_ask", "language_1", "language_2", "language_3"];
function rank(id: string): number {
  const i = ORDER.indexOf(id);
  return i >= 0 ? i : ORDER.length;
}

function BindingRow(props: { s: AppSettings; id: string }) {
  const binding = props.s.bindings[props.id];
  const { message, run } = useCommand();
  if (!binding) return null;
  const name = binding.name || props.id;
  return (
    <Row
      id={`binding-${props.id}`}
      title={name}
      description={binding.description}
      message={message?.text ?? ""}
      error={message?.error}
    >
      <KeyRecorder
        bindingId={props.id}
        current={binding.current_binding}
        label={name}
        check={(combo) => bindingConflict(props.id, combo, registeredBindings(props.s))}
        onChanged={() => void reloadSettings()}
      />
      <button
        type="button"
        class="row-button"
        id={`binding-${props.id}-reset`}
        disabled={binding.current_binding === binding.default_binding}
        aria-label={`${t("settings.shortcuts.reset")} ${name}`}
        onClick={() =>
          void run(
            () => resetBinding(props.id),
            (answer) =>
              answer.success
                ? t("settings.shortcuts.resetDone", { binding: bindingLabel(answer.binding?.current_binding ?? "") || t("settings.shortcuts.none") })
                : t("settings.refusal", { reason: answer.error ?? "" }),
          )
        }
      >
        {t("settings.shortcuts.reset")}
      </button>
    </Row>
  );
}

export function ShortcutsPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s, d } = props;
  // What a switch changed, in words: the shortcuts that moved (with the keys they have now, read
  // from the settings the switch stored) and those the new implementation cannot serve at all.
  const implementationOutcome = (outcome: { answer: ImplementationChangeResult | null; now: AppSettings }): string | undefined => {
    const { answer, now } = outcome;
    const name = (id: string) => now.bindings[id]?.name || s.bindings[id]?.name || id;
    const parts: string[] = [];
    const reset = answer?.reset_bindings ?? [];
    const unserved = answer?.unserved_bindings ?? [];
    if (reset.length > 0)
      parts.push(
        t("settings.shortcuts.implementation.reset", {
          names: reset.map((id) => `${name(id)} (${bindingLabel(now.bindings[id]?.current_binding ?? "") || t("settings.shortcuts.none")})`).join(", "),
        }),
      );
    if (unserved.length > 0) parts.push(t("settings.shortcuts.implementation.unserved", { names: unserved.map(name).join(", ") }));
    return parts.length > 0 ? parts.join(" ") : undefined;
  };
  const ids = Object.keys(s.bindings).sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
  const implementation = enumValue(s.keyboard_implementation, IMPLEMENTATIONS, enumValue(d?.keyboard_implementation, IMPLEMENTATIONS, "shell"));
  return (
    <>
      <Section title={t("settings.shortcuts.bindings")}>
        {ids.map((id) => (
          <BindingRow key={id} s={s} id={id} />
        ))}
      </Section>
      <p class="note" id="shortcuts-fn-note">
        {t("settings.linux.fn")}
      </p>
      <Section title={t("settings.shortcuts.behaviour")}>
        <SwitchRow
          id="push_to_talk"
          title={t("settings.shortcuts.ptt")}
          description={t("settings.shortcuts.ptt.desc")}
          checked={s.push_to_talk}
          onChange={(v) => changePttSetting(v)}
        />
        <SelectRow
          id="keyboard_implementation"
          title={t("settings.shortcuts.implementation")}
          description={t(`settings.shortcuts.implementation.${implementation}.desc`)}
          value={implementation}
          options={IMPLEMENTATIONS.map((i) => [i, t(`settings.shortcuts.implementation.${i}`)] as const)}
          onChange={async (v) => ({ answer: await changeKeyboardImplementationSetting(v), now: await getAppSettings() })}
          shown={(outcome) => implementationOutcome(outcome as { answer: ImplementationChangeResult | null; now: AppSettings })}
        />
      </Section>
    </>
  );
}
