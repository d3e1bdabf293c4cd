import { defineConfig } from "vite";

// Every page of the application's windows is an entry; the desktop shell serves dist/ from the
// table embedded in the executable, so paths are absolute from "/". Entries are relative to this
// folder (the build runs here).
export default defineConfig({
  base: "/",
  clearScreen: false,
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
});
