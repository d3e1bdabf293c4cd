// The Support page through the built application: the application's state and each desktop check
// in words, checked against what this test's desktop really offers (its X display, the
// accessibility bus, the private PulseAudio's devices); the logs sent to a fake support service on
// 127.0.0.1 (its reference shown, then a service that answers 500 and one that closes the
// connection, each failure in words); and the logs saved through the save dialog.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { run, startApplication } from "./lib/harness.mjs";
import { activeWindow, installScriptedModel, invokeFromPage, saveInSaveDialog } from "./lib/history.mjs";
import { startPulse } from "./lib/pulse.mjs";

let app;
let pulse;
let service;
// How the fake support service answers the next upload: "ok", "500" or "close".
let mode = "ok";
const uploads = [];
const kReference = "SUP-7Q2X";

function startFakeSupport() {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      uploads.push({ method: req.method, url: req.url, type: req.headers["content-type"] ?? "", auth: req.headers.authorization, body });
      if (mode === "close") {
        req.socket.destroy();
        return;
      }
      if (mode === "500") {
        res.writeHead(500, { "content-type": "text/plain" });
        res.end("the service is down");
        return;
      }
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ ref: kReference }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Whether a D-Bus call answers (exit status 0).
function answers(args) {
  return spawnSync("gdbus", args, { encoding: "utf8", timeout: 10000 }).status === 0;
}

