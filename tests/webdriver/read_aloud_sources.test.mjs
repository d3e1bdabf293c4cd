// Read aloud from a web link and from a file, through the built application: the page at the link
// (a page served over https on 127.0.0.1 under a test name, with a test certificate authority) is
// fetched, its text put in the text field, its speech fetched ahead and then read aloud by the speech worker on 127.0.0.1 and
// heard; a link the site refuses is explained in words; a file chosen in the file chooser is read
// the same way, and a file with nothing readable is refused in words.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { eventually, invokeCommand, run } from "./lib/harness.mjs";
import { activeWindow } from "./lib/history.mjs";
import { ReadAloudDesktop } from "./lib/desktop.mjs";
import { testToken } from "./lib/speech_worker.mjs";

const kHost = "links.orvalo.test";
const kLoud = 0.02;
const STORY =
  "The lighthouse keeper counted the ships every night and wrote their names in a small blue book. " +
  "In winter the storms came early, and the lamp burned from four in the afternoon until the grey morning. " +
  "Fishermen brought him bread and news from the harbour, and he gave them weather in return. " +
  "When the book was full he started another, and kept the old ones in a tin box under the stairs. " +
  "Nobody ever asked to read them, but he liked to think that one day someone would want to know which ships had passed.";
const NOTES = "Buy bread on the way home and call the plumber about the kitchen tap before Friday.";
const work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "read-sources-"));

const desktop = new ReadAloudDesktop();
let app, pulse, worker, speakers;
let site;
let base;

// A certificate authority and a certificate for kHost signed by it.
function certificates() {
  const f = (n) => path.join(work, n);
  run("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA", "-keyout", f("ca.key"), "-out", f("ca.pem")]);
  run("openssl", ["req", "-newkey", "rsa:2048", "-nodes", "-subj", `/CN=${kHost}`, "-keyout", f("site.key"), "-out", f("site.csr")]);
  fs.writeFileSync(f("site.ext"), `subjectAltName=DNS:${kHost}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n`);
  run("openssl", ["x509", "-req", "-in", f("site.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", f("site.ext"), "-out", f("site.pem")]);
  return { ca: f("ca.pem"), key: fs.readFileSync(f("site.key")), cert: fs.readFileSync(f("site.pem")) };
}

