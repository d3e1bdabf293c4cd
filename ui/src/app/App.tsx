// The main window: a sidebar of pages and the page shown.
import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import { PAGES, go, route, type Page } from "./router";
import { Home } from "../pages/Home";
import { ModelsPage } from "../pages/models/ModelsPage";
import { HistoryPage } from "../pages/history/HistoryPage";
import { NotBuilt } from "../pages/NotBuilt";
import { MeetingsPage } from "../pages/meetings/MeetingsPage";
import { FirstRun } from "../pages/first-run/FirstRun";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { ReadAloudPage } from "../pages/read-aloud/ReadAloudPage";
import { AgentsPage } from "../pages/agents/AgentsPage";
import { SupportPage } from "../pages/support/SupportPage";
import { appVersion } from "./identity";
import { Notices } from "./Notices";

function PageView(props: { page: Page }) {
  switch (props.page) {
    case "home":
      return <Home />;
    case "history":
      return <HistoryPage />;
    case "models":
      return <ModelsPage />;
    case "meetings":
      return <MeetingsPage />;
    case "first-run":
      return <FirstRun />;
    case "settings":
      return <SettingsPage />;
    case "read-aloud":
      return <ReadAloudPage />;
    case "agents":
      return <AgentsPage />;
    case "support":
      return <SupportPage />;
    default: {
      const entry = PAGES.find((p) => p.page === props.page);
      return <NotBuilt title={t(entry?.label ?? "nav.home")} />;
    }
  }
}

export function App() {
  const page = route.value;
  useEffect(() => {
    document.title = t("app.name");
  }, []);
  return (
    <div class="window">
      <nav class="sidebar" aria-label={t("nav.label")}>
        <div class="sidebar-title" id="app-name">
          {t("app.name")}
        </div>
        <ul>
          {PAGES.map((p) => (
            <li key={p.page}>
              <button
                type="button"
                class={page === p.page ? "nav-item current" : "nav-item"}
                aria-current={page === p.page ? "page" : undefined}
                onClick={() => go(p.page)}
              >
                {t(p.label)}
              </button>
            </li>
          ))}
        </ul>
        <div class="sidebar-footer" id="app-version">
          {appVersion.value ? t("app.version", { version: appVersion.value }) : ""}
        </div>
      </nav>
      <main class="content" id="content">
        <Notices />
        <PageView page={page} />
      </main>
    </div>
  );
}
