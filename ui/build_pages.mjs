// Builds each page of the application's windows on its own into dist/ (see vite.config.ts), the
// main page first since its build starts the folder afresh. Stops at the first page that fails.
import { build, loadConfigFromFile } from "vite";

delete process.env.ORVALO_UI_PAGE;
const loaded = await loadConfigFromFile({ command: "build", mode: "production" }, "vite.config.ts", undefined, "silent");
const pages = Object.keys(loaded?.config?.build?.rollupOptions?.input ?? {});
if (pages[0] !== "main") throw new Error(`the pages to build start with ${pages[0]}, not main`);
for (const page of pages) {
  process.env.ORVALO_UI_PAGE = page;
  await build({ configFile: "vite.config.ts", logLevel: "warn" });
}
