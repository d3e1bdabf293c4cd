// The Read aloud page: its tabs, each a component of its own.
import { signal } from "@preact/signals";
import { t } from "../../i18n";
import { Narration } from "./Narration";
import { VoiceLab } from "./VoiceLab";

type Tab = "narration" | "lab";
const TABS: { tab: Tab; label: string }[] = [
  { tab: "narration", label: "readAloud.tab.narration" },
  { tab: "lab", label: "readAloud.tab.lab" },
];
export const readAloudTab = signal<Tab>("narration");

export function ReadAloudPage() {
  const tab = readAloudTab.value;
  return (
    <section class="page" aria-labelledby="read-aloud-title">
      <h1 id="read-aloud-title">{t("readAloud.title")}</h1>
      <div class="tabs" role="tablist" aria-label={t("readAloud.tabs")}>
        {TABS.map((x) => (
          <button
            key={x.tab}
            type="button"
            role="tab"
            id={`read-aloud-tab-${x.tab}`}
            aria-selected={tab === x.tab}
            class={tab === x.tab ? "tab current" : "tab"}
            onClick={() => (readAloudTab.value = x.tab)}
          >
            {t(x.label)}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-labelledby={`read-aloud-tab-${tab}`}>
        {tab === "narration" ? <Narration /> : <VoiceLab />}
      </div>
    </section>
  );
}
