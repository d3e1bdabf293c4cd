// The Meetings page's other views as a person uses them: an event of a calendar file in this
// computer's calendars folder is listed under Upcoming and is the tray's next meeting (read over
// D-Bus); Slack connects through the browser (a stand-in browser that notes the address it was
// given, and the consent's return to the application's loopback listener), is disconnected, and a
// refused consent is said in words; Zoom's state and the refusal of its connection while signed
// out are said in words; the meeting notch shows the recording's time in its short and long
// layouts and pauses, resumes and stops it; and a question to the meetings is answered by a
// stand-in cloud on 127.0.0.1 with the meeting it came from, which opens in the library.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { clickWhenReady, dataDir, eventually, invokeCommand, laterPort, run, startApplication, within } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { historyDatabase } from "./lib/history.mjs";
import { startPulse } from "./lib/pulse.mjs";
import { writeDeployment } from "./lib/fake_model_server.mjs";
import { startFakeCloud } from "./lib/fake_cloud.mjs";
import { SettingsUi } from "./lib/settings.mjs";
import { startWatcher, trayMenu } from "./lib/tray.mjs";
import { startKeyring } from "./lib/keyring.mjs";

let app;
let pulse;
let keyring;
let watcher;
let tray = null;
let cloud;
// The stand-in auth server the window signs in to.
let auth;
const user = { id: "user-ada", email: "ada@example.org", name: "Ada Lovelace" };
let callbackPort;
const opened = path.join(process.env.TMPDIR ?? "/tmp", "browser-opened.txt");
const asked = [];
const googleStart = Date.now() + 3 * 3_600_000;

// ---- a stand-in for the user's browser: the default handler of web addresses, noting each one.
function installBrowser() {
  const script = path.join(process.env.HOME, "fake-browser.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n");
}

function openedAddresses() {
  try {
    return fs.readFileSync(opened, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// ---- the stand-in cloud and Slack on 127.0.0.1: the corpus chat and Slack's member list.
function startCloud() {
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => {
      if (body.length < 1_000_000) body += d;
    });
    req.on("end", () => {
      res.setHeader("Content-Type", "application/json");
      if (req.method === "POST" && req.url === "/corpus-chat") {
        asked.push({ auth: req.headers.authorization, body: JSON.parse(body) });
        res.end(JSON.stringify({ answer: "You agreed to launch on the first of March." }));
      } else if (req.method === "POST" && req.url === "/token") {
        res.end(JSON.stringify({ access_token: "ya29.test-access", refresh_token: "1//test-refresh", expires_in: 3600,
          scope: "https://www.googleapis.com/auth/calendar.readonly openid", token_type: "Bearer" }));
      } else if (req.url === "/oauth2/v2/userinfo") {
        res.end(JSON.stringify({ email: "me@acme.test" }));
      } else if (req.url.startsWith("/calendar/v3/users/me/calendarList")) {
        res.end(JSON.stringify({ items: [] }));
      } else if (req.url.startsWith("/calendar/v3/calendars/")) {
        if (req.headers.authorization !== "Bearer ya29.test-access") {
          res.statusCode = 401;
          res.end("{}");
          return;
        }
        const start = googleStart;
        res.end(JSON.stringify({ items: [{ id: "review-1", summary: "Design review", hangoutLink: "https://meet.google.com/xyz-abcd-efg",
          start: { dateTime: new Date(start).toISOString().replace(/\.\d+Z$/, "Z") },
          end: { dateTime: new Date(start + 1_800_000).toISOString().replace(/\.\d+Z$/, "Z") } }] }));
      } else if (req.url.startsWith("/api/users.list")) {
        res.end(JSON.stringify({ ok: true, members: [{ id: "U1", profile: { email: "ann@acme.test", real_name: "Ann Lee" } }] }));
      } else {
        res.statusCode = 404;
        res.end("{}");
      }
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// ---- the tray, read as a desktop's tray host reads it.
const trayLabels = () => trayMenu(tray).map((item) => item.label);

// ---- this computer's calendar: one meeting two hours from now, with a call link and a guest.
function icsTime(ms) {
  return new Date(ms).toISOString().replace(/[-:]/g, "").replace(/\.\d+Z$/, "Z");
}

function writeCalendar() {
  const start = Date.now() + 2 * 3_600_000;
  const folder = path.join(dataDir, "calendars");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "work.ics"), [
    "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN",
    "BEGIN:VEVENT", "UID:team-sync-1", "SUMMARY:Team sync", `DTSTART:${icsTime(start)}`, `DTEND:${icsTime(start + 1_800_000)}`,
    "URL:https://meet.google.com/abc-defg-hij", "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@acme.test",
    "END:VEVENT", "END:VCALENDAR", "",
  ].join("\r\n"));
}

const click = (selector) => clickWhenReady(app.browser, selector);

async function cardText(id) {
  return await (await app.browser.$(`#${id}`)).getText();
}

async function waitForCard(id, text, what) {
  let seen = "";
  await eventually(async () => {
    seen = await cardText(id);
    return typeof text === "string" ? seen.includes(text) : text.test(seen);
  }, { timeout: 20000, what }).catch((e) => {
    e.message += ` (the card read "${seen}")`;
    throw e;
  });
}


function runtimeState() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "runtime-state.json"), "utf8"));
  } catch {
    return {};
  }
}

