// The main window as a person first sees it: the application's name and version, and the models
// page with the speech models the application offers.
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
  await app.step("the models page lists the catalogue's models with their sizes", async () => {
    const heading = await browser.$("h2=Models");
    await heading.waitForDisplayed({ timeout: 20000 });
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