before(async () => {
  const tls = certificates();
  site = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    if (req.url === "/story") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<html><head><title>The keeper</title></head><body><nav>Home</nav><article><p>${STORY}</p></article></body></html>`);
    } else {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("missing");
    }
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  base = `${kHost}:${site.address().port}`;
  ({ app, pulse, worker, speakers } = await desktop.start("read_aloud_sources", {
    worker: { wordMs: 300 },
    env: {
      ORVALO_TEST_HOOKS: "1",
      ORVALO_TEST_LINK_RESOLVE: `${base}:127.0.0.1`,
      ORVALO_TEST_LINK_CA: tls.ca,
      ORVALO_TEST_LINK_LOOPBACK_HOSTS: kHost,
    },
  }));
});
after(async () => {
  await desktop.stop();
  await new Promise((resolve) => (site ? site.close(resolve) : resolve()));
  fs.rmSync(work, { recursive: true, force: true });
});

async function rowMessage(browser, id) {
  return await browser.execute((s) => document.querySelector(`#${s}-row .row-message`)?.textContent ?? "", id);
}

async function waitForMessage(browser, id, pattern) {
  let seen = "";
  try {
    return await eventually(async () => {
      seen = await rowMessage(browser, id);
      return pattern.test(seen) ? seen : null;
    }, { timeout: 30000, what: `the message beside ${id}` });
  } catch (e) {
    e.message += `\n--- it read: ${JSON.stringify(seen)}`;
    throw e;
  }
}

const spokenText = () => worker.spoken().map((b) => b.text).join(" ");

test("a web link is fetched, read aloud and heard; a refused link is explained", async () => {
  const { browser } = app;
  await app.step("signed in, on the Read aloud page", async () => {
    await app.openPage("Read aloud");
    assert.deepEqual(await invokeCommand(browser, "set_auth_session", { accessToken: testToken(), deviceId: "dev-webdriver" }), { ok: null });
    await (await browser.$("#read-link-address")).waitForDisplayed({ timeout: 20000 });
  });
  await app.step("a link the site refuses is explained in words", async () => {
    await browser.$("#read-link-address").setValue(`${base}/gone`);
    await browser.$("#read-link-open").click();
    await waitForMessage(browser, "read-link", /answered with error 404/);
    assert.equal(await browser.$("#read-text").getValue(), "", "nothing put in the text field");
  });
  await app.step("the page's text goes into the text field, with its title", async () => {
    await browser.$("#read-link-address").clearValue();
    await browser.$("#read-link-address").setValue(`${base}/story`);
    await browser.$("#read-link-open").click();
    await waitForMessage(browser, "read-link", /“The keeper”: \d+ words/);
    const text = await browser.$("#read-text").getValue();
    assert.ok(text.includes(STORY), text);
  });
  await app.step("its speech is fetched ahead, before Read aloud is pressed", async () => {
    await eventually(() => spokenText().includes("lighthouse keeper counted the ships"), { timeout: 30000, what: "the worker asked for the page's text" }).catch((e) =>
      assert.fail(`${e.message}: asked for ${JSON.stringify(worker.spoken().map((b) => b.text))}`),
    );
    assert.ok(speakers.rms(400) < kLoud, "nothing is played yet");
  });
  await app.step("Read aloud reads the page's text and it is heard", async () => {
    await browser.$("#read-start").click();
    await app.waitForText(/Reading part \d+ of \d+/);
    await eventually(() => speakers.rms(400) > kLoud, { timeout: 20000, what: "the reading heard on the speakers" });
    await app.screenshot("read_aloud_link");
    await browser.$("#read-stop").click();
    await eventually(async () => !(await browser.$("#read-stop").isExisting()), { timeout: 20000, what: "the reading stopped" });
  });
});

// Opens the file chooser with `button` and chooses `file` in it: while the chooser has the focus,
// its location is typed (Ctrl+L, the path, Enter), again until the chooser has gone.
async function chooseFile(browser, button, file) {
  const before = activeWindow();
  await browser.$(button).click();
  await eventually(() => {
    const w = activeWindow();
    return w !== "" && w !== before;
  }, { timeout: 20000, what: "the file chooser" });
  await eventually(async () => {
    const w = activeWindow();
    if (w === before) return true;
    if (w !== "") {
      run("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
      run("xdotool", ["type", "--delay", "10", file]);
      run("xdotool", ["key", "Return"]);
    }
    return await eventually(() => activeWindow() === before, { timeout: 3000, what: "the chooser closed" }).catch(() => false);
  }, { timeout: 40000, what: `choosing ${file}` });
}

test("a chosen file is read aloud; a file with no text is refused in words", async () => {
  const { browser } = app;
  const notes = path.join(work, "notes.md");
  const blank = path.join(work, "blank.txt");
  fs.writeFileSync(notes, `# Errands\n${NOTES}\n`);
  fs.writeFileSync(blank, "\n  \n\n");
  await app.step("a Markdown file's text goes into the text field and is read", async () => {
    await chooseFile(browser, "#read-file-open", notes);
    await waitForMessage(browser, "read-file", /notes\.md: \d+ words/);
    assert.ok((await browser.$("#read-text").getValue()).includes(NOTES));
    await browser.$("#read-start").click();
    await eventually(() => spokenText().includes("call the plumber"), { timeout: 30000, what: "the worker asked for the file's text" });
    await app.screenshot("read_aloud_file");
    await browser.$("#read-stop").click();
  });
  await app.step("a file with nothing readable in it is refused in words", async () => {
    await chooseFile(browser, "#read-file-open", blank);
    await waitForMessage(browser, "read-file", /That file has no text to read/);
    await app.screenshot("read_aloud_file_refused");
  });
});
