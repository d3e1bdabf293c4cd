// Benchmark (not a test: it prints, it does not fail on a figure) of the long lists through the
// application as built, under WebDriver: History with 100 and with 100,000 dictations, and a
// meeting of 100 and of 200,000 segments, written straight into the history database. For each
// size: opening History (from the start: the page's first read of the history is part of it),
// a search that finds one row, a delete of it, scrolling to the last row, opening the meeting's
// page until its first blocks are drawn and until its last part is in, the longest task on the
// page's thread during each (a PerformanceObserver for long tasks where the view offers one; the
// longest time a 10 ms timer came late in any case), and the web process's resident size. The two
// sizes take turns, a pass of each per round (small, large, small, …), so that the machine's load
// falls on both alike; a pass times several searches, each from the whole list for a row at the
// same depth on both sides. Printed as the large figure, the small one and their ratio, with the
// goal beside it: each figure the median of its side's passes (a search's, of all its searches),
// a longest task the longest of them.
//
//   ORVALO_BIN=build/bin/orvalo ORVALO_WEBDRIVER_ARTIFACTS=build/test-artifacts/bench \
//   ORVALO_TEST_SCRIPTED_WHISPER_MODEL=build/tests/test-models/whisper/ggml-tiny-scripted.bin \
//     sh tests/webdriver/run.sh bench/webdriver/lists_bench.mjs
//
// Sizes other than the default: ORVALO_BENCH_ROWS=20000 ORVALO_BENCH_SEGMENTS=20000; rounds:
// ORVALO_BENCH_ROUNDS=3 (the default); searches in a pass: ORVALO_BENCH_SEARCHES=3.
import { after, test } from "node:test";
import { startApplication } from "../../tests/webdriver/lib/harness.mjs";
import { installScriptedModel } from "../../tests/webdriver/lib/history.mjs";
import { fillHistory, fillMeeting, longTasks, watchLongTasks, webProcessMb } from "../../tests/webdriver/lib/lists.mjs";

const kSmall = 100;
const kRows = Number(process.env.ORVALO_BENCH_ROWS ?? 100_000);
const kSegments = Number(process.env.ORVALO_BENCH_SEGMENTS ?? 200_000);
const kMeeting = "mtg-1700000000000";
const kWait = 600_000;
const kRounds = Math.max(1, Number(process.env.ORVALO_BENCH_ROUNDS ?? 3));
const kSearches = Math.max(1, Number(process.env.ORVALO_BENCH_SEARCHES ?? 3));
const now = Math.floor(Date.now() / 1000);

let app;
after(async () => {
  await app?.stop();
});

// Puts in the page `__benchUntil(probe, start, deadline, done)`: waits each frame until `probe()`
// holds, then answers the milliseconds since `start` through `done`.
async function installUntil(browser) {
  await browser.execute(() => {
    window.__benchUntil = (probe, start, deadline, done) => {
      const tick = () => {
        let ok = false;
        try {
          ok = probe();
        } catch {
          ok = false;
        }
        if (ok) return done({ ms: performance.now() - start });
        if (performance.now() > deadline) return done({ error: "deadline" });
        requestAnimationFrame(tick);
      };
      tick();
    };
  });
}

// Types `query` into the search field at once and answers the milliseconds until the count says
// `expected()` (and, when `one`, a single row is drawn).
async function typeSearch(browser, query, expected, one) {
  return await browser.executeAsync(
    (query, expected, one, wait, done) => {
      const field = document.querySelector("#history-search");
      const start = performance.now();
      field.value = query;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      window.__benchUntil(
        () =>
          document.querySelector("#history-count").textContent === expected &&
          (!one || document.querySelectorAll("#history-list > li.history-row").length === 1),
        start,
        start + wait,
        done,
      );
    },
    query,
    expected(),
    one,
    kWait - 5000,
  );
}

// The longer of two long-task readings.
function longer(a, b) {
  return { supported: a.supported || b.supported, longest: Math.max(a.longest, b.longest), count: a.count + b.count, gap: Math.max(a.gap, b.gap) };
}

