// The settings that are lists, and the pages around them, through the built application: polish
// switches, prompts added, edited, selected and deleted, styles per application, the vocabulary's
// lists, transforms, the agent settings and the user's MCP servers, each found in the stored
// settings after the page's own controls changed it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, startApplication } from "./lib/harness.mjs";
import { installScriptedModel } from "./lib/dictation.mjs";
import { SettingsUi, expectStored, stored, storedOutside } from "./lib/settings.mjs";

let app;
let ui;
const geminiDir = path.join(process.env.HOME ?? "", ".gemini");
before(async () => {
  installScriptedModel();
  // An MCP client "installed" on this computer: its configuration folder exists.
  fs.mkdirSync(geminiDir, { recursive: true });
  app = await startApplication("settings_lists");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
});

async function switches(ids) {
  for (const id of ids) {
    await app.step(`the switch ${id} is stored`, async () => {
      const now = await ui.toggle(id);
      await expectStored(id, now);
    });
  }
}

test("Polish: switches, level, style, prompts and styles per application", async () => {
  await app.step("open Polish", () => ui.open("polish"));
  await switches(["ai_polish_enabled", "on_device_polish_enabled", "cloud_polish_context_enabled", "post_process_enabled"]);
  await app.step("the polish level and text style", async () => {
    await ui.choose("post_process_polish_level", "Full");
    await expectStored("post_process_polish_level", "Full");
    await ui.choose("text_style", "formal");
    await expectStored("text_style", "formal");
  });
  await app.step("the provider's model", async () => {
    const provider = stored().settings.post_process_provider_id;
    await ui.fill("post_process_model", "  tidy-1  ");
    await expectStored("post_process_models", (m) => m?.[provider] === "tidy-1");
  });
  let id;
  await app.step("a prompt is added", async () => {
    const before = (stored().settings.post_process_prompts ?? []).length;
    await ui.addItem("post_process_prompts", { name: "Bullet points", prompt: "Make a list of ${output}" });
    const { value } = await expectStored("post_process_prompts", (list) => (list ?? []).length === before + 1);
    const added = value.find((p) => p.name === "Bullet points");
    assert.ok(added, JSON.stringify(value));
    assert.equal(added.prompt, "Make a list of ${output}");
    id = added.id;
  });
  await app.step("the prompt is selected", async () => {
    await ui.choose("post_process_selected_prompt_id", id);
    await expectStored("post_process_selected_prompt_id", id);
  });
  await app.step("the prompt is edited", async () => {
    await (await ui.$(`button[aria-label="Edit Bullet points"]`)).click();
    const name = await ui.control("post_process_prompts-name");
    await name.clearValue();
    await name.setValue("Bullets");
    await (await ui.$("#post_process_prompts-add")).click();
    await expectStored("post_process_prompts", (list) => (list ?? []).some((p) => p.id === id && p.name === "Bullets"));
  });
  await app.step("the prompt is deleted", async () => {
    await (await ui.$(`button[aria-label="Remove Bullets"]`)).click();
    await expectStored("post_process_prompts", (list) => !(list ?? []).some((p) => p.id === id));
  });
  await app.step("a style for one application", async () => {
    await ui.addItem("app_style_mappings", { app_name: "Slack", style: "very_casual" });
    await expectStored("app_style_mappings", (list) => (list ?? []).some((m) => m.app_name === "Slack" && m.style === "very_casual"));
  });
  await app.step("a screenshot of the changed Polish page", () => app.screenshot("settings_polish_changed"));
});

test("Vocabulary: words, replacements, snippets, voice commands, transforms, learning and the wake phrase", async () => {
  await app.step("open Vocabulary", () => ui.open("vocabulary"));
  await app.step("a word of the user's", async () => {
    await ui.addItem("custom_words", { word: " Kubernetes " });
    await expectStored("custom_words", (list) => (list ?? []).includes("Kubernetes"));
  });
  await app.step("a replacement", async () => {
    await ui.addItem("dictionary", { from: "orvallo", to: "Orvalo" });
    await expectStored("dictionary", (list) => (list ?? []).some((e) => e.from === "orvallo" && e.to === "Orvalo"));
  });
  await app.step("an incomplete replacement is refused beside the list and nothing is stored", async () => {
    const before = JSON.stringify(stored().settings.dictionary ?? []);
    await ui.addItem("dictionary", { from: "only heard", to: "" });
    await ui.waitForMessage("dictionary-head", "Fill in every field.");
    assert.equal(JSON.stringify(stored().settings.dictionary ?? []), before);
  });
  await app.step("a snippet", async () => {
    await ui.addItem("snippets", { trigger: "my address", expansion: "1 Long Road, Springfield" });
    await expectStored("snippets", (list) => (list ?? []).some((e) => e.trigger === "my address" && e.expansion === "1 Long Road, Springfield"));
  });
  await app.step("a voice command", async () => {
    await ui.addItem("voice_commands", { trigger: "open the news", action_type: "open_url", action_value: "https://example.org" });
    await expectStored("voice_commands", (list) =>
      (list ?? []).some((c) => c.trigger === "open the news" && c.action_type === "open_url" && c.action_value === "https://example.org"),
    );
  });
  await switches(["transforms_enabled", "learn_words_from_edits", "hey_orvalo_enabled"]);
  await app.step("a transform of the user's", async () => {
    await ui.addItem("transforms", { name: "Shout", instruction: "Write it in capitals" });
    await expectStored("transforms", (list) => (list ?? []).some((x) => x.name === "Shout" && x.instruction === "Write it in capitals" && x.id !== ""));
  });
  await app.step("a transform without an instruction is refused with the core's reason", async () => {
    const before = JSON.stringify(stored().settings.transforms ?? []);
    await ui.addItem("transforms", { name: "Empty", instruction: "" });
    await ui.waitForMessage("transforms-head", "Instructions are 1 to 2000 characters");
    assert.equal(JSON.stringify(stored().settings.transforms ?? []), before);
  });
  await app.step("the correction threshold", async () => {
    await ui.fill("word_correction_threshold", "0.3");
    await expectStored("word_correction_threshold", (v) => Math.abs(v - 0.3) < 1e-6);
  });
  await app.step("a screenshot of the changed Vocabulary page", () => app.screenshot("settings_vocabulary_changed"));
});