before(async () => {
  keyring = await startKeyring();
  installBrowser();
  writeCalendar();
  cloud = await startCloud();
  auth = await startFakeCloud({ user });
  writeDeployment({ cloud_auth_base: auth.auth });
  const base = `http://127.0.0.1:${cloud.address().port}`;
  callbackPort = await laterPort();
  pulse = await startPulse();
  installScriptedModel();
  watcher = startWatcher();
  await eventually(() => watcher.lines.includes("ready"), { what: "the status-notifier watcher" });
  app = await startApplication("meetings_connections", {
    env: {
      ORVALO_TEST_HOOKS: "1",
      ORVALO_OAUTH_CALLBACK_PORT: String(callbackPort),
      ORVALO_SLACK_CLIENT_ID: "slack-test-client",
      ORVALO_SLACK_AUTH_URL: "https://slack.example.test",
      ORVALO_SLACK_API_URL: base,
      ORVALO_ZOOM_CLIENT_ID: "zoom-test-client",
      ORVALO_GOOGLE_CLIENT_ID: "google-test-client",
      ORVALO_GOOGLE_CLIENT_SECRET: "google-test-secret",
      ORVALO_GOOGLE_AUTH_URL: base,
      ORVALO_GOOGLE_TOKEN_URL: base,
      ORVALO_GOOGLE_USERINFO_URL: base,
      ORVALO_GOOGLE_CALENDAR_URL: base,
      ORVALO_GOOGLE_PEOPLE_URL: base,
      ORVALO_STT_URL: `${base}/transcribe`,
    },
  });
  const line = await eventually(() => watcher.lines.find((l) => l !== "ready"), { timeout: 60000, what: "the tray item's registration" });
  const [service, objectPath] = line.split(" ");
  tray = { service, path: objectPath };
});
after(async () => {
  await app?.stop();
  await pulse?.stop();
  cloud?.close();
  await auth?.close();
  await keyring?.stop();
  const child = watcher?.child;
  if (child && child.exitCode === null) {
    const gone = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await within(10000, "a helper's exit", gone).catch(() => child.kill("SIGKILL"));
  }
});

test("a meeting of this computer's calendar is upcoming on the page and next in the tray", async () => {
  await app.step("Upcoming lists the calendar file's meeting with its source, time, guest and link", async () => {
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the page's set-up" });
    await click("button.nav-item=Meetings");
    await click("#meetings-tab-upcoming");
    const row = await app.browser.$('li.upcoming-row[data-id="local:team-sync-1"]');
    await row.waitForExist({ timeout: 20000 });
    const text = await row.getText();
    assert.match(text, /Team sync/);
    assert.match(text, /This computer/);
    assert.match(text, /With Ann Lee/);
    assert.match(text, /\d{1,2}:\d\d( [AP]M)? – \d{1,2}:\d\d/);
    assert.match(text, /Join on Google Meet/);
    assert.match(await app.visibleText(), /Orvalo reads the calendar files \(\.ics\) in its calendars folder\./);
    await app.screenshot("meetings_connections_upcoming");
  });
  await app.step("the tray names it as the next meeting", async () => {
    await eventually(() => trayLabels().find((l) => l.startsWith("Team sync \u2022 ")), { timeout: 30000, what: "the tray's next meeting" });
  });
  await app.step("Join opens the meeting's link in the browser", async () => {
    await click("button.upcoming-join");
    await eventually(() => openedAddresses().includes("https://meet.google.com/abc-defg-hij"), { what: "the link in the browser" });
  });
});