async function measureHistory(n) {
  const { browser } = app;
  const out = {};
  await watchLongTasks(browser);
  const t0 = Date.now();
  // Opening: from the start of the window to the first rows drawn with the count known.
  await app.openPage("History", { timeout: kWait });
  await browser.waitUntil(async () => (await browser.$("#history-count").getText()) === `${n} of ${n}`, { timeout: kWait, interval: 20 });
  await browser.waitUntil(async () => (await browser.$$("#history-list > li.history-row:not(.pending)")).length > 0, { timeout: kWait, interval: 20 });
  out.open = Date.now() - t0;
  out.openLong = await longTasks(browser);
  // Opening again, the history already read: Home, then History.
  await app.openPage("Home", { timeout: kWait });
  await watchLongTasks(browser);
  const t1 = Date.now();
  await app.openPage("History", { timeout: kWait });
  await browser.waitUntil(async () => (await browser.$$("#history-list > li.history-row:not(.pending)")).length > 0, { timeout: kWait, interval: 20 });
  out.reopen = Date.now() - t1;
  out.reopenLong = await longTasks(browser);

  // Searches for one row each, at the same depths of both lists, each typed into the whole list
  // and taken back to it afterwards (the way back is not timed).
  await installUntil(browser);
  out.searches = [];
  out.searchLong = { supported: false, longest: 0, count: 0, gap: 0 };
  for (let k = 0; k < kSearches; k++) {
    const depth = kSearches === 1 ? 0.77 : 0.23 + (0.54 * k) / (kSearches - 1);
    const query = `number ${Math.floor(n * depth)} about`;
    await watchLongTasks(browser);
    const search = await typeSearch(browser, query, () => `1 of ${n}`, true);
    out.searches.push(search.ms ?? search.error);
    out.searchLong = longer(out.searchLong, await longTasks(browser));
    if (k < kSearches - 1) await typeSearch(browser, "", () => `${n} of ${n}`, false);
  }
  await watchLongTasks(browser);
  const deleted = await browser.executeAsync(
    (expected, wait, done) => {
      const buttonNamed = (root, name) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === name);
      const row = document.querySelector("#history-list > li.history-row");
      const start = performance.now();
      buttonNamed(row, "Delete").click();
      window.__benchUntil(() => row.querySelector("div[role=alertdialog]") !== null, start, start + wait, () => {
        buttonNamed(row.querySelector("div[role=alertdialog]"), "Delete").click();
        window.__benchUntil(() => document.querySelector("#history-count").textContent === expected, start, start + wait, done);
      });
    },
    `0 of ${n - 1}`,
    kWait - 5000,
  );
  out.delete = deleted.ms ?? deleted.error;
  out.deleteLong = await longTasks(browser);

  // Back to every row, then to the last one.
  await typeSearch(browser, "", () => `${n - 1} of ${n - 1}`, false);
  await watchLongTasks(browser);
  const scrolled = await browser.executeAsync(
    (wait, done) => {
      const list = document.querySelector("#history-list");
      const start = performance.now();
      window.__benchUntil(
        () => {
          list.scrollTop = list.scrollHeight;
          const rows = list.querySelectorAll(":scope > [aria-posinset]");
          const last = rows[rows.length - 1];
          if (!last || last.getAttribute("aria-posinset") !== last.getAttribute("aria-setsize")) return false;
          // a row the page has not read yet is a placeholder: the last row counts once it is read
          if (last.getAttribute("aria-busy") === "true") return false;
          const box = list.getBoundingClientRect();
          const r = last.getBoundingClientRect();
          return r.bottom <= box.bottom + 1 && r.bottom > box.top;
        },
        start,
        start + wait,
        done,
      );
    },
    kWait - 5000,
  );
  out.scroll = scrolled.ms ?? scrolled.error;
  out.scrollLong = await longTasks(browser);
  out.webMb = webProcessMb();
  await app.screenshot(`lists_bench_history_${n}`);
  return out;
}

