// The main window: a sidebar of pages and the page shown.
import { useEffect } from "preact/hooks";
import { t } from "../i18n";
import { PAGES, go, route, type Page } from "./router";
import { Home } from "../pages/Home";
import { PageLoader } from "./page_loader";
import { appVersion } from "./identity";
import { Notices } from "./Notices";

// Every page but Home comes in a module of its own, fetched when first opened (and, once the first
// page is drawn, ahead of time: see main.tsx).
type LoadedPage = Exclude<Page, "home">;
export const pages = new PageLoader<LoadedPage>({
  history: () => import("../pages/history/HistoryPage").then((m) => m.HistoryPage),
  meetings: () => import("../pages/meetings/MeetingsPage").then((m) => m.MeetingsPage),
  "read-aloud": () => import("../pages/read-aloud/ReadAloudPage").then((m) => m.ReadAloudPage),
  agents: () => import("../pages/agents/AgentsPage").then((m) => m.AgentsPage),
  models: () => import("../pages/models/ModelsPage").then((m) => m.ModelsPage),
  settings: () => import("../pages/settings/SettingsPage").then((m) => m.SettingsPage),
  support: () => import("../pages/support/SupportPage").then((m) => m.SupportPage),
  "first-run": () => import("../pages/first-run/FirstRun").then((m) => m.FirstRun),
});

function PageView(props: { page: Page }) {
  if (props.page === "home") return <Home />;
  const entry = PAGES.find((p) => p.page === props.page);
  const title = t(entry?.label ?? "firstRun.title");
  const state = pages.state(props.page);
  if (state.phase === "ready") {
    const View = state.view;
    return <View />;
  }
  return (
    <section class="page page-loading" aria-label={title} aria-busy={state.phase === "loading" ? "true" : undefined}>
      {state.phase === "loading" ? (
        <p class="note" role="status">
          {t("page.loading", { page: title })}
        </p>
      ) : (
        <div class="notice" role="alert">
          <div class="notice-text">{t("page.loadFailed", { page: title })}</div>
          <button type="button" class="row-button" onClick={() => void pages.load(props.page as LoadedPage)}>
            {t("page.tryAgain")}
          </button>
        </div>
      )}
    </section>
  );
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
