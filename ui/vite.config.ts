import { defineConfig } from "vitest/config";

// Every page of the application's windows is an entry; the desktop shell serves dist/ from the
// table embedded in the executable, so paths are absolute from "/". Entries are relative to this
// folder (the build runs here). JSX is Preact's (automatic runtime, no React compatibility layer).
export default defineConfig({
  base: "/",
  clearScreen: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: "index.html",
        recording_overlay: "src/overlay/index.html",
        correction_card: "src/overlay/correction-card.html",
        meeting_notch: "src/overlay/meeting-notch.html",
        meeting_prompt: "src/overlay/meeting-prompt.html",
      },
    },
  },
  // Logic without a page (formatters, state from events, translations) runs in plain Node.
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