test("Quick Ask and agents: the switches, the target and its command, approvals, apps and smart commands", async () => {
  await app.step("open Quick Ask and agents", () => ui.open("agents"));
  await switches(["experimental_enabled", "agent_enabled", "quick_ask_open_agent_window", "quick_ask_calendar_direct", "agent_remember_approvals", "smart_commands_enabled"]);
  await app.step("the custom target and its command, trimmed", async () => {
    await ui.choose("quick_ask_target", "custom");
    await expectStored("quick_ask_target", "custom");
    await ui.fill("quick_ask_command", "  my-agent --ask {prompt}  ");
    await expectStored("quick_ask_command", "my-agent --ask {prompt}");
  });
  await app.step("an application the agent may open", async () => {
    await ui.addItem("allowed_apps", { name: "Firefox" });
    await expectStored("allowed_apps", (list) => (list ?? []).some((a) => a.name === "Firefox"));
  });
  await app.step("where voice actions go", async () => {
    await ui.choose("disambiguation_mode", "always_ask");
    await expectStored("integration_preferences", (p) => p?.disambiguation_mode === "always_ask");
    await ui.choose("task_service", "todoist");
    await expectStored("integration_preferences", (p) => p?.task_service === "todoist" && p?.disambiguation_mode === "always_ask");
  });
  await app.step("an application for smart commands", async () => {
    await ui.addItem("smart_commands_apps", { name: "Notes", launch_type: "open_application", launch_value: "gnome-text-editor" });
    await expectStored("smart_commands_apps", (list) => (list ?? []).some((a) => a.name === "Notes" && a.launch_value === "gnome-text-editor"));
  });
  await app.step("a screenshot of the changed agents page", () => app.screenshot("settings_agents_changed"));
});

test("MCP: the server's switches, and a server of the user's added and removed", async () => {
  await app.step("open MCP", () => ui.open("mcp"));
  for (const id of ["mcp_server_enabled", "mcp_full_archive", "mcp_actions_enabled"]) {
    await app.step(`the switch ${id} is stored beside the settings`, async () => {
      const now = await ui.toggle(id);
      await eventually(() => storedOutside()[id] === now, { what: `the stored ${id}` });
    });
  }
  await app.step("a server is added with its arguments", async () => {
    await ui.addItem("mcp_servers", { name: "files", command: "/usr/bin/true", args: "--root /tmp  --quiet" });
    await expectStored("mcp_servers", (list) =>
      (list ?? []).some((s) => s.name === "files" && s.command === "/usr/bin/true" && JSON.stringify(s.args) === JSON.stringify(["--root", "/tmp", "--quiet"])),
    );
  });
  await app.step("an installed MCP client is registered, and its configuration names Orvalo", async () => {
    const row = await ui.$("#mcp-client-gemini-cli-row");
    await row.waitForExist({ timeout: 20000 });
    assert.ok((await row.getText()).includes("Installed, Orvalo is not registered."), await row.getText());
    await (await ui.$(`#mcp-client-gemini-cli-row button[aria-label^="Register"]`)).click();
    await eventually(async () => (await row.getText()).includes("Orvalo is registered."), { what: "the client shown as registered" });
    const config = JSON.parse(fs.readFileSync(path.join(geminiDir, "settings.json"), "utf8"));
    assert.ok(Object.keys(config.mcpServers ?? {}).some((k) => /orvalo/i.test(k)), JSON.stringify(config));
  });
  await app.step("a screenshot with the server", () => app.screenshot("settings_mcp_changed"));
  await app.step("unregistering takes Orvalo out of the client's configuration", async () => {
    const row = await ui.$("#mcp-client-gemini-cli-row");
    await (await ui.$(`#mcp-client-gemini-cli-row button[aria-label^="Unregister"]`)).click();
    await eventually(async () => (await row.getText()).includes("Installed, Orvalo is not registered."), { what: "the client shown as not registered" });
    const config = JSON.parse(fs.readFileSync(path.join(geminiDir, "settings.json"), "utf8"));
    assert.ok(!Object.keys(config.mcpServers ?? {}).some((k) => /orvalo/i.test(k)), JSON.stringify(config));
  });
  await app.step("the server is removed", async () => {
    await (await ui.$(`button[aria-label^="Remove files"]`)).click();
    await expectStored("mcp_servers", (list) => !(list ?? []).some((s) => s.name === "files"));
  });
});
