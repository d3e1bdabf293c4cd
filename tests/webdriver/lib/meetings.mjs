// What the meeting tests share: whether the running application is recording a meeting, as its
// runtime state file says.
import fs from "node:fs";
import path from "node:path";
import { dataDir } from "./harness.mjs";

export function recordingActive() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8")).meeting_active === true;
  } catch {
    return false;
  }
}