async function measureMeeting(segments) {
  const { browser } = app;
  await app.openPage("Meetings", { timeout: kWait });
  const open = await browser.$(`li.meeting-row[data-id="${kMeeting}"] button.meeting-open`);
  await open.waitForClickable({ timeout: kWait });
  await watchLongTasks(browser);
  const t0 = Date.now();
  await open.click();
  await browser.waitUntil(async () => (await browser.$$("#transcript-blocks > li.transcript-block")).length > 0, { timeout: kWait, interval: 20 });
  const ms = Date.now() - t0;
  const long = await longTasks(browser);
  // The page reads a long meeting in parts: until its last part is in, the list holds fewer
  // blocks than the meeting (three segments a block here).
  await watchLongTasks(browser);
  const blocks = Math.ceil(segments / 3);
  await browser.waitUntil(async () => Number(await browser.$("#transcript-blocks").getAttribute("data-count")) === blocks, { timeout: kWait, interval: 20 });
  const whole = Date.now() - t0;
  const wholeLong = await longTasks(browser);
  await app.screenshot(`lists_bench_meeting_${segments}`);
  await app.openPage("Home", { timeout: kWait });
  return { open: ms, openLong: long, whole, wholeLong, webMb: webProcessMb() };
}

// The reads the pages make, timed from the page through the bridge alone (no drawing): the part
// of the opening figures that is the core's answer path, not the page's own work.
async function timedRead(browser, command, args) {
  return await browser.executeAsync(
    (command, args, done) => {
      const start = performance.now();
      window.__ORVALO__.invoke(command, args).then(
        (value) =>
          done({
            ms: performance.now() - start,
            size: Array.isArray(value) ? value.length : Array.isArray(value?.segments) ? value.segments.length : Array.isArray(value?.entries) ? value.entries.length : 0,
          }),
        (e) => done({ error: String(e) }),
      );
    },
    command,
    args,
  );
}

async function pass(rows, segments) {
  await app?.stop();
  fillHistory(rows, now);
  fillMeeting(kMeeting, "Bench meeting", segments, (now - 3600) * 1000);
  app = await startApplication(`lists_bench_${rows}`);
  await app.browser.setTimeout({ script: kWait });
  const history = await measureHistory(rows);
  const meeting = await measureMeeting(segments);
  await watchLongTasks(app.browser);
  history.read = await timedRead(app.browser, "get_history_entries", {});
  history.readLong = await longTasks(app.browser);
  await watchLongTasks(app.browser);
  history.page = await timedRead(app.browser, "get_history_entries_page", { offset: 0, limit: 100, query: null, kind: null });
  history.pageLong = await longTasks(app.browser);
  history.lastPage = await timedRead(app.browser, "get_history_entries_page", { offset: Math.max(0, rows - 100), limit: 100, query: null, kind: null });
  history.searchRead = await timedRead(app.browser, "get_history_entries_page", { offset: 0, limit: 100, query: "about the garden", kind: null });
  await watchLongTasks(app.browser);
  meeting.read = await timedRead(app.browser, "get_meeting_detail", { id: kMeeting });
  meeting.readLong = await longTasks(app.browser);
  await watchLongTasks(app.browser);
  meeting.firstPart = await timedRead(app.browser, "get_meeting_detail_part", { id: kMeeting, offset: 0, limit: 600 });
  meeting.firstPartLong = await longTasks(app.browser);
  return { history, meeting };
}

