// The speech model's load state on the Models page, through the built application: a model made
// the one in use is shown in memory, "Unload now" frees it (the core then reports it unloaded) and
// the page says so; using it again shows it in memory again.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { invokeFromPage } from "./lib/history.mjs";

let app;
before(async () => {
  installScriptedModel();
  app = await startApplication("models_load");
});
after(async () => {
  await app?.stop();
});

async function loadMessage() {
  return await app.browser.execute(() => document.querySelector("#model-load-row .row-message")?.textContent ?? "");
}

async function waitForLoadMessage(pattern) {
  let seen = "";
  try {
    await eventually(async () => pattern.test((seen = await loadMessage())), { timeout: 30000, what: "the load state" });
  } catch (e) {
    e.message += `\n--- it read: ${JSON.stringify(seen)}`;
    throw e;
  }
}

test("the model in memory is shown and unloaded from the Models page", async () => {
  await app.step("the model made the one in use is shown in memory", async () => {
    await app.openPage("Models");
    const answer = await invokeFromPage(app.browser, "set_active_model", { modelId: "small" });
    assert.ok(!answer?.error, JSON.stringify(answer));
    await waitForLoadMessage(/^Whisper Small is in memory\.$|^\S.* is in memory\.$/);
    assert.ok(await app.browser.$("#model-unload").isEnabled());
    await (await app.browser.$("#model-load-row")).scrollIntoView({ block: "center" });
    await app.screenshot("models_load_loaded");
  });
  await app.step("Unload now frees it and the page says so", async () => {
    await app.browser.$("#model-unload").click();
    await waitForLoadMessage(/^Not in memory\. It loads at the next dictation\.$/);
    const status = await invokeFromPage(app.browser, "get_model_load_status");
    assert.equal(JSON.stringify(status).includes('"is_loaded":false'), true, JSON.stringify(status));
    assert.equal(await app.browser.$("#model-unload").isEnabled(), false);
    await app.screenshot("models_load_unloaded");
  });
  await app.step("loaded again, it shows in memory again", async () => {
    await invokeFromPage(app.browser, "set_active_model", { modelId: "small" });
    await waitForLoadMessage(/ is in memory\.$/);
  });
});
