// What the meeting tests share: whether the running application is recording a meeting, as its
// runtime state file says, and the end of a stop as the page shows it.
import fs from "node:fs";
import path from "node:path";
import { dataDir, eventually, within } from "./harness.mjs";

export function recordingActive() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).meeting_active === true;
  } catch {
    return false;
  }
}

// How many meetings the main page has announced as ended so far.
export function completionsSeen(app) {
  return (app.output().match(/\[ui\] meeting-recording-completed:/g) ?? []).length;
}

// Waits for a stop's end as a person sees it: no meeting records, and the page has shown the
// meeting's completion notice above itself. The first such notice moves everything below it
// down, so a click aimed before it is drawn lands where the target was (a row's open button
// missed that way left the library shown). `before` is completionsSeen() from before the stop.
export async function meetingStopped(app, before, { timeout = 60000, what = "the recording's stop" } = {}) {
  await eventually(() => !recordingActive(), { timeout, what });
  await eventually(() => completionsSeen(app) > before, { timeout, what: `${what}: the completion notice` });
  await within(5000, "two frames of the page", app.browser.executeAsync((done) => {
    requestAnimationFrame(() => requestAnimationFrame(() => done()));
  }));
}
