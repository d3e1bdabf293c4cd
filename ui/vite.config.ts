import { defineConfig } from "vitest/config";

// Every page of the application's windows is an entry; the desktop shell serves dist/ from the
// table embedded in the executable, so paths are absolute from "/". Entries are relative to this
// folder (the build runs here). JSX is Preact's (automatic runtime, no React compatibility layer).
const pages: Record<string, string> = {
  main: "index.html",
  recording_overlay: "src/overlay/index.html",
  correction_card: "src/overlay/correction-card.html",
  meeting_notch: "src/overlay/meeting-notch.html",
  meeting_prompt: "src/overlay/meeting-prompt.html",
};

// ORVALO_UI_PAGE names one page to build on its own (build_pages.mjs builds each in turn, the
// main page first): a page built alone carries only the code and the sentences it uses, where
// pages built together would share chunks, and a panel would load the main window's command
// bindings and sentences with them. Without it every page is built at once.
const only = process.env.ORVALO_UI_PAGE;
if (only !== undefined && !(only in pages)) throw new Error(`ORVALO_UI_PAGE names no page: ${only}`);
const first = only === undefined || only === "main";

export default defineConfig({
  base: "/",
  clearScreen: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    // The main page's build starts the folder afresh; the others add their page to it.
    emptyOutDir: first,
    copyPublicDir: first,
    // What ships is the page blob embedded in the core: no source maps in it.
    sourcemap: false,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: only === undefined ? pages : { [only]: pages[only] },
    },
  },
  // Logic without a page (formatters, state from events, translations) runs in plain Node, with
  // the main window's complete sentence table in place as its page has it.
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    setupFiles: ["src/i18n/all.ts"],
  },
});
