// What every WebDriver test file shares: one WebKitWebDriver on a free port, the application as
// built started by it with --automation (so the session drives the application's own main window),
// the steps of a test named so that a failure says which one, screenshots as artifacts, and the
// application's data folder and log. run.sh gives each file its own display, session bus and HOME.
//
//   const app = await startApplication("main_window");   // driver up, session open on the main window
//   await app.step("the heading is shown", async () => { ... app.browser ... });
//   await app.openPage("Models");                          // the sidebar's button, then the page's h1
//   await app.screenshot("main_window");                   // build/test-artifacts/webdriver/main_window.png
//   await app.stop();                                      // closes the session; the application exits
//
// Every wait has a deadline; nothing here sleeps for a fixed time to let something happen.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { remote } from "webdriverio";

export const appBinary = process.env.ORVALO_BIN;
export const artifacts = process.env.ORVALO_WEBDRIVER_ARTIFACTS;
export const dataDir = path.join(process.env.XDG_DATA_HOME ?? "", "com.tesk.orvalo");

// A port nobody listens on now, on 127.0.0.1.
// A free port for a listener the application opens later (a sign-in callback): one below the
// kernel's range for ports chosen by bind(0), so no fake started meanwhile by this or another
// test can be given it before the application binds it.
export async function laterPort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port between 20000 and 32000");
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// How long one step of a page (a text appearing, a click becoming possible, a screenshot) may
// take on a machine several times busier than its processors. A step that is done ends its wait
// at once: this only decides how long a broken step takes to fail.
export const kStepDeadline = 60000;

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Calls `probe` until it returns a truthy value (returned) or `timeout` ms have passed (throws
// with `what`). `probe` may be async; an exception it throws counts as "not yet". The default
// deadline is for a busy machine (a CI run beside other builds, three web processes per file):
// a step that waits on the core and the page together took more than 20 s there; a condition that
// holds ends the wait as soon as it holds.
export async function eventually(probe, { timeout = 60000, interval = 100, what = "the condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= deadline) {
      throw new Error(`${what} did not happen within ${timeout} ms${last ? ` (last error: ${last.message})` : ""}`);
    }
    await sleep(interval);
  }
}

// `promise`, or a rejection naming `what` once `ms` have passed.
export async function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Clicks `selector` in `browser` once it can be clicked (up to 60 s).
export async function clickWhenReady(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: kStepDeadline });
  await element.click();
}

// Whether process `pid` runs: it exists and has not ended (one that has ended and waits to be
// reaped does not count).
export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const state = stat[stat.lastIndexOf(")") + 2];
    return state !== "Z" && state !== "X";
  } catch {
    return false;
  }
}

// Calls a command as the page of `browser`'s current window does: { ok: value } once it answers,
// { error: text } once it refuses.
export async function invokeCommand(browser, command, args = {}) {
  return await browser.executeAsync((c, a, done) => {
    window.__ORVALO__.invoke(c, a).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));
  }, command, args);
}