test("Slack and Zoom say their states in words", async () => {
  await app.step("Slack and Zoom start signed out", async () => {
    await click("#meetings-tab-connections");
    await waitForCard("slack", "Not connected.", "Slack's signed-out state");
    await waitForCard("zoom", "Not connected. Connect to name the people in your Zoom meetings.", "Zoom's signed-out state");
    assert.match(await cardText("google-calendar"), /Not connected\./);
    await app.screenshot("meetings_connections_signed_out");
  });
  const consent = async () => {
    const before = openedAddresses().length;
    await click("button.slack-connect");
    const address = await eventually(() => openedAddresses().slice(before).find((a) => a.startsWith("https://slack.example.test/oauth/v2/authorize?")),
      { what: "Slack's consent page in the browser" });
    const state = new URL(address).searchParams.get("state");
    assert.ok(state, address);
    assert.equal(new URL(address).searchParams.get("client_id"), "slack-test-client");
    return state;
  };
  // What the maker's return page does once the user allowed (or refused) Orvalo at Slack.
  const returnToApplication = (query) => fetch(`http://127.0.0.1:${callbackPort}/slack/callback?${new URLSearchParams(query)}`);
  await app.step("Connect goes through the browser; the workspace is named once the consent returns", async () => {
    const state = await consent();
    await waitForCard("slack", "Finish connecting in your browser", "the note to finish in the browser");
    await returnToApplication({ token: "xoxp-test-token", team: "Acme Corp", state });
    await waitForCard("slack", "Connected to Acme Corp.", "Slack's connected state");
    assert.ok(await (await app.browser.$("button.slack-disconnect")).isDisplayed());
    await app.screenshot("meetings_connections_slack_connected");
  });
  await app.step("Slack's members are among the contacts", async () => {
    await eventually(async () => (await (await app.browser.$(".contacts")).getText()).includes("Ann Lee"), { timeout: 30000, what: "Ann Lee among the contacts" });
  });
  await app.step("Disconnect signs Slack out; a refused consent is said in words", async () => {
    await click("button.slack-disconnect");
    await waitForCard("slack", "Not connected.", "Slack signed out again");
    const state = await consent();
    await returnToApplication({ error: "access_denied", state });
    await waitForCard("slack", "Slack didn't connect: access_denied", "the refusal in words");
    assert.match(await cardText("slack"), /Not connected\./);
  });
  await app.step("Zoom's connection is refused in words while signed out of Orvalo", async () => {
    await click("button.zoom-connect");
    await waitForCard("zoom", "Sign in to Orvalo to verify your Zoom connection.", "Zoom's refusal");
    await app.screenshot("meetings_connections_errors");
  });
});

test("Google Calendar connects through the browser and its meetings join this computer's", async () => {
  await app.step("Connect opens Google's consent; once it returns the account is connected", async () => {
    const before = openedAddresses().length;
    await click("button.google-connect");
    const address = await eventually(() => openedAddresses().slice(before).find((a) => a.includes("/o/oauth2/v2/auth?")),
      { what: "Google's consent page in the browser" });
    const state = new URL(address).searchParams.get("state");
    assert.ok(state, address);
    await fetch(`http://127.0.0.1:${callbackPort}/gmail/callback?${new URLSearchParams({ code: "4/test-code", state })}`);
    await waitForCard("google-calendar", "me@acme.test", "the connected Google account");
    assert.match(await cardText("google-calendar"), /Connected\./);
    assert.match(await cardText("google-calendar"), /Main account/);
    await app.screenshot("meetings_connections_google_connected");
  });
  await app.step("Upcoming lists the Google meeting beside this computer's, by start", async () => {
    await click("#meetings-tab-upcoming");
    const google = await app.browser.$('li.upcoming-row[data-id="review-1"]');
    await google.waitForExist({ timeout: 20000 });
    assert.match(await google.getText(), /Design review/);
    assert.match(await google.getText(), /Google Calendar/);
    const ids = await app.browser.execute(() => [...document.querySelectorAll("li.upcoming-row")].map((li) => li.dataset.id));
    assert.deepEqual(ids, ["local:team-sync-1", "review-1"]);
    await app.screenshot("meetings_connections_upcoming_merged");
  });
  await app.step("Disconnect leaves this computer's meeting alone", async () => {
    await click("#meetings-tab-connections");
    await click("button.google-disconnect");
    await waitForCard("google-calendar", "Not connected.", "Google signed out");
    await click("#meetings-tab-upcoming");
    await eventually(async () => !(await (await app.browser.$('li.upcoming-row[data-id="review-1"]')).isExisting()), { what: "the Google meeting gone" });
    assert.ok(await (await app.browser.$('li.upcoming-row[data-id="local:team-sync-1"]')).isExisting());
    await click("#meetings-tab-connections");
  });
});