const median = (values) => {
  const v = values.filter((x) => typeof x === "number").sort((a, b) => a - b);
  if (v.length === 0) return values[0];
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// One side's passes as one: each figure the median of the passes (a search, of all its searches;
// a read, of its times), each long-task reading the longest of them.
function combined(list) {
  const merge = (objects) => {
    const out = {};
    for (const key of Object.keys(objects[0])) {
      const values = objects.map((o) => o[key]);
      if (key === "searches") out[key] = values.flat();
      else if (values[0] && typeof values[0] === "object" && "gap" in values[0]) out[key] = values.reduce(longer);
      else if (values[0] && typeof values[0] === "object") out[key] = merge(values);
      else out[key] = median(values);
    }
    return out;
  };
  const out = merge(list);
  out.history.search = median(out.history.searches);
  return out;
}

const fmt = (v) => (typeof v === "number" ? `${Math.round(v)}` : String(v));
const longest = (l) => Math.max(l.supported ? l.longest : 0, l.gap);
const ratio = (a, b) => (typeof a === "number" && typeof b === "number" && b > 0 ? (a / b).toFixed(2) : "-");

test("long lists: the large history and meeting against 100 rows and segments", { timeout: 4 * kWait }, async () => {
  installScriptedModel();
  app = await startApplication("lists_bench_first");
  await app.waitForText("Home", { timeout: kWait });
  const passes = { small: [], large: [] };
  for (let round = 0; round < kRounds; round++) {
    passes.small.push(await pass(kSmall, kSmall));
    passes.large.push(await pass(kRows, kSegments));
  }
  const small = combined(passes.small);
  const large = combined(passes.large);
  const lines = [
    `long lists: ${kRows} dictations against ${kSmall}; a meeting of ${kSegments} segments against ${kSmall}`,
    `long tasks reported by the view: ${large.history.openLong.supported ? "yes" : "no (the late-timer figure stands alone)"}`,
    `${kRounds} rounds, the sides in turn; ${kSearches} searches a pass; medians (longest tasks: the longest)`,
  ];
  const row = (name, a, b, goal) => lines.push(`  ${name.padEnd(34)} ${fmt(a).padStart(8)} ${fmt(b).padStart(8)} ${ratio(a, b).padStart(7)}   ${goal}`);
  lines.push(`  ${"".padEnd(34)} ${"large".padStart(8)} ${"small".padStart(8)} ${"ratio".padStart(7)}   goal`);
  row("History opens (ms, first read incl.)", large.history.open, small.history.open, "ratio <= 2");
  row("History opens again (ms)", large.history.reopen, small.history.reopen, "ratio <= 2");
  row("a search finds one row (ms, median)", large.history.search, small.history.search, "ratio <= 2");
  lines.push(`    the searches, large: ${large.history.searches.map(fmt).join(" ")}; small: ${small.history.searches.map(fmt).join(" ")}`);
  row("a delete of that row (ms)", large.history.delete, small.history.delete, "ratio <= 2");
  row("scrolling to the last row (ms)", large.history.scroll, small.history.scroll, "large <= 1000");
  for (const [name, key] of [["opening", "openLong"], ["opening again", "reopenLong"], ["search", "searchLong"], ["delete", "deleteLong"], ["scroll", "scrollLong"]])
    row(`longest task, ${name} (ms)`, longest(large.history[key]), longest(small.history[key]), "large <= 100");
  row("web process after History (MB)", large.history.webMb, small.history.webMb, `growth <= 50 (here ${large.history.webMb - small.history.webMb})`);
  row("the meeting's page opens (ms)", large.meeting.open, small.meeting.open, "large <= 1000");
  row("longest task, meeting opening (ms)", longest(large.meeting.openLong), longest(small.meeting.openLong), "large <= 100");
  row("the meeting's whole transcript in (ms)", large.meeting.whole, small.meeting.whole, "");
  row("  longest task meanwhile (ms)", longest(large.meeting.wholeLong), longest(small.meeting.wholeLong), "");
  row("web process after the meeting (MB)", large.meeting.webMb, small.meeting.webMb, "");
  lines.push("  the reads alone, through the bridge, no drawing (the answer path's share of the openings):");
  row("get_history_entries (ms)", large.history.read.ms, small.history.read.ms, "");
  row("  longest task meanwhile (ms)", longest(large.history.readLong), longest(small.history.readLong), "");
  row("get_history_entries_page, first 100 (ms)", large.history.page.ms, small.history.page.ms, "");
  row("  longest task meanwhile (ms)", longest(large.history.pageLong), longest(small.history.pageLong), "");
  row("get_history_entries_page, last 100 (ms)", large.history.lastPage.ms, small.history.lastPage.ms, "");
  row("get_history_entries_page, a search (ms)", large.history.searchRead.ms, small.history.searchRead.ms, "");
  row("get_meeting_detail (ms)", large.meeting.read.ms, small.meeting.read.ms, "");
  row("  longest task meanwhile (ms)", longest(large.meeting.readLong), longest(small.meeting.readLong), "");
  row("get_meeting_detail_part, 600 (ms)", large.meeting.firstPart.ms, small.meeting.firstPart.ms, "");
  row("  longest task meanwhile (ms)", longest(large.meeting.firstPartLong), longest(small.meeting.firstPartLong), "");
  console.log(lines.join("\n"));
  console.log(JSON.stringify({ passes }));
});
