// The main window as a person first sees it: the application's name and version, the sidebar of
// pages, and the models page (opened from the sidebar) with the speech models the application offers.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApplication } from "./lib/harness.mjs";

let app;
before(async () => {
  app = await startApplication("main_window");
});
after(async () => {
  await app?.stop();
});

test("the main window shows the application's name, version and the speech models", async () => {
  const { browser } = app;
  await app.step("the page is titled Orvalo", async () => {
    assert.equal(await browser.getTitle(), "Orvalo");
  });
  await app.step("the page shows the version", async () => {
    await app.waitForText(`Version ${process.env.ORVALO_VERSION}`);
  });
  await app.step("the sidebar lists the pages by name", async () => {
    assert.deepEqual(await app.sidebarPages(),
      ["Home", "History", "Meetings", "Read aloud", "Agents", "Models", "Settings", "Support"]);
  });
  await app.step("each sidebar button opens its page, headed by its name", async () => {
    for (const name of await app.sidebarPages()) await app.openPage(name);
  });
  await app.step("the models page lists the catalogue's models with their sizes", async () => {
    await app.openPage("Models");
    const text = await app.waitForText("Whisper Small");
    for (const shown of ["Whisper Small", "Whisper Medium", "Parakeet V3", "487 MB", "Add a model file"]) {
      assert.ok(text.includes(shown), `"${shown}" is not on the page:\n${text}`);
    }
  });
  await app.step("the page's buttons are labelled", async () => {
    const file = await browser.$("button=Choose File…");
    assert.ok(await file.isDisplayed(), "no visible Choose File… button");
    assert.ok(await file.isEnabled());
  });
  await app.step("a screenshot of the main window", async () => {
    await app.screenshot("main_window");
  });
});