function readText(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// The last `lines` lines of `text`.
function tail(text, lines = 60) {
  return text.split("\n").slice(-lines).join("\n");
}

// Runs a program to its end within `timeout` ms; throws with its output when it fails.
export function run(program, args, { timeout = 20000, input } = {}) {
  const r = spawnSync(program, args, { encoding: "utf8", timeout, input });
  if (r.error) throw new Error(`${program} ${args.join(" ")}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")} exited with ${r.status}: ${r.stderr}${r.stdout}`);
  return r.stdout;
}

class Application {
  constructor(name, driver, driverLog) {
    this.name = name;
    this.driver = driver;
    this.driverLog = driverLog;
    this.browser = null;
  }

  // The application's log file (the driver's log holds its standard output and the pages' console).
  log() {
    return readText(path.join(dataDir, "logs", "orvalo.log"));
  }
  output() {
    return readText(this.driverLog);
  }

  // Runs one step of a test; a failure names the step and shows the end of the application's log.
  async step(what, body) {
    try {
      return await body();
    } catch (e) {
      const shot = await this.screenshot(`${this.name}.failed`).catch(() => null);
      throw new Error(`step "${what}" failed: ${e?.stack ?? e}` +
        (shot ? `\nscreenshot: ${shot}` : "") +
        `\n--- application log (end) ---\n${tail(this.log())}\n--- driver and console (end) ---\n${tail(this.output())}`);
    }
  }

  // Saves what the session's current window shows as `<name>.png` among the artifacts.
  async screenshot(name) {
    const file = path.join(artifacts, `${name}.png`);
    // What the page shows now, not a frame from before its last change: two frames drawn first.
    await within(5000, "two frames of the page", this.browser.executeAsync((done) => {
      requestAnimationFrame(() => requestAnimationFrame(() => done()));
    })).catch(() => {});
    await within(kStepDeadline, "the screenshot", this.browser.saveScreenshot(file));
    return file;
  }

  // The text a person sees in the current window.
  async visibleText() {
    return await this.browser.$("body").getText();
  }

  // The text of the current window as it is laid out (the page's innerText). WebKitWebDriver's
  // element text leaves out the text of some shown elements (the overlay's pre-wrapped message
  // line reads "" while it is displayed and drawn), so a test reading such a line reads this.
  async renderedText() {
    return await this.browser.execute(() => document.body.innerText);
  }

  // Waits until the current window shows `text` (a string or a RegExp); returns the page's text
  // (its laid-out text with `rendered`).
  async waitForText(text, { timeout = kStepDeadline, rendered = false } = {}) {
    const matches = (t) => (typeof text === "string" ? t.includes(text) : text.test(t));
    let seen = "";
    try {
      return await eventually(async () => {
        seen = rendered ? await this.renderedText() : await this.visibleText();
        return matches(seen) ? seen : null;
      }, { timeout, what: `the text ${text}` });
    } catch (e) {
      e.message += `\n--- the page showed ---\n${seen}`;
      throw e;
    }
  }

  // The element a screen reader names `name`: its own aria-label, the element its aria-labelledby
  // points at, or its <label>. Unlike webdriverio's "aria/…", never the text that labels it.
  labelled(name) {
    const quoted = name.includes("'") ? `"${name}"` : `'${name}'`;
    return this.browser.$([
      `//*[@aria-label=${quoted}]`,
      `//*[@aria-labelledby and @aria-labelledby=//*[normalize-space(.)=${quoted}]/@id]`,
      `//*[@id and @id=//label[normalize-space(.)=${quoted}]/@for]`,
    ].join(" | "));
  }

  // The page's main heading (h1), once one is shown.
  async heading({ timeout = kStepDeadline } = {}) {
    const h1 = await this.browser.$("h1");
    await h1.waitForDisplayed({ timeout });
    return await h1.getText();
  }

  // Waits until the page's main heading reads `text`.
  async waitForHeading(text, { timeout = kStepDeadline } = {}) {
    let seen = "";
    await eventually(async () => {
      seen = await this.browser.$("h1").getText();
      return seen === text;
    }, { timeout, what: `the heading "${text}"` }).catch((e) => {
      e.message += ` (the heading read "${seen}")`;
      throw e;
    });
  }

  // The sidebar's page buttons, by name, as the main window lists them.
  async sidebarPages() {
    const buttons = await this.browser.$("aria/Pages").$$("button");
    const names = [];
    for (const button of buttons) names.push(await button.getText());
    return names;
  }

  // Opens a page of the main window as a person does: its button in the sidebar, by name; then
  // waits for the page's heading (the page's name unless told otherwise).
  async openPage(name, { heading = name, timeout = kStepDeadline } = {}) {
    const button = await this.browser.$("aria/Pages").$(`button=${name}`);
    await button.waitForClickable({ timeout });
    await button.click();
    await this.waitForHeading(heading, { timeout });
  }

  // Switches the session to the application window whose page is titled `title`; returns its handle.
  async switchToWindowTitled(title, { timeout = kStepDeadline } = {}) {
    return await eventually(async () => {
      for (const handle of await this.browser.getWindowHandles()) {
        await this.browser.switchToWindow(handle);
        if ((await this.browser.getTitle()) === title) return handle;
      }
      return null;
    }, { timeout, what: `a window titled "${title}"` });
  }

  // Closes the session (the application then exits) and ends the driver.
  async stop() {
    if (this.browser) {
      await within(20000, "closing the session", this.browser.deleteSession()).catch((e) => {
        console.error(`closing the session: ${e.message}`);
      });
      this.browser = null;
    }
    await stopProcess(this.driver);
  }
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await within(10000, "the process's exit", gone).catch(() => child.kill("SIGKILL"));
}

// Starts WebKitWebDriver on a free port and opens a session whose browser is the application
// (`args` after --automation; `env` added to the application's environment). `name` names the
// artifacts of this test file.
export async function startApplication(name, { args = [], env = {} } = {}) {
  if (!appBinary || !artifacts) throw new Error("ORVALO_BIN and ORVALO_WEBDRIVER_ARTIFACTS must be set (run.sh)");
  fs.mkdirSync(artifacts, { recursive: true });
  const port = await freePort();
  const driverLog = path.join(artifacts, `${name}.driver.log`);
  const out = fs.openSync(driverLog, "w");
  // The driver starts the application with its own environment: the switch that lets the
  // application accept --automation goes there.
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    // The sign-in callback listens on a free port of its own unless the test names one: files run
    // side by side would otherwise wait for each other's 21517.
    env: { ORVALO_OAUTH_CALLBACK_PORT: "0", ...process.env, ...env, ORVALO_AUTOMATION: "1", ORVALO_WEBVIEW_CONSOLE: "1" },
    stdio: ["ignore", out, out],
  });
  fs.closeSync(out);
  const app = new Application(name, driver, driverLog);
  try {
    await eventually(async () => {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      return answer.ok;
    }, { timeout: 10000, what: "WebKitWebDriver answering /status" });
    app.browser = await within(60000, "opening the session (the application's start)", remote({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "warn",
      connectionRetryTimeout: 120000,
      connectionRetryCount: 0,
      capabilities: {
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: appBinary, args: ["--automation", ...args] },
      },
    }));
    // A script the page runs for a step (an invoke and its answer) gets the same deadline as the
    // step's other waits, rather than the driver's 30 s.
    await app.browser.setTimeout({ script: kStepDeadline });
  } catch (e) {
    e.message = `starting the application failed: ${e.message}\n--- driver and application output ---\n${tail(app.output())}`;
    await stopProcess(driver);
    throw e;
  }
  return app;
}