test("call detection is switched off and on again per application", async () => {
  await app.step("Zoom's switch adds and removes its opt-out", async () => {
    const zoomSwitch = await app.browser.$("#detect-zoom");
    assert.equal(await zoomSwitch.isSelected(), true);
    await zoomSwitch.click();
    await eventually(async () => (await invokeCommand(app.browser, "get_app_settings")).ok?.meetings_detect_disabled_apps?.includes("zoom"), { what: "zoom opted out" });
    await eventually(async () => !(await zoomSwitch.isSelected()), { what: "the switch off" });
    await zoomSwitch.click();
    await eventually(async () => !(await invokeCommand(app.browser, "get_app_settings")).ok?.meetings_detect_disabled_apps?.includes("zoom"), { what: "zoom detected again" });
    await eventually(async () => await zoomSwitch.isSelected(), { what: "the switch on" });
  });
});

let meetingId;

test("the notch shows the recording's time and pauses, resumes and stops it", async () => {
  const { browser } = app;
  const main = await browser.getWindowHandle();
  await app.step("a meeting records", async () => {
    await click("#meetings-tab-library");
    const started = await invokeCommand(app.browser, "start_meeting", { title: "Launch planning", source: null, attendees: null, continues: null, callId: null, modeOverride: null });
    assert.ok(started.ok, JSON.stringify(started));
    meetingId = started.ok.id;
    await eventually(() => runtimeState().meeting_active === true, { timeout: 30000, what: "the recording's start" });
  });
  const notchTime = async () => (await browser.execute(() => document.getElementById("time")?.textContent ?? "")).trim();
  await app.step("the notch counts the time in its short layout", async () => {
    await app.switchToWindowTitled("meeting_notch");
    const first = await eventually(async () => ((await notchTime()).match(/^\d+:\d\d$/) ? await notchTime() : null), { what: "the notch's time" });
    await eventually(async () => (await notchTime()) !== first, { timeout: 10000, what: "the time counting on" });
    assert.equal(await browser.execute(() => document.getElementById("notch").dataset.layout), "short");
    assert.match(await browser.execute(() => document.getElementById("label").textContent), /^Recording \d+:\d\d$/);
    await app.screenshot("meetings_connections_notch_short");
  });
  await app.step("the long layout widens the left wing", async () => {
    const wing = () => browser.execute(() => getComputedStyle(document.body).getPropertyValue("--wing-left").trim());
    const short = await eventually(wing, { what: "the frame's left wing" });
    await browser.switchToWindow(main);
    assert.ok((await invokeCommand(app.browser, "meeting_notch_set_long_timer", { long: true })).ok === null);
    await app.switchToWindowTitled("meeting_notch");
    await eventually(async () => (await wing()) !== short, { what: "the wider wing" });
    assert.ok(parseFloat(await wing()) > parseFloat(short), `${await wing()} after ${short}`);
    await app.screenshot("meetings_connections_notch_long");
    await browser.switchToWindow(main);
    await invokeCommand(app.browser, "meeting_notch_set_long_timer", { long: false });
    await app.switchToWindowTitled("meeting_notch");
  });
  await app.step("Pause holds the time, Resume goes on", async () => {
    const pause = await browser.$("button#pause");
    assert.equal(await pause.getAttribute("aria-label"), "Pause recording");
    await pause.click();
    await eventually(() => runtimeState().meeting_paused === true, { timeout: 20000, what: "the pause" });
    await eventually(async () => (await pause.getAttribute("aria-label")) === "Resume recording", { what: "the Resume label" });
    assert.match(await browser.execute(() => document.getElementById("label").textContent), /^Paused at \d+:\d\d$/);
    await app.screenshot("meetings_connections_notch_paused");
    await pause.click();
    await eventually(() => runtimeState().meeting_paused === false, { timeout: 20000, what: "the resume" });
  });
  await app.step("Stop ends the meeting", async () => {
    const stop = await browser.$("button#stop");
    assert.equal(await stop.getAttribute("aria-label"), "Stop recording");
    await stop.click();
    await eventually(() => runtimeState().meeting_active === false, { timeout: 60000, what: "the recording's stop" });
    await browser.switchToWindow(main);
  });
});

