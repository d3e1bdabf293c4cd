// What the long-list tests and benchmarks share: a history and a meeting of any size written
// straight into the account's history database (while the application is stopped: one statement
// each, so 100,000 rows take a moment), the windowed lists' rows as the page draws them, scrolling
// a list to its end until its last row is drawn, and the page's long tasks.
import fs from "node:fs";
import { eventually, run } from "./harness.mjs";
import { historyDatabase } from "./history.mjs";

const kTopics = ["budget", "holiday", "garden", "invoice", "kitchen"];

function sqlite(statements) {
  const db = historyDatabase();
  if (!db) throw new Error("no history database yet: start the application once first");
  run("sqlite3", ["-cmd", ".timeout 10000", db], { input: statements, timeout: 120000 });
}

// `n` dictations, row i (0 the newest) at `now` − 60·i seconds, with the text
// "dictation number i about the <topic>" (polished: "Dictation number i about the <topic>.").
export function fillHistory(n, now) {
  const topics = `CASE i % 5 ${kTopics.map((t, k) => `WHEN ${k} THEN '${t}'`).join(" ")} END`;
  sqlite(`
    DELETE FROM transcription_history;
    WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < ${n - 1})
    INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, post_processed_text, is_agent, app_name, kind)
    SELECT 'orvalo-' || (${now} - i * 60), ${now} - i * 60, 0, 'Recording ' || i,
           'dictation number ' || i || ' about the ' || ${topics},
           'Dictation number ' || i || ' about the ' || ${topics} || '.',
           0, CASE i % 2 WHEN 0 THEN 'Gedit' ELSE 'Slack' END, 'dictation'
    FROM c;`);
}

// A ready meeting `id` of `segments` segments, 2 s each, in runs of three: "you" for the even
// runs, "them:1" for the odd ones; segment i reads "segment i of the meeting".
export function fillMeeting(id, title, segments, startedAtMs) {
  sqlite(`
    DELETE FROM meeting_segments WHERE meeting_id = '${id}';
    DELETE FROM meetings WHERE id = '${id}';
    INSERT INTO meetings (id, title, source, started_at, duration_ms, status, has_system_audio)
    VALUES ('${id}', '${title}', 'recording', ${startedAtMs}, ${segments * 2000}, 'ready', 1);
    WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < ${segments - 1})
    INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text)
    SELECT '${id}', CASE (i / 3) % 2 WHEN 0 THEN 'you' ELSE 'them:1' END, i * 2000, i * 2000 + 1900,
           'segment ' || i || ' of the meeting'
    FROM c;`);
}

// The rows of the list `list` (a CSS selector) the page draws now: position, count, text.
export async function drawnRows(browser, list) {
  return await browser.execute((list) => {
    const el = document.querySelector(list);
    if (!el) return [];
    return Array.from(el.querySelectorAll(":scope > [aria-posinset]"), (r) => ({
      at: Number(r.getAttribute("aria-posinset")),
      of: Number(r.getAttribute("aria-setsize")),
      text: r.innerText,
    }));
  }, list);
}

// Scrolls `list` to its end, again while rows measured on the way move the end, until its last
// row is drawn (and read, for a list that reads its rows as it scrolls); answers that row.
export async function scrollToEnd(browser, list, { timeout = 30000 } = {}) {
  return await eventually(async () => {
    const last = await browser.execute((list) => {
      const el = document.querySelector(list);
      if (!el) return null;
      el.scrollTop = el.scrollHeight;
      const rows = el.querySelectorAll(":scope > [aria-posinset]");
      const r = rows[rows.length - 1];
      if (!r) return null;
      const at = Number(r.getAttribute("aria-posinset"));
      const of = Number(r.getAttribute("aria-setsize"));
      const box = el.getBoundingClientRect();
      const seen = r.getBoundingClientRect();
      const read = r.getAttribute("aria-busy") !== "true";
      return at === of && read && seen.top < box.bottom && seen.bottom > box.top ? { at, of, text: r.innerText } : null;
    }, list);
    return last;
  }, { timeout, interval: 50, what: `the last row of ${list} on screen` });
}

// From now on the page notes its long tasks (over 50 ms, as the browser reports them) and the
// longest time its thread did not come back to a 10 ms timer; `longTasks` reads both, in ms.
export async function watchLongTasks(browser) {
  return await browser.execute(() => {
    const w = window;
    w.__orvaloLong = { tasks: [], gap: 0, supported: false };
    try {
      if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
        w.__orvaloLong.supported = true;
        w.__orvaloLongObserver?.disconnect();
        w.__orvaloLongObserver = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) w.__orvaloLong.tasks.push(e.duration);
        });
        w.__orvaloLongObserver.observe({ type: "longtask" });
      }
    } catch {
      w.__orvaloLong.supported = false;
    }
    clearInterval(w.__orvaloTick);
    let last = performance.now();
    w.__orvaloTick = setInterval(() => {
      const now = performance.now();
      w.__orvaloLong.gap = Math.max(w.__orvaloLong.gap, now - last - 10);
      last = now;
    }, 10);
    return w.__orvaloLong.supported;
  });
}

export async function longTasks(browser) {
  return await browser.execute(() => {
    const l = window.__orvaloLong ?? { tasks: [], gap: 0, supported: false };
    return { supported: l.supported, longest: Math.max(0, ...l.tasks), count: l.tasks.length, gap: Math.round(l.gap) };
  });
}

// The resident size in MB of this desktop's web process (the one the page runs in: the largest of
// them), found by the runtime folder run.sh gave this file.
export function webProcessMb() {
  const runtime = `XDG_RUNTIME_DIR=${process.env.XDG_RUNTIME_DIR}`;
  let most = 0;
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      if (!fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(runtime)) continue;
      const kb = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      most = Math.max(most, kb / 1024);
    } catch {
      // a process that ended meanwhile, or not ours
    }
  }
  return Math.round(most);
}
