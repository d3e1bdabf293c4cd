// What the history tests share: the speech model put in place before a start (so the window opens
// on its pages, not the first run), rows restored into the real history database through the
// core's command, a count of the commands the page sends, and (from dialogs.mjs) the desktop's save dialog.
import fs from "node:fs";
import path from "node:path";
import { dataDir, eventually, run } from "./harness.mjs";

export { installScriptedModel } from "./dictation.mjs";

// The history database, in the account's folder under the data folder.
export function historyDatabase() {
  const found = fs.readdirSync(dataDir, { recursive: true }).find((f) => path.basename(String(f)) === "history.db");
  return found ? path.join(dataDir, String(found)) : null;
}

// The rows a query gives, as objects; the application may be writing meanwhile, so the query
// waits for its lock rather than fail.
export function sql(query) {
  const db = historyDatabase();
  if (!db) return [];
  const out = run("sqlite3", ["-cmd", ".timeout 5000", "-json", db, query]);
  return out.trim() === "" ? [] : JSON.parse(out);
}

// Calls a command of the core from the page, as the page's own code does; its answer or a throw.
export async function invokeFromPage(browser, command, args = {}) {
  const answer = await browser.executeAsync((command, args, done) => {
    window.__ORVALO__.invoke(command, args).then((value) => done({ ok: true, value }), (e) => done({ ok: false, value: e }));
  }, command, args);
  if (!answer.ok) throw new Error(`${command} refused: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

// From now on the page's commands are counted by name (the bridge posts every call through the
// view's message handler); `commandCounts` reads the counts.
export async function countCommands(browser) {
  await browser.execute(() => {
    const handler = window.webkit.messageHandlers.orvalo;
    if (window.__orvaloCounted) {
      window.__orvaloCounts = {};
      return;
    }
    const post = handler.postMessage.bind(handler);
    window.__orvaloCounts = {};
    window.__orvaloCounted = true;
    handler.postMessage = (message) => {
      window.__orvaloCounts[message.cmd] = (window.__orvaloCounts[message.cmd] ?? 0) + 1;
      return post(message);
    };
  });
}

// Commands the main window sends on a timer of its own, whatever the person does: the Meetings
// heads-up asks for the upcoming meetings once a minute.
const kTimedCommands = ["get_upcoming_meetings"];

// The commands the page sent since countCommands, without those it sends on a timer.
export async function commandCounts(browser) {
  const counts = await browser.execute(() => ({ ...window.__orvaloCounts }));
  for (const command of kTimedCommands) delete counts[command];
  return counts;
}

export { activeWindow, saveInSaveDialog } from "./dialogs.mjs";
