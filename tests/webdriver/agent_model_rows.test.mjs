// Two rows a person finds where they look for them: on the Agents page, beside the coding-agent
// programs, whether this desktop designates a system agent (none does on Linux); on the Models
// page, the smart commands model with its size and state, whose Download says in words what the
// core answers.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";

let app;
before(async () => {
  app = await startApplication("agent_model_rows");
});
after(async () => {
  await app?.stop();
});

test("the system agent's row on Agents and the smart commands model's row on Models", async () => {
  const { browser } = app;
  await app.step("the Agents page says this desktop designates no system agent", async () => {
    await app.openPage("Agents");
    const row = await browser.$("#agents-system-agent-row");
    await row.waitForDisplayed({ timeout: 30000 });
    await eventually(async () => (await row.getText()).includes("This desktop designates no system agent"), {
      what: "the system agent's status in the row",
    });
    assert.equal(await (await browser.$("#agents-system-agent-title")).getText(), "System agent");
    await row.scrollIntoView();
    await app.screenshot("agent_model_rows_system_agent");
  });
  await app.step("the Models page shows the smart commands model, not downloaded, with its size", async () => {
    await app.openPage("Models");
    const row = await browser.$("#smart-commands-model-row");
    await row.waitForDisplayed({ timeout: 30000 });
    await eventually(async () => (await row.getText()).includes("Not downloaded (290 MB download)."), {
      what: "the model's state and size",
    });
    assert.ok((await row.getText()).startsWith("Smart commands model"), await row.getText());
    // Nothing to load or delete before a download.
    assert.equal(await (await browser.$("#smart-commands-load")).isExisting(), false);
    assert.equal(await (await browser.$("#smart-commands-delete")).isExisting(), false);
  });
  await app.step("Download says the core's answer in words, and the row keeps its state", async () => {
    const row = await browser.$("#smart-commands-model-row");
    await (await browser.$("#smart-commands-download")).click();
    const message = await row.$(".row-message.error");
    await message.waitForDisplayed({ timeout: 30000 });
    assert.equal(await message.getText(), "Smart commands coming soon.");
    assert.ok((await row.getText()).includes("Not downloaded (290 MB download)."));
    assert.equal(await (await browser.$("#smart-commands-download")).isEnabled(), true);
    await row.scrollIntoView();
    await app.screenshot("agent_model_rows_smart_commands");
  });
});
