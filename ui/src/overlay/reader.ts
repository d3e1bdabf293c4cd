// The reading panel: while Read Aloud reads with the text shown, the recording overlay shows the
// text with the word being spoken highlighted, and the controls of the reading: pause and resume,
// skip by ten seconds, go to the word or the part before or after, speed (the pitch is kept),
// focus mode, font size, the compact strip, moving the reading to the main window, pinning the
// panel where it is (a pinned panel that is moved stores its new place), and closing it. A click
// on a word goes there. The panel's choices are the reading-panel settings, so it opens the next
// time the way it was left. While Orvalo works on this computer and Read aloud speaks with cloud
// voices, a pill says so until it is acknowledged (here or on the Read page).
import {
  changeReadAloudCloudNoticeDismissedSetting,
  changeReadAloudFocusModeSetting,
  changeReadAloudSpeedSetting,
  closeReadingOverlay,
  getAppSettings,
  jumpReadAloud,
  saveReadingPanelLayout,
  seekSpeaking,
  setReadingPanelFontSize,
  setReadingPanelPinned,
  setReadingView,
  setTtsRate,
  skipSpeaking,
  startReadingCornerResize,
  startReadingPanelDrag,
  togglePauseSpeaking,
} from "../bindings";
import { listen } from "../ipc";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";
import {
  applyReadingEvent,
  cloudNoticeShown,
  emptyReading,
  goToChunk,
  goToWord,
  nextFontSize,
  nextSpeed,
  sentenceOf,
  speedLabel,
  spokenWord,
  startReading,
  type GoTo,
  type Reading,
} from "./reader_model";

interface PanelSettings {
  fontSize: number;
  focus: boolean;
  pinned: boolean;
  speed: number;
  // The notice that the reading goes to cloud voices while Orvalo works on this computer.
  cloudNotice: boolean;
}

function log(line: string) {
  console.info(`[reader] ${line}`);
}

function button(id: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.id = id;
  b.className = "reader-button";
  b.addEventListener("click", onClick);
  return b;
}

// How the panel's place is watched after its grip was pressed: every 100 ms for 20 s; it is at
// rest after three looks at the same place.
const MOVE_TICK_MS = 100;
const MOVE_REST_TICKS = 3;
const MOVE_WATCH_MS = 20000;

