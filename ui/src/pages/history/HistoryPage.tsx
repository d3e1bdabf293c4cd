// The History page and its sub-pages: the dictations, imports and exports, and history sync.
import { signal } from "@preact/signals";
import { t } from "../../i18n";
import { HistoryList } from "./HistoryList";
import { TransferPage } from "./Transfer";
import { SyncPage } from "../sync/SyncPage";

type Tab = "list" | "transfer" | "sync";
const TABS: { tab: Tab; label: string }[] = [
  { tab: "list", label: "history.tab.list" },
  { tab: "transfer", label: "history.tab.transfer" },
  { tab: "sync", label: "history.tab.sync" },
];
export const historyTab = signal<Tab>("list");

export function HistoryPage() {
  const tab = historyTab.value;
  return (
    <section class="page" aria-labelledby="history-title">
      <h1 id="history-title">{t("history.title")}</h1>
      <div class="tabs" role="tablist" aria-label={t("history.tabs")}>
        {TABS.map((x) => (
          <button
            key={x.tab}
            type="button"
            role="tab"
            id={`history-tab-${x.tab}`}
            aria-selected={tab === x.tab}
            class={tab === x.tab ? "tab current" : "tab"}
            onClick={() => (historyTab.value = x.tab)}
          >
            {t(x.label)}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-labelledby={`history-tab-${tab}`}>
        {tab === "list" ? <HistoryList /> : tab === "transfer" ? <TransferPage /> : <SyncPage />}
      </div>
    </section>
  );
}
