// Settings: a row of sub-pages, grouped as a person looks for a setting, and the page open.
import "./settings.css";
import { useEffect } from "preact/hooks";
import { t } from "../../i18n";
import { loadErrors, settings } from "../../state/store";
import { AccountsPage } from "./Accounts";
import { AgentsPage } from "./Agents";
import { DictationPage } from "./Dictation";
import { GeneralPage } from "./General";
import { McpPage } from "./Mcp";
import { PolishPage } from "./Polish";
import { PrivacyPage } from "./Privacy";
import { ShortcutsPage } from "./Shortcuts";
import { VocabularyPage } from "./Vocabulary";
import { SETTINGS_PAGES, defaults, loadDefaults, settingsPage, type SettingsPageId } from "./shared";

const BODIES: Record<SettingsPageId, typeof GeneralPage> = {
  general: GeneralPage,
  shortcuts: ShortcutsPage,
  dictation: DictationPage,
  polish: PolishPage,
  vocabulary: VocabularyPage,
  agents: AgentsPage,
  mcp: McpPage,
  accounts: AccountsPage,
  privacy: PrivacyPage,
};

export function SettingsPage() {
  useEffect(() => loadDefaults(), []);
  const open = settingsPage.value;
  const s = settings.value;
  const Body = BODIES[open];
  const entry = SETTINGS_PAGES.find((p) => p.id === open)!;
  return (
    <section class="page settings" aria-labelledby="settings-title">
      <h1 id="settings-title">{t("settings.title")}</h1>
      <nav class="subnav" aria-label={t("settings.pages")}>
        {SETTINGS_PAGES.map((p) => (
          <button
            key={p.id}
            type="button"
            id={`settings-tab-${p.id}`}
            class={p.id === open ? "subnav-item current" : "subnav-item"}
            aria-current={p.id === open ? "page" : undefined}
            onClick={() => (settingsPage.value = p.id)}
          >
            {t(p.label)}
          </button>
        ))}
      </nav>
      <div class="settings-body" id={`settings-${open}`} aria-label={t(entry.label)} role="region">
        {s === null ? (
          <p class={loadErrors.value.settings ? "row-message error" : "note"} role="status">
            {loadErrors.value.settings ?? t("settings.loading")}
          </p>
        ) : (
          <Body s={s} d={defaults.value} />
        )}
      </div>
    </section>
  );
}
