// The polish model chosen from the list the user's own model app offers, through the built
// application and a model app stand-in on 127.0.0.1: the list is read from the address typed on
// the page, a model picked from it is stored, a model typed by hand is kept and named as typed, and
// an address where nothing answers is explained in words; a style's application is offered from
// the installed applications.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { eventually, freePort, startApplication } from "./lib/harness.mjs";
import { SettingsUi, expectStored } from "./lib/settings.mjs";

let app;
let ui;
let modelApp;
const asked = [];
before(async () => {
  modelApp = http.createServer((req, res) => {
    asked.push(`${req.method} ${req.url}`);
    if (req.method === "GET" && req.url === "/v1/models") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ object: "list", data: [{ id: "qwen2.5:7b" }, { id: "llama3.2:3b" }, { id: "qwen2.5:7b" }] }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => modelApp.listen(0, "127.0.0.1", resolve));
  // An application installed for this user: its program and its desktop entry. The list names an
  // application as the running program is named (the style follows the window's program).
  const program = path.join(process.env.TMPDIR ?? "/tmp", "quill-notes");
  fs.writeFileSync(program, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const entries = path.join(process.env.XDG_DATA_HOME ?? "", "applications");
  fs.mkdirSync(entries, { recursive: true });
  fs.writeFileSync(path.join(entries, "quill-notes.desktop"), `[Desktop Entry]\nType=Application\nName=Quill Notes\nExec=${program} %U\n`);
  app = await startApplication("settings_polish_models");
  ui = new SettingsUi(app);
});
after(async () => {
  await app?.stop();
  await new Promise((resolve) => (modelApp ? modelApp.close(resolve) : resolve()));
});

async function options(id) {
  return await app.browser.execute((s) => [...document.querySelectorAll(`#${s} option`)].map((o) => [o.value, o.textContent]), id);
}

test("the model app's models are listed and one is chosen; a typed one is kept", async () => {
  const url = `http://127.0.0.1:${modelApp.address().port}/v1`;
  await app.step("the model app's address is saved", async () => {
    await ui.open("polish");
    await ui.fill("local_model_server_url", url);
    await expectStored("local_model_server_url", url);
  });
  await app.step("Show models lists what the app offers, sorted, each once", async () => {
    await (await ui.control("local_model_server_model_list-load")).click();
    const list = await ui.control("local_model_server_model_list-list");
    await list.waitForDisplayed({ timeout: 20000 });
    assert.ok(asked.includes("GET /v1/models"), asked.join(", "));
    assert.deepEqual(await options("local_model_server_model_list-list"), [["", "Choose a model"], ["llama3.2:3b", "llama3.2:3b"], ["qwen2.5:7b", "qwen2.5:7b"]]);
  });
  await app.step("a model picked from the list is stored", async () => {
    await (await ui.control("local_model_server_model_list-list")).selectByAttribute("value", "qwen2.5:7b");
    await expectStored("local_model_server_model", "qwen2.5:7b");
    await ui.waitForMessage("local_model_server_model_list", "qwen2.5:7b is used now.");
    await app.screenshot("settings_polish_models");
  });
  await app.step("a model typed by hand is kept and named as typed", async () => {
    await ui.fill("local_model_server_model", "my-own:1b");
    await expectStored("local_model_server_model", "my-own:1b");
    // The list is drawn again after the stored value's change reaches the page.
    await eventually(async () => {
      const shown = await options("local_model_server_model_list-list");
      return shown[0]?.[0] === "my-own:1b" && shown[0]?.[1] === "my-own:1b (typed)";
    }, { what: "the typed model offered first, named as typed" });
    assert.equal(await (await ui.control("local_model_server_model_list-list")).getValue(), "my-own:1b");
  });
});

test("an address where nothing answers is explained", async () => {
  await app.step("a closed port's list is refused in words", async () => {
    const closed = `http://127.0.0.1:${await freePort()}/v1`;
    await ui.fill("local_model_server_url", closed);
    await expectStored("local_model_server_url", closed);
    await (await ui.control("local_model_server_model_list-load")).click();
    await ui.waitForMessage("local_model_server_model_list", "Nothing answers at that address. Is the model server running?", { timeout: 20000 });
    await app.screenshot("settings_polish_models_refused");
  });
});

test("the application of a style is offered from the installed applications, and typed text stays", async () => {
  await app.step("the installed applications are offered beside the application field", async () => {
    const names = await app.browser.execute(() => [...document.querySelectorAll("#app_style_mappings-app_name-pick option")].map((o) => o.value));
    assert.ok(names.includes("quill-notes"), JSON.stringify(names));
    assert.ok(!(await app.visibleText()).includes("settings."), "no translation key shown");
  });
  await app.step("an application picked from the list fills the field and is stored with its style", async () => {
    await (await ui.control("app_style_mappings-app_name-pick")).selectByAttribute("value", "quill-notes");
    await eventually(async () => (await (await ui.control("app_style_mappings-app_name")).getValue()) === "quill-notes", { what: "the field filled" });
    await (await ui.control("app_style_mappings-style")).selectByAttribute("value", "formal");
    await (await ui.$("#app_style_mappings-add")).click();
    await expectStored("app_style_mappings", (list) => (list ?? []).some((m) => m.app_name === "quill-notes" && m.style === "formal"));
  });
});
