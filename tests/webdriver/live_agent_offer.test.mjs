// A dictation for a window with a coding agent running under it, as a person meets it: another
// program's text field has the keyboard and a stand-in `claude` runs as that program's child, as
// an agent runs under its terminal. Once the keys are let go the dictation is not pasted: the
// recording overlay offers it to Claude Code. Send types it into the window in front and presses
// Return, so the field holds it once; a second dictation's "Paste instead" pastes it as usual,
// once again, and nothing is typed for it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually } from "./lib/harness.mjs";
import { dictations, phase } from "./lib/dictation.mjs";
import { DictationDesktop, screenShot } from "./lib/desktop.mjs";

const desktop = new DictationDesktop();
const { fields } = desktop;
let app;
// In the test desktop's own home folder, which goes with it.
const standIn = path.join(process.env.HOME, "agent-stand-in", "claude");

before(async () => {
  // It ends with the program it runs under.
  fs.mkdirSync(path.dirname(standIn), { recursive: true });
  fs.writeFileSync(standIn, "#!/bin/sh\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n", { mode: 0o755 });
  ({ app } = await desktop.start("live_agent_offer"));
});
after(() => desktop.stop());

// The offer card once it shows the dictation: its text.
async function offered(count) {
  await app.switchToWindowTitled("recording_overlay");
  const card = await app.browser.$("#live-agent-offer");
  await eventually(async () => (await card.isDisplayed()) && (await card.getText()).includes("Send this to Claude Code?"), {
    timeout: 120000,
    what: "the offer on the overlay",
  });
  await eventually(() => dictations().length === count, { what: "the dictation kept in the history first" });
  return await (await app.browser.$(".live-agent-text")).getText();
}

async function cardGone() {
  const card = await app.browser.$("#live-agent-offer");
  await eventually(async () => !(await card.isDisplayed()), { what: "the offer card closed" });
}

test("a dictation for a window with an agent in it is offered, sent on Send and pasted on Paste instead", async () => {
  const { browser } = app;
  let main;
  let text;
  await app.step("the text field of a program with a stand-in claude under it has the keyboard", async () => {
    main = await browser.getWindowHandle();
    await eventually(() => app.log().includes("Shortcuts initialized successfully"), { timeout: 60000, what: "the shortcuts' set-up" });
    await fields.start({ agent: standIn });
    fields.toFront();
  });
  await app.step("the dictation is offered to Claude Code, not pasted", async () => {
    await desktop.dictate();
    text = await offered(1);
    assert.ok(text.toLowerCase().includes("fellow americans"), text);
    const card = await (await browser.$("#live-agent-offer")).getText();
    for (const words of ["Send to Claude Code", "Paste instead", "Not sent within 10 seconds, it is pasted as usual."])
      assert.ok(card.includes(words), `${words} in ${card}`);
    assert.ok(!(fields.entryText() ?? "").includes(text), `nothing pasted yet: ${fields.entryText()}`);
    // No empty band between the text and the buttons: the room the text does not fill is its own
    // box's (a colour apart from the card's), and both buttons stand on one line with their labels
    // unbroken.
    const layout = await browser.execute(() => {
      const box = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { top: r.top, height: r.height };
      };
      const rgb = (sel) => (getComputedStyle(document.querySelector(sel)).backgroundColor.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
      return {
        bodyHeight: box("#live-agent-offer .permission-body").height,
        textHeight: box(".live-agent-text").height,
        bodyColor: rgb("#live-agent-offer .permission-body"),
        cardColor: rgb("#live-agent-offer"),
        paste: box("#live-agent-paste"),
        send: box("#live-agent-send"),
      };
    });
    const apart = layout.bodyColor.reduce((sum, c, i) => sum + Math.abs(c - (layout.cardColor[i] ?? 0)), 0);
    assert.ok(apart >= 12 || layout.bodyHeight - layout.textHeight <= 12, `no empty band under the text: ${JSON.stringify(layout)}`);
    assert.equal(layout.paste.top, layout.send.top, `the buttons on one line: ${JSON.stringify(layout)}`);
    assert.equal(layout.paste.height, layout.send.height, `no label wrapped: ${JSON.stringify(layout)}`);
    await app.screenshot("live_agent_offer_card");
    screenShot("live_agent_offer_screen");
  });
  await app.step("Send types it into the window in front, once, and the card goes", async () => {
    await (await browser.$("#live-agent-send")).click();
    await eventually(() => fields.entryText() === text, { timeout: 30000, what: "the sent text in the field" });
    await eventually(() => app.log().includes("Dictation sent to the live agent session"), { what: "the send reported" });
    await cardGone();
    await eventually(() => phase() === "idle", { timeout: 20000, what: "the idle phase" });
    // Typed, and not pasted as well: the offer was settled by the send.
    assert.equal(fields.entryText(), text);
    assert.equal(app.log().includes("pasting as usual"), false, "no paste for the sent dictation");
  });
  await app.step("a second dictation's Paste instead pastes it as usual, once", async () => {
    await fields.command("set entry");
    fields.toFront();
    await browser.switchToWindow(main);
    await desktop.dictate();
    const second = await offered(2);
    await (await browser.$("#live-agent-paste")).click();
    // The paste adds its usual trailing space; the text is there once.
    await eventually(() => (fields.entryText() ?? "").trimEnd() === second, { timeout: 30000, what: "the pasted text in the field" }).catch((e) => {
      throw new Error(`${e.message}; the field reported: ${JSON.stringify(fields.output.slice(-400))}`);
    });
    await eventually(() => app.log().includes("Dictation not sent to the live agent session (declined)"), { what: "the decline reported" });
    await cardGone();
    assert.equal(app.log().match(/pasting as usual/g)?.length, 1);
    assert.equal(app.log().match(/Dictation sent to the live agent session/g)?.length, 1, "nothing typed for it");
    await app.screenshot("live_agent_offer_declined");
    screenShot("live_agent_offer_declined_screen");
    await browser.switchToWindow(main);
    assert.equal(app.log().includes("PANIC"), false);
  });
});
