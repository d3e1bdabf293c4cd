// What the settings tests share: the stored settings as the application wrote them (the
// computer-wide store and the active account's), the store written before a start, and the page's controls used as a person uses
// them: a switch clicked, a choice made in a list, a field filled and saved, an item added to a list.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { dataDir, eventually } from "./harness.mjs";

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

// Every settings store file under the data folder: the computer-wide one first, then the accounts'.
export function storeFiles() {
  const files = [];
  const top = path.join(dataDir, "settings_store.json");
  if (fs.existsSync(top)) files.push(top);
  const accounts = path.join(dataDir, "accounts");
  if (fs.existsSync(accounts)) {
    for (const slot of fs.readdirSync(accounts)) {
      const file = path.join(accounts, slot, "settings_store.json");
      if (fs.existsSync(file)) files.push(file);
    }
  }
  return files;
}

// The settings record as stored: each file's "settings", the accounts' over the computer-wide
// one, with the file each key was found in.
export function stored() {
  const merged = {};
  const where = {};
  for (const file of storeFiles()) {
    const s = readJson(file)?.settings;
    if (!s || typeof s !== "object") continue;
    for (const [k, v] of Object.entries(s)) {
      merged[k] = v;
      where[k] = path.relative(dataDir, file);
    }
  }
  return { settings: merged, where };
}

// The stores' own top-level keys (the switches kept beside the settings record), the accounts'
// over the computer-wide one.
export function storedOutside() {
  const merged = {};
  for (const file of storeFiles()) {
    for (const [k, v] of Object.entries(readJson(file) ?? {})) if (k !== "settings") merged[k] = v;
  }
  return merged;
}

// Writes the computer-wide store with `settings` as its settings record, as a test sets the
// application up before it starts.
export function presetSettings(settings) {
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, "settings_store.json"), JSON.stringify({ settings }, null, 2));
}

// Every byte the stores hold, for checks that something is never written in clear.
export function storeText() {
  return storeFiles()
    .map((f) => fs.readFileSync(f, "utf8"))
    .join("\n");
}

// Waits until the stored value of `key` passes `check` (a value to compare deeply, or a function).
export async function expectStored(key, check, { timeout = 15000 } = {}) {
  let last;
  try {
    return await eventually(
      () => {
        last = stored().settings[key];
        if (typeof check === "function") return check(last) ? { value: last } : null;
        try {
          assert.deepEqual(last, check);
          return { value: last };
        } catch {
          return null;
        }
      },
      { timeout, what: `the stored ${key}` },
    );
  } catch (e) {
    e.message += `\n--- stored ${key}: ${JSON.stringify(last)} (wanted ${typeof check === "function" ? check.toString() : JSON.stringify(check)})`;
    throw e;
  }
}

export class SettingsUi {
  constructor(app) {
    this.app = app;
    this.browser = app.browser;
  }

  $(selector) {
    return this.browser.$(selector);
  }

  $$(selector) {
    return this.browser.$$(selector);
  }

  // Opens Settings from the sidebar and the sub-page `page` (its tab's id).
  async open(page) {
    const nav = await this.browser.$("button=Settings");
    await nav.waitForClickable({ timeout: 20000 });
    await nav.click();
    const tab = await this.$(`#settings-tab-${page}`);
    await tab.waitForClickable({ timeout: 20000 });
    await tab.click();
    await (await this.$(`#settings-${page}`)).waitForDisplayed({ timeout: 20000 });
    // The settings have loaded once a row shows.
    await (await this.$(`#settings-${page} .row`)).waitForDisplayed({ timeout: 20000 });
  }

  async control(id) {
    const el = await this.$(`#${id}`);
    await el.waitForExist({ timeout: 20000 });
    await el.scrollIntoView({ block: "center" });
    return el;
  }

  // Clicks the switch `id` and waits for it to show the other state, ready again; returns the new state.
  async toggle(id) {
    const el = await this.control(id);
    await el.waitForEnabled({ timeout: 20000 });
    const before = await el.isSelected();
    await el.click();
    await eventually(async () => (await el.isSelected()) === !before && (await el.isEnabled()), { what: `the switch ${id} turning ${!before}` });
    return !before;
  }

  // Sets the switch `id` to `on` (clicks it only when it shows the other state).
  async setSwitch(id, on) {
    const el = await this.control(id);
    await el.waitForEnabled({ timeout: 20000 });
    if ((await el.isSelected()) !== on) await this.toggle(id);
  }

  async choose(id, value) {
    const el = await this.control(id);
    await el.waitForEnabled({ timeout: 20000 });
    await el.selectByAttribute("value", value);
    await eventually(async () => (await el.getValue()) === value && (await el.isEnabled()), { what: `the choice ${value} in ${id}` });
  }

  // Types `text` into the field `id` and presses its Save button.
  async fill(id, text) {
    const el = await this.control(id);
    await el.clearValue();
    if (text !== "") await el.setValue(text);
    const save = await this.$(`#${id}-save`);
    await save.waitForEnabled({ timeout: 20000 });
    await save.click();
  }

  // Fills the add form of the list `list` (field key -> text, or a choice for a list field) and adds it.
  async addItem(list, fields) {
    for (const [key, value] of Object.entries(fields)) {
      const el = await this.control(`${list}-${key}`);
      if ((await el.getTagName()) === "select") await el.selectByAttribute("value", value);
      else {
        await el.clearValue();
        if (value !== "") await el.setValue(value);
      }
    }
    const add = await this.$(`#${list}-add`);
    await add.waitForEnabled({ timeout: 20000 });
    await add.click();
  }

  // The message shown beside the control `id` ("" when none).
  async message(id) {
    const el = await this.$(`#${id}-row .row-message`);
    if (!(await el.isExisting())) return "";
    return (await el.getText()).trim();
  }

  async waitForMessage(id, text, { timeout = 15000 } = {}) {
    let seen = "";
    try {
      return await eventually(async () => {
        seen = await this.message(id);
        return (typeof text === "string" ? seen.includes(text) : text.test(seen)) ? seen : null;
      }, { timeout, what: `the message beside ${id}` });
    } catch (e) {
      e.message += `\n--- the message was: ${JSON.stringify(seen)}`;
      throw e;
    }
  }
}
