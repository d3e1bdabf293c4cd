// The History page and its sub-pages: the dictations, imports and exports, and history sync.
import { signal } from "@preact/signals";
import { t } from "../../i18n";
import { Tabs } from "../../components/Tabs";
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
      <Tabs prefix="history" label="history.tabs" tabs={TABS} current={tab} choose={(x) => (historyTab.value = x)} />
      <div role="tabpanel" aria-labelledby={`history-tab-${tab}`}>
        {tab === "list" ? <HistoryList /> : tab === "transfer" ? <TransferPage /> : <SyncPage />}
      </div>
    </section>
  );
}
