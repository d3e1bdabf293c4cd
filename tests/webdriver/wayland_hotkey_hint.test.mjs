// The notice of a Wayland session. Started on X11 (the test desktop's own session) the pages show
// no notice; started with the environment of a Wayland session (XDG_SESSION_TYPE and
// WAYLAND_DISPLAY as a Wayland desktop sets them, while the window itself stays on the test's X
// server), Home and Settings say that shortcuts do not reach Orvalo there and how a key binding of
// the desktop starts dictation. Dismissed, the notice is gone, the dismissal is stored, and the
// next start in the same session shows it no more.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/history.mjs";
import { expectStored } from "./lib/settings.mjs";

const kWayland = { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: "wayland-orvalo-test", GDK_BACKEND: "x11" };
const kSentence = /This is a Wayland session, where a shortcut pressed in another window does not reach Orvalo\. .*orvalo --toggle-transcription/;

let app;
after(async () => {
  await app?.stop();
});

const kShortcutsUp = "Shortcuts initialized successfully";
const startsLogged = () => app?.log().split(kShortcutsUp).length - 1 || 0;

// Starts the application and waits for its shortcuts' start, which notes the session's kind.
async function started(name, env) {
  const before = startsLogged();
  app = await startApplication(name, { env });
  await eventually(() => startsLogged() > before, { what: "the shortcuts' start" });
  await app.waitForHeading("Home");
}

const notice = () => app.browser.$(".wayland-hotkey-hint");

test("the Wayland session's notice is shown there only, and stays dismissed", async () => {
  installScriptedModel();
  await app?.stop();
  await started("wayland_hotkey_hint_x11", { XDG_SESSION_TYPE: "x11" });
  await app.step("an X11 session shows no notice", async () => {
    const answer = await app.browser.executeAsync((done) => {
      window.__ORVALO__.invoke("get_wayland_hotkey_hint", {}).then((v) => done({ v }), (e) => done({ e: String(e) }));
    });
    assert.deepEqual(answer, { v: null });
    assert.equal(await notice().isExisting(), false);
    await app.screenshot("wayland_hotkey_hint_x11");
  });
  await app.stop();

  await started("wayland_hotkey_hint", kWayland);
  await app.step("a Wayland session's Home says how to bind a key", async () => {
    await notice().waitForDisplayed({ timeout: 20000 });
    assert.match(await notice().$(".notice-text").getText(), kSentence);
    await app.screenshot("wayland_hotkey_hint_home");
  });
  await app.step("Settings shows it too, and Dismiss puts it away for good", async () => {
    await app.openPage("Settings");
    await notice().waitForDisplayed();
    await notice().$("button.notice-dismiss").click();
    await eventually(async () => !(await notice().isExisting()), { what: "the notice gone" });
    await expectStored("wayland_hotkey_hint_dismissed", true);
    await app.openPage("Home");
    assert.equal(await notice().isExisting(), false);
    await app.screenshot("wayland_hotkey_hint_dismissed");
  });
  await app.stop();

  await started("wayland_hotkey_hint_again", kWayland);
  await app.step("the next start in the same session shows it no more", async () => {
    const answer = await app.browser.executeAsync((done) => {
      window.__ORVALO__.invoke("get_wayland_hotkey_hint", {}).then((v) => done({ v }), (e) => done({ e: String(e) }));
    });
    assert.deepEqual(answer, { v: "errors.waylandSessionShortcuts" }, "the core still knows the session");
    assert.equal(await notice().isExisting(), false);
  });
});
