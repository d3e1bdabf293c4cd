// The desktop's own dialogs, answered as a person does: the file chooser (Ctrl+L, the path,
// Enter) and the save dialog (the full path typed into its name field, Enter).
//
// Keys sent before a dialog's field is ready are lost, and on a loaded machine a dialog can take
// many seconds to draw its folder: each answer is typed again while the dialog is still open,
// and a typed answer is given time to take effect before it is typed again (typing over a dialog
// that is already saving would change what it saves). The overall deadlines are for a machine
// several times busier than its processors; a dialog that answers ends the wait at once.
import fs from "node:fs";
import { eventually, run } from "./harness.mjs";

const ANSWER_DEADLINE_MS = 120000;
const DIALOG_OPEN_DEADLINE_MS = 60000;
const TAKE_EFFECT_MS = 10000;
const REOPEN_AFTER_MS = 15000;

// The visible windows titled exactly `title`.
export function windowsTitled(title) {
  try {
    return run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { timeout: 5000 }).trim().split("\n").filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when none is found
  }
}

export function activeWindow() {
  try {
    return run("xdotool", ["getactivewindow"], { timeout: 5000 }).trim();
  } catch {
    return "";
  }
}

function typeAnswer(keysBefore, file) {
  run("xdotool", ["key", "--clearmodifiers", ...keysBefore], { timeout: 10000 });
  run("xdotool", ["type", "--delay", "10", file], { timeout: 30000 });
  run("xdotool", ["key", "Return"], { timeout: 10000 });
}

// Types `file` into the file chooser titled `title` until the chooser has closed. With `reopen`
// (what opened the chooser, such as a click), it is done again when no chooser has shown for a
// while: a click that reached a button the page was just drawing anew opens nothing.
export async function chooseInFileChooser(title, file, { reopen } = {}) {
  let asked = Date.now();
  await eventually(async () => {
    if (windowsTitled(title).length > 0) return true;
    if (reopen && Date.now() - asked > REOPEN_AFTER_MS) {
      asked = Date.now();
      await reopen();
    }
    return false;
  }, { timeout: DIALOG_OPEN_DEADLINE_MS, what: `the window "${title}"` });
  await eventually(async () => {
    const [chooser] = windowsTitled(title);
    if (!chooser) return true;
    run("xdotool", ["windowactivate", "--sync", chooser], { timeout: 10000 });
    typeAnswer(["ctrl+l", "ctrl+a"], file);
    return await eventually(() => windowsTitled(title).length === 0, { timeout: TAKE_EFFECT_MS, what: "the chooser closing" })
      .catch(() => false);
  }, { timeout: ANSWER_DEADLINE_MS, what: `choosing ${file} in "${title}"` });
}

async function saveDialogOpened(mainWindow) {
  await eventually(() => {
    const w = activeWindow();
    return w !== "" && w !== mainWindow;
  }, { timeout: DIALOG_OPEN_DEADLINE_MS, what: "the save dialog" });
}

// The save dialog over `mainWindow` answered with `file`, until `file` exists.
export async function saveInSaveDialog(mainWindow, file) {
  await saveDialogOpened(mainWindow);
  await eventually(async () => {
    if (fs.existsSync(file)) return true;
    const w = activeWindow();
    if (w !== "" && w !== mainWindow) typeAnswer(["ctrl+a"], file);
    return await eventually(() => fs.existsSync(file), { timeout: TAKE_EFFECT_MS, what: "the saved file" }).catch(() => false);
  }, { timeout: ANSWER_DEADLINE_MS, what: `saving ${file}` });
}

// The save dialog over `mainWindow` answered with `file`, until the dialog has gone (the file
// itself may be written only later).
export async function answerSaveDialog(mainWindow, file) {
  await saveDialogOpened(mainWindow);
  await eventually(async () => {
    const w = activeWindow();
    if (w === mainWindow) return true;
    if (w !== "") typeAnswer(["ctrl+a"], file);
    return await eventually(() => activeWindow() === mainWindow, { timeout: TAKE_EFFECT_MS, what: "the dialog closed" }).catch(() => false);
  }, { timeout: ANSWER_DEADLINE_MS, what: `answering the save dialog with ${file}` });
}