test("a question to the meetings is answered with the meeting it came from, which opens", async () => {
  const { browser } = app;
  await app.step("the meeting has a transcript; meetings go to the cloud and Orvalo is signed in", async () => {
    assert.ok(meetingId);
    await eventually(() => {
      const db = historyDatabase();
      return db && run("sqlite3", ["-cmd", ".timeout 10000", db, `SELECT status FROM meetings WHERE id = '${meetingId}'`]).trim() !== "recording";
    }, { timeout: 60000, what: "the stopped meeting's row" });
    run("sqlite3", ["-cmd", ".timeout 10000", historyDatabase(),
      `INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ` +
      `('${meetingId}', 'you', 1000, 4000, 'Shall we launch on the first of March?'), ` +
      `('${meetingId}', 'them', 5000, 8000, 'Yes, March it is for the launch.')`]);
    assert.ok((await invokeCommand(app.browser, "change_meetings_transcription_mode_setting", { mode: "cloud" })).ok === null);
    // Signed in from Settings › Accounts; the stand-in browser only notes the sign-in page, which
    // is followed here as a browser would, back to this computer's callback.
    await new SettingsUi(app).open("accounts");
    const seen = openedAddresses().length;
    await click("#sign-in-button");
    const address = await eventually(() => openedAddresses().slice(seen).find((a) => a.startsWith(auth.auth)), { what: "the sign-in page opened" });
    await fetch(address);
    await app.waitForText("Signed in as ada@example.org", { timeout: 40000 });
    await app.openPage("Meetings");
  });
  await app.step("the question is answered with its source", async () => {
    await click("#meetings-tab-ask");
    const box = await app.labelled("Your question");
    await box.setValue("When do we launch?");
    await click("button.ask-send");
    await app.waitForText("You agreed to launch on the first of March.", { timeout: 30000 });
    assert.equal(asked.length, 1);
    assert.ok(auth.state.issued.has(asked[0].auth.replace(/^Bearer /, "")), asked[0].auth);
    assert.equal(asked[0].body.question, "When do we launch?");
    assert.match(asked[0].body.excerpts, /Launch planning/);
    const source = await browser.$(`button.ask-source[data-id="${meetingId}"]`);
    await source.waitForDisplayed({ timeout: 10000 });
    assert.equal(await source.getText(), "Launch planning");
    await app.screenshot("meetings_connections_ask");
  });
  await app.step("a follow-up sends the conversation so far", async () => {
    await (await app.labelled("Your question")).setValue("And who agreed?");
    await click("button.ask-send");
    await eventually(() => asked.length === 2, { timeout: 30000, what: "the follow-up" });
    assert.deepEqual(asked[1].body.history, [
      { content: "When do we launch?", role: "user" },
      { content: "You agreed to launch on the first of March.", role: "assistant" },
    ]);
    await eventually(async () => (await browser.$$(".ask-exchange")).length === 2, { what: "the second answer" });
  });
  await app.step("the source opens the meeting's page; Back shows it marked in the library", async () => {
    await click(`button.ask-source[data-id="${meetingId}"]`);
    const page = await browser.$(`section.meeting-detail[data-id="${meetingId}"]`);
    await page.waitForExist({ timeout: 10000 });
    assert.equal(await (await browser.$("#meeting-detail-title")).getText(), "Launch planning");
    await app.screenshot("meetings_connections_source_page");
    await click("button.meeting-back");
    const row = await browser.$(`li.meeting-row[data-id="${meetingId}"]`);
    await row.waitForExist({ timeout: 10000 });
    await eventually(async () => (await row.getAttribute("aria-current")) === "true", { what: "the meeting marked as opened" });
    assert.equal(await (await browser.$("#meetings-tab-library")).getAttribute("aria-selected"), "true");
    await app.screenshot("meetings_connections_opened");
  });
});