// The accessibility bus and its registry, asked directly: the bus's address from the session
// bus, then the registry's desktop on it.
function accessibilityBusAnswers() {
  const r = spawnSync("gdbus", ["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
    { encoding: "utf8", timeout: 10000 });
  const address = /'([^']+)'/.exec(r.stdout ?? "")?.[1];
  if (r.status !== 0 || !address) return false;
  return answers(["call", "--address", address, "--dest", "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/accessible/root",
    "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "ChildCount"]);
}

// Brings a row into the middle of the window, so the screenshot shows it and its message.
async function showRow(id) {
  await app.browser.execute((id) => document.getElementById(`${id}-row`)?.scrollIntoView({ block: "center" }), id);
}

async function rowText(id) {
  return await app.browser.execute((id) => document.getElementById(`${id}-row`)?.innerText ?? "", id);
}

before(async () => {
  pulse = await startPulse();
  service = await startFakeSupport();
  installScriptedModel();
  app = await startApplication("support_page", { env: { ORVALO_SUPPORT_URL: `http://127.0.0.1:${service.address().port}` } });
});
after(async () => {
  await app?.stop();
  await pulse?.stop();
  await new Promise((resolve) => (service ? service.close(resolve) : resolve()));
});

test("the application's state and this desktop's checks are shown in words", async () => {
  await app.step("open Support", async () => {
    await app.waitForText("Home");
    await app.openPage("Support");
    await app.waitForText("This version of Orvalo is supported and working.");
    await app.waitForText("Orvalo is ready.");
  });
  await app.step("the X display is the one this desktop runs, and it opens", async () => {
    const display = process.env.DISPLAY;
    assert.ok(display, "run.sh sets DISPLAY");
    const text = await app.waitForText(`The display “${display}” opens`);
    assert.ok(!text.includes("DISPLAY is not set"));
    assert.match(await rowText("check-display"), /Working/);
  });
  await app.step("the accessibility bus is reported as the desktop has it", async () => {
    await app.waitForText("Accessibility bus");
    const row = await rowText("check-accessibility-bus");
    if (accessibilityBusAnswers()) {
      assert.match(row, /The accessibility bus answers/);
      assert.match(row, /Working/);
    } else {
      assert.match(row, /does not answer/);
      assert.match(row, /Needs attention/);
      assert.match(row, /toolkit-accessibility true/, "the step that fixes it");
    }
  });
  await app.step("the keyboard hook opens on this X server, which has XInput", async () => {
    assert.match(run("xdpyinfo", ["-queryExtensions"]), /XInputExtension/);
    assert.match(await rowText("check-key-listener"), /can listen to the keyboard/);
  });
  await app.step("the keyring row says what the core reports", async () => {
    const storage = await invokeFromPage(app.browser, "get_secret_storage_status");
    const sentences = {
      protected: "sealed with your login keyring",
      unprotected: "There is no keyring",
      locked: "The keyring is locked",
      lost: "The keyring's key for Orvalo is gone",
    };
    assert.ok(storage in sentences, `a known keyring state: ${storage}`);
    assert.match(await rowText("check-keyring"), new RegExp(sentences[storage]));
  });
  await app.step("the sound devices are this desktop's PulseAudio devices", async () => {
    await app.waitForText("Microphones (");
    const row = await rowText("check-audio");
    // The private PulseAudio's pipe source and null sink (and the sink's monitor), not the
    // "follow the desktop" entry of the lists.
    assert.match(row, /Microphones \(\d+\): [^.]*PipeMic/);
    assert.match(row, /Speakers \(1\): Speakers\./);
    assert.ok(!row.includes("Default"), row);
    assert.match(row, /Working/);
    await showRow("check-audio");
    await app.screenshot("support_state_and_desktop");
  });
});

test("the logs are sent to the support service and its reference is shown", async () => {
  await app.step("send with an address and a note", async () => {
    mode = "ok";
    await app.browser.$("#support-email").setValue("ana@example.org");
    await app.browser.$("#support-note").setValue("The shortcut stopped working.");
    await app.browser.$("#support-upload-button").click();
    await app.waitForText(`The logs were sent. Your reference is ${kReference}.`, { timeout: 60000 });
  });
  await app.step("the service got one multipart form with the archive, the address and the note", async () => {
    assert.equal(uploads.length, 1);
    const [u] = uploads;
    assert.equal(u.method, "POST");
    assert.equal(u.url, "/api/support/upload");
    assert.match(u.type, /^multipart\/form-data; boundary=/);
    assert.equal(u.auth, undefined, "no sign-in header");
    const text = u.body.toString("latin1");
    assert.match(text, /name="file"; filename="orvalo-support-\d{4}-\d{2}-\d{2}_\d{6}\.tar\.gz"/);
    assert.match(text, /name="email"\r\n\r\nana@example\.org\r\n/);
    assert.match(text, /name="message"\r\n\r\nThe shortcut stopped working\.\r\n/);
    // The archive part starts with gzip's magic.
    const at = u.body.indexOf(Buffer.from("application/gzip\r\n\r\n"));
    assert.ok(at > 0, "the archive part has its type");
    const start = at + "application/gzip\r\n\r\n".length;
    assert.deepEqual([...u.body.subarray(start, start + 2)], [0x1f, 0x8b]);
    await showRow("support-upload");
    await app.screenshot("support_uploaded");
  });
  await app.step("a service that answers 500: the failure in words", async () => {
    mode = "500";
    await app.browser.$("#support-upload-button").click();
    await app.waitForText("the support service answered with an error (500)", { timeout: 60000 });
    assert.equal(uploads.length, 2);
    assert.ok(!(await app.visibleText()).includes(`reference is ${kReference}`), "the old reference is gone");
    await showRow("support-upload");
    await app.screenshot("support_upload_500");
  });
  await app.step("a service that closes the connection: the failure in words", async () => {
    mode = "close";
    await app.browser.$("#support-upload-button").click();
    await app.waitForText("the connection to the support service failed", { timeout: 60000 });
    assert.ok(uploads.length >= 3);
    await showRow("support-upload");
    await app.screenshot("support_upload_closed");
  });
});

test("the logs are saved through the save dialog", async () => {
  const saved = path.join(process.env.HOME, "orvalo logs.tar.gz");
  await app.step("Save… and the path typed into the dialog", async () => {
    const main = activeWindow();
    await app.browser.$("#support-export-button").click();
    await saveInSaveDialog(main, saved);
    await app.waitForText(`The logs were saved to ${saved}.`, { timeout: 30000 });
  });
  await app.step("the file is a support archive with the system record and the log", async () => {
    const names = run("tar", ["-tzf", saved]).trim().split("\n");
    assert.match(names[0], /^orvalo-support-[0-9_-]+\/system-info\.json$/);
    assert.ok(names.some((n) => n.endsWith("/orvalo.log")), names.join(", "));
    await showRow("support-export");
    await app.screenshot("support_logs_saved");
  });
});

test("the logs are saved on the Desktop at once", async () => {
  const desktop = path.join(process.env.HOME, "Desktop");
  fs.mkdirSync(desktop, { recursive: true });
  let saved;
  await app.step("Save on Desktop names the archive it wrote there", async () => {
    await app.browser.$("#support-export-desktop-button").click();
    const text = await app.waitForText(/The logs were saved to \S+orvalo-support-[0-9_-]+\.tar\.gz\./, { timeout: 30000 });
    saved = text.match(/The logs were saved to (\S+orvalo-support-[0-9_-]+\.tar\.gz)\./)[1];
    assert.equal(path.dirname(saved), desktop);
  });
  await app.step("the archive holds the system record and the log", async () => {
    const names = run("tar", ["-tzf", saved]).trim().split("\n");
    assert.ok(names.some((n) => /^orvalo-support-[0-9_-]+\/system-info\.json$/.test(n)), names.join(", "));
    assert.ok(names.some((n) => n.endsWith("/orvalo.log")), names.join(", "));
    await showRow("support-export-desktop");
    await app.screenshot("support_logs_desktop");
  });
});