export function startReaderPanel() {
  const root = document.getElementById("reader") as HTMLElement;
  let r: Reading = emptyReading();
  let panel: PanelSettings = { fontSize: 15, focus: false, pinned: false, speed: 1, cloudNotice: false };
  let view = "reader";
  let shown = -1;
  let near = { first: -1, last: -1 };
  let spans: HTMLElement[] = [];
  let timer: ReturnType<typeof setInterval> | null = null;

  // ---- the panel's parts
  const bar = document.createElement("div");
  bar.className = "reader-bar";
  const grip = document.createElement("div");
  grip.className = "reader-grip";
  grip.id = "reader-grip";
  const status = document.createElement("span");
  status.className = "reader-status";
  status.id = "reader-status";
  status.setAttribute("role", "status");
  grip.append(status);
  // The cloud voices notice as a pill: a click acknowledges it, for the Read page's banner too.
  const cloudPill = button("reader-cloud-notice", () => void dismissCloudNotice());
  cloudPill.classList.add("reader-pill");
  const pin = button("reader-pin", () => void togglePin());
  const compact = button("reader-compact", () => void switchView(view === "compact" ? "reader" : "compact"));
  const toApp = button("reader-app", () => void switchView("app"));
  const close = button("reader-close", () => void closeReadingOverlay());
  bar.append(grip, cloudPill, pin, compact, toApp, close);

  const text = document.createElement("div");
  text.className = "reader-text";
  text.id = "reader-text";
  text.setAttribute("role", "document");
  const line = document.createElement("div");
  line.className = "reader-line";
  line.id = "reader-line";

  const controls = document.createElement("div");
  controls.className = "reader-controls";
  controls.setAttribute("role", "toolbar");
  const prevChunk = button("reader-prev-chunk", () => go(goToChunk(r, -1)));
  const prevWord = button("reader-prev-word", () => go(goToWord(r, Math.max(0, current() - 1))));
  const back = button("reader-back", () => void skipSpeaking(-10000));
  const pause = button("reader-pause", () => void togglePauseSpeaking().then((p) => log(`paused=${p}`)));
  const forward = button("reader-forward", () => void skipSpeaking(10000));
  const nextWord = button("reader-next-word", () => go(goToWord(r, current() + 1)));
  const nextChunk = button("reader-next-chunk", () => go(goToChunk(r, 1)));
  const speed = button("reader-speed", () => void changeSpeed(nextSpeed(r.rate)));
  const focus = button("reader-focus", () => void changeFocus(!panel.focus));
  const smaller = button("reader-smaller", () => void changeFont(-1));
  const larger = button("reader-larger", () => void changeFont(1));
  controls.append(prevChunk, prevWord, back, pause, forward, nextWord, nextChunk, speed, focus, smaller, larger);

  const corners = ["NorthWest", "NorthEast", "SouthWest", "SouthEast"].map((corner) => {
    const c = document.createElement("div");
    c.className = `reader-corner ${corner}`;
    c.dataset.corner = corner;
    c.addEventListener("mousedown", (e) => {
      e.preventDefault();
      void startReadingCornerResize(corner, e.clientX, e.clientY).catch((err) => log(`resize: ${err}`));
    });
    return c;
  });
  grip.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    void startReadingPanelDrag(e.clientX, e.clientY).then(watchMove, (err) => log(`drag: ${err}`));
  });
  root.append(bar, text, line, controls, ...corners);

  // ---- words and labels
  const current = () => (shown >= 0 ? shown : Math.max(0, r.wordOffsets[r.chunk] ?? 0));

  function labels() {
    const set = (b: HTMLButtonElement, key: string, label: string, args?: Record<string, unknown>) => {
      b.textContent = t(key, args);
      b.setAttribute("aria-label", t(label, args));
      b.title = t(label, args);
    };
    set(prevChunk, "reader.prevChunk.short", "reader.prevChunk");
    set(prevWord, "reader.prevWord.short", "reader.prevWord");
    set(back, "reader.back.short", "reader.back");
    set(pause, r.paused ? "reader.resume.short" : "reader.pause.short", r.paused ? "reader.resume" : "reader.pause");
    set(forward, "reader.forward.short", "reader.forward");
    set(nextWord, "reader.nextWord.short", "reader.nextWord");
    set(nextChunk, "reader.nextChunk.short", "reader.nextChunk");
    speed.textContent = speedLabel(r.rate);
    speed.setAttribute("aria-label", t("reader.speed", { speed: speedLabel(r.rate) }));
    speed.title = speed.getAttribute("aria-label") ?? "";
    set(focus, "reader.focus.short", panel.focus ? "reader.focus.off" : "reader.focus.on");
    focus.setAttribute("aria-pressed", String(panel.focus));
    set(smaller, "reader.smaller.short", "reader.smaller");
    set(larger, "reader.larger.short", "reader.larger");
    set(pin, panel.pinned ? "reader.unpin.short" : "reader.pin.short", panel.pinned ? "reader.unpin" : "reader.pin");
    pin.setAttribute("aria-pressed", String(panel.pinned));
    set(compact, view === "compact" ? "reader.expand.short" : "reader.compact.short", view === "compact" ? "reader.expand" : "reader.compact");
    set(toApp, "reader.toApp.short", "reader.toApp");
    set(cloudPill, "reader.cloudNotice.short", "reader.cloudNotice");
    cloudPill.hidden = !panel.cloudNotice;
    set(close, "reader.close.short", "reader.close");
    root.setAttribute("aria-label", t("reader.title"));
    status.textContent = r.finished
      ? t("reader.finished")
      : r.paused
        ? t("reader.paused")
        : r.buffering || r.chunk < 0
          ? t("reader.preparing")
          : t("reader.part", { part: r.chunk + 1, total: r.total });
    // A finished reading has nothing left to pause or move through (a click on a word reads no more).
    for (const b of [prevChunk, prevWord, back, pause, forward, nextWord, nextChunk]) b.disabled = r.finished || r.text === "";
    root.dataset.paused = String(r.paused);
    root.dataset.rate = String(r.rate);
  }

  function layout() {
    text.style.fontSize = `${panel.fontSize}px`;
    line.style.fontSize = `${panel.fontSize}px`;
    root.classList.toggle("focus", panel.focus);
    root.classList.toggle("compact", view === "compact");
    root.dataset.fontSize = String(panel.fontSize);
    root.dataset.view = view;
  }

  function renderText() {
    text.replaceChildren();
    spans = [];
    let at = 0;
    r.words.forEach((w, i) => {
      if (w.start > at) text.append(document.createTextNode(r.text.slice(at, w.start)));
      const s = document.createElement("span");
      s.className = "word";
      s.dataset.i = String(i);
      s.textContent = r.text.slice(w.start, w.end);
      text.append(s);
      spans.push(s);
      at = w.end;
    });
    if (at < r.text.length) text.append(document.createTextNode(r.text.slice(at)));
    shown = -1;
    near = { first: -1, last: -1 };
  }

  // Moves the highlight to the word being spoken (and focus mode's sentence with it).
  function highlight() {
    const word = spokenWord(r, Date.now());
    if (word === shown) return;
    if (shown >= 0) spans[shown]?.classList.remove("current");
    shown = word;
    root.dataset.word = word >= 0 ? String(word) : "";
    if (word < 0) return;
    const span = spans[word];
    span?.classList.add("current");
    const sentence = sentenceOf(r, word);
    if (sentence.first !== near.first || sentence.last !== near.last) {
      for (let i = near.first; i >= 0 && i <= near.last; i++) spans[i]?.classList.remove("near");
      for (let i = sentence.first; i >= 0 && i <= sentence.last; i++) spans[i]?.classList.add("near");
      near = sentence;
      line.textContent = sentence.first >= 0 ? r.text.slice(r.words[sentence.first].start, r.words[sentence.last].end) : "";
    }
    if (span && view !== "compact") {
      const top = span.offsetTop - text.offsetTop;
      if (top < text.scrollTop || top > text.scrollTop + text.clientHeight - span.offsetHeight * 2)
        text.scrollTop = Math.max(0, top - text.clientHeight / 3);
    }
  }

  function run(on: boolean) {
    if (on && timer === null) timer = setInterval(highlight, 50);
    if (!on && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }

  // ---- what the controls ask
  function go(to: GoTo | null) {
    if (!to) return;
    log(to.kind === "seek" ? `seek ${to.ms}` : `jump ${to.chunk}/${to.word}`);
    if (to.kind === "seek") void seekSpeaking(to.ms);
    else void jumpReadAloud(to.chunk, to.word);
  }
  text.addEventListener("click", (e) => {
    const target = (e.target as HTMLElement).closest?.(".word") as HTMLElement | null;
    if (!target || target.dataset.i === undefined) return;
    go(goToWord(r, Number(target.dataset.i)));
  });
  root.addEventListener("keydown", (e) => {
    if ((e.target as HTMLElement).tagName === "BUTTON" && (e.key === " " || e.key === "Enter")) return;
    if (e.key === " ") void togglePauseSpeaking();
    else if (e.key === "ArrowRight") go(goToWord(r, current() + 1));
    else if (e.key === "ArrowLeft") go(goToWord(r, Math.max(0, current() - 1)));
    else if (e.key === "Escape") void closeReadingOverlay();
    else return;
    e.preventDefault();
  });

  async function changeSpeed(value: number) {
    log(`speed ${value}`);
    r = { ...r, rate: value };
    panel.speed = value;
    labels();
    // Stored first: the windows reload the settings when they hear the new rate.
    await changeReadAloudSpeedSetting(value);
    await setTtsRate(value);
  }
  async function changeFocus(on: boolean) {
    panel.focus = on;
    layout();
    labels();
    await changeReadAloudFocusModeSetting(on);
  }
  async function changeFont(delta: number) {
    panel.fontSize = nextFontSize(panel.fontSize, delta);
    layout();
    await setReadingPanelFontSize(panel.fontSize);
  }
  async function dismissCloudNotice() {
    try {
      await changeReadAloudCloudNoticeDismissedSetting(true);
      panel.cloudNotice = false;
    } catch (e) {
      log(`cloud notice: ${e}`);
    }
    labels();
  }
  async function togglePin() {
    const next = !panel.pinned;
    try {
      await setReadingPanelPinned(next);
      panel.pinned = next;
    } catch (e) {
      log(`pin: ${e}`);
    }
    labels();
  }
  // A move of the pinned panel is the window system's drag, which tells the page nothing when it
  // ends: the page looks at the panel's place for a while after the grip was pressed and stores
  // the layout each time the panel has come to rest somewhere new. (A corner resize stores it in
  // the core when it ends.)
  let moveWatch: ReturnType<typeof setInterval> | null = null;
  function watchMove() {
    if (moveWatch !== null) clearInterval(moveWatch);
    const began = Date.now();
    let stored = { x: window.screenX, y: window.screenY };
    let last = stored;
    let still = 0;
    moveWatch = setInterval(() => {
      const now = { x: window.screenX, y: window.screenY };
      still = now.x === last.x && now.y === last.y ? still + 1 : 0;
      last = now;
      if (still >= MOVE_REST_TICKS && (now.x !== stored.x || now.y !== stored.y)) {
        stored = now;
        if (panel.pinned) {
          log(`moved to ${now.x},${now.y}`);
          void saveReadingPanelLayout().catch((err) => log(`layout: ${err}`));
        }
      }
      if (Date.now() - began > MOVE_WATCH_MS && moveWatch !== null) {
        clearInterval(moveWatch);
        moveWatch = null;
      }
    }, MOVE_TICK_MS);
  }

  async function switchView(next: string) {
    try {
      await setReadingView(next, false);
      if (next !== "app") view = next;
    } catch (e) {
      log(`view: ${e}`);
    }
    layout();
    labels();
  }

  async function loadSettings() {
    try {
      const s = await getAppSettings();
      panel = {
        fontSize: s.read_aloud_font_size ?? 15,
        focus: s.read_aloud_focus_mode === true,
        pinned: s.read_aloud_panel_pinned === true,
        speed: s.read_aloud_speed ?? 1,
        cloudNotice: cloudNoticeShown(s),
      };
      // The reading plays at the stored speed (the core sets it from the setting without an event).
      if (r.rate !== panel.speed) r = applyReadingEvent(r, "tts-rate", panel.speed, Date.now());
    } catch (e) {
      log(`settings: ${e}`);
    }
    layout();
    labels();
  }

  // ---- what the core says
  listen<boolean>("overlay-reading-mode", (e) => {
    const on = e.payload === true;
    document.body.dataset.reading = on ? "on" : "off";
    root.classList.toggle("hidden", !on);
    if (on) {
      view = "reader";
      void loadSettings();
    }
    run(on && !r.finished);
  });
  listen<unknown>("read-aloud-text", (e) => {
    const next = startReading(e.payload, panel.speed);
    if (!next) return;
    r = next;
    renderText();
    labels();
    run(document.body.dataset.reading === "on");
    log(`text ${r.words.length} words in ${r.total} parts`);
  });
  for (const name of ["read-aloud-chunk", "read-aloud-buffering", "tts-audio-started", "tts-playhead", "tts-seeked", "tts-paused", "tts-rate", "read-aloud-finished"]) {
    listen<unknown>(name, (e) => {
      const before = r;
      r = applyReadingEvent(r, name, e.payload, Date.now());
      if (name === "tts-rate" && r.rate !== before.rate) panel.speed = r.rate;
      if (name === "read-aloud-finished") {
        run(false);
        if (shown >= 0) spans[shown]?.classList.remove("current");
        shown = -1;
      }
      if (before.paused !== r.paused || before.buffering !== r.buffering || before.chunk !== r.chunk || before.rate !== r.rate || before.finished !== r.finished) labels();
      if (name !== "read-aloud-finished") highlight();
    });
  }
  listen<string>("reading-view", (e) => {
    if (typeof e.payload === "string" && e.payload !== "app") view = e.payload;
    layout();
    labels();
  });
  listen<unknown>("settings-changed", () => {
    if (document.body.dataset.reading === "on") void loadSettings();
  });
  followLanguage(labels);
  layout();
  labels();
}
