// The Read tab: a text of one's own read aloud, the reading that runs (pause, resume, stop, save
// its audio), how readings look and sound, and the last readings with a button to hear each again.
// A reading's refusal or failure is shown in words with the button to the step that fixes it.
import { useEffect, useState } from "preact/hooks";
import {
  changeReadAloudCloudNoticeDismissedSetting,
  changeReadAloudShortcutNoticeSetting,
  changeReadAloudShowTextSetting,
  changeTtsProviderSetting,
  changeReadAloudSpeedSetting,
  getLastReadAloud,
  kokoroStatus,
  normalizeText,
  readTextWithOverlay,
  replayLastReadAloud,
  saveReadAloudAudio,
  setTtsRate,
  stopSpeaking,
  togglePauseSpeaking,
  type LastReadAloud,
} from "../../bindings";
import { Dismissible } from "../../components/Dismissible";
import { t } from "../../i18n";
import { go } from "../../app/router";
import { Row, Rows } from "../../components/Row";
import { bindingLabel, relativeTime } from "../../state/format";
import { settingsPage } from "../settings/shared";
import {
  historyChanges,
  packProgress,
  reading,
  readingActive,
  readingAudioAvailable,
  readingMessage,
  reloadSettings,
  settings,
} from "../../state/store";
import { useHistoryRows } from "../../state/history_rows";
import { SPEEDS, sentenceOf, speedLabel, spokenWord } from "../../overlay/reader_model";
import {
  cloudNoticeShown,
  fixForMessage,
  fixLabel,
  lastReadings,
  messageArgs,
  readBlocker,
  refusalSentence,
  savedReadingText,
  shortcutNoticeShown,
  snippet,
  wordCount,
  type ReadFix,
} from "./logic";
import { TextSources } from "./Sources";
import { readAloudTab } from "./tab";
import { cloud, signIn } from "../../cloud/session";

export function openFix(fix: ReadFix) {
  if (fix === "provider") void changeTtsProviderSetting("speechify").then(() => reloadSettings());
  // The window's own sign-in, from here; with no cloud named, the step that says so.
  else if (fix === "account") cloud.value.phase === "no-cloud" ? go("first-run", "account") : void signIn();
  else if (fix === "voice") readAloudTab.value = "voices";
  else {
    settingsPage.value = "dictation";
    go("settings");
  }
}

function FixButton(props: { fix: ReadFix | null }) {
  if (!props.fix) return null;
  const fix = props.fix;
  return (
    <button type="button" class="row-button suggested" id={`read-fix-${fix}`} onClick={() => openFix(fix)}>
      {fixLabel(fix)}
    </button>
  );
}

// The sentence of a refusal or failure, with its fix.
function Problem(props: { id: string; text: string; fix: ReadFix | null; onDismiss?: () => void }) {
  return (
    <div class="notice" role="alert" id={props.id}>
      <div class="notice-text">{props.text}</div>
      <FixButton fix={props.fix} />
      {props.onDismiss ? (
        <button type="button" class="row-button" onClick={props.onDismiss}>
          {t("fix.dismiss")}
        </button>
      ) : null}
    </div>
  );
}

// The reading that runs or ran last: where it is, the word being spoken, and its controls.
function NowReading() {
  const r = reading.value;
  const active = readingActive.value;
  const [tick, setTick] = useState(0);
  const [saveNote, setSaveNote] = useState<{ text: string; error: boolean } | null>(null);
  // A new reading's audio is not saved yet.
  useEffect(() => {
    if (active) setSaveNote(null);
  }, [active]);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setTick((n) => n + 1), 250);
    return () => clearInterval(timer);
  }, [active]);
  void tick;
  if (r.text === "") return null;
  const word = active ? spokenWord(r, Date.now()) : -1;
  const wordText = word >= 0 ? r.text.slice(r.words[word].start, r.words[word].end) : "";
  // The sentence being read, its word marked: what the reading panel shows, here too (the reading
  // may have been moved to this window).
  const sentence = word >= 0 ? sentenceOf(r, word) : null;
  const spokenLine =
    sentence && sentence.first >= 0 ? (
      <p class="read-now-line" id="read-now-line" aria-live="off">
        {r.text.slice(r.words[sentence.first].start, r.words[word].start)}
        <mark>{wordText}</mark>
        {r.text.slice(r.words[word].end, r.words[sentence.last].end)}
      </p>
    ) : null;
  const status = !active
    ? t(r.finished ? "read.now.finished" : "read.now.ended")
    : r.paused
      ? t("read.now.paused")
      : r.buffering || r.chunk < 0
        ? t("read.now.preparing")
        : t("read.now.reading", { part: r.chunk + 1, total: r.total });
  const save = async () => {
    setSaveNote(null);
    try {
      const saved = await saveReadAloudAudio("read_page");
      setSaveNote(saved ? { text: t("read.save.saved"), error: false } : { text: t("read.save.cancelled"), error: false });
    } catch (e) {
      setSaveNote({ text: refusalSentence(e), error: true });
    }
  };
  return (
    <Rows label={t("read.now.title")} id="read-now">
      <Row id="read-now" title={t("read.now.title")} description={snippet(r.text, 160)} message={saveNote?.text} error={saveNote?.error}>
        <div class="row-actions">
          <span class="row-message" role="status" id="read-now-status" data-word={wordText}>
            {status}
          </span>
          {active ? (
            <>
              <button type="button" class="row-button" id="read-pause" onClick={() => void togglePauseSpeaking()}>
                {r.paused ? t("read.resume") : t("read.pause")}
              </button>
              <button type="button" class="row-button" id="read-stop" onClick={() => void stopSpeaking()}>
                {t("read.stop")}
              </button>
            </>
          ) : null}
          <button type="button" class="row-button" id="read-save" disabled={!readingAudioAvailable.value} onClick={() => void save()}>
            {t("read.save")}
          </button>
        </div>
      </Row>
      {spokenLine}
    </Rows>
  );
}

// The notices of Read aloud, each until the user dismisses it (kept in the settings).
function ReadNotices() {
  const s = settings.value;
  const shortcut = s?.bindings?.read_aloud?.current_binding ?? "";
  return (
    <>
      {shortcutNoticeShown(s) ? (
        <Dismissible
          id="read-shortcut-notice"
          kind="notice"
          title={t("read.notice.shortcut.title")}
          describe={refusalSentence}
          dismiss={async () => {
            await changeReadAloudShortcutNoticeSetting(false);
            await reloadSettings();
          }}
        >
          {shortcut ? t("read.notice.shortcut", { shortcut: bindingLabel(shortcut) }) : t("read.notice.shortcut.none")}
        </Dismissible>
      ) : null}
      {cloudNoticeShown(s) ? (
        <Dismissible
          id="read-cloud-notice"
          kind="notice"
          title={t("read.notice.cloud.title")}
          describe={refusalSentence}
          dismiss={async () => {
            await changeReadAloudCloudNoticeDismissedSetting(true);
            await reloadSettings();
          }}
        >
          {t("read.notice.cloud")}
        </Dismissible>
      ) : null}
    </>
  );
}

// The newest reading of the history with a button that reads it again, in the reading panel.
function ReplayCard(props: { blocked: boolean; onAsk: () => void; onRefused: (text: string) => void }) {
  const [last, setLast] = useState<LastReadAloud | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const change = historyChanges.value.seq;
  useEffect(() => {
    let live = true;
    getLastReadAloud().then(
      (v) => {
        if (!live) return;
        setLast(v);
        setFailure(null);
      },
      (e) => live && setFailure(refusalSentence(e)),
    );
    return () => {
      live = false;
    };
  }, [change]);
  if (failure) {
    return (
      <p class="row-message error" role="status" id="read-replay-error">
        {t("read.replay.unreadable", { detail: failure })}
      </p>
    );
  }
  if (!last) return null;
  const replay = async () => {
    props.onAsk();
    try {
      await replayLastReadAloud();
    } catch (e) {
      props.onRefused(refusalSentence(e));
    }
  };
  return (
    <Rows label={t("read.replay.title")} id="read-replay">
      <Row
        id="read-replay"
        title={t("read.replay.title")}
        description={`${last.snippet} · ${t("read.own.words", { count: last.words })} · ${relativeTime(last.timestamp)}`}
      >
        <button type="button" class="row-button suggested" id="read-replay-button" disabled={props.blocked} onClick={() => void replay()}>
          {t("read.replay")}
        </button>
      </Row>
    </Rows>
  );
}

export function ReadTab() {
  const s = settings.value;
  const [text, setText] = useState("");
  const [voiceInstalled, setVoiceInstalled] = useState<boolean | null>(null);
  const [asked, setAsked] = useState<string | null>(null);
  const installing = packProgress.value.kokoro !== undefined;
  useEffect(() => {
    kokoroStatus().then(([installed]) => setVoiceInstalled(installed), () => setVoiceInstalled(null));
  }, [installing]);

  const blocker = readBlocker(s, voiceInstalled);
  const message = readingMessage.value;
  const readings = lastReadings(useHistoryRows(5, "read_aloud").rows ?? []);
  const speed = s?.read_aloud_speed ?? 1;

  const read = async (value: string) => {
    setAsked(null);
    readingMessage.value = null;
    try {
      await readTextWithOverlay(value);
    } catch (e) {
      setAsked(refusalSentence(e));
    }
  };
  // A saved reading is read again as the link and file readers would give it today.
  const readAgain = async (saved: string) => read(await savedReadingText(saved, normalizeText));
  const changeSpeed = async (value: number) => {
    await changeReadAloudSpeedSetting(value);
    if (readingActive.value) await setTtsRate(value);
    else void reloadSettings();
  };

  return (
    <div class="read-tab">
      {blocker ? <Problem id="read-blocked" text={t(blocker.key, blocker.args)} fix={blocker.fix} /> : null}
      {message ? (
        <Problem
          id="read-problem"
          text={t(message.key, messageArgs(message.key, message.args))}
          fix={fixForMessage(message.key)}
          onDismiss={() => (readingMessage.value = null)}
        />
      ) : null}
      <ReadNotices />
      <TextSources onText={setText} />
      <Rows label={t("read.own.title")} id="read-own">
        <div class="row read-own">
          <label class="row-title" for="read-text">
            {t("read.own.label")}
          </label>
          <div class="row-subtitle">{t("read.own.desc")}</div>
          <textarea id="read-text" rows={6} value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
          <div class="row-actions">
            <span class="row-message">{text.trim() ? t("read.own.words", { count: wordCount(text) }) : ""}</span>
            <button
              type="button"
              class="row-button suggested"
              id="read-start"
              disabled={text.trim() === "" || blocker !== null}
              onClick={() => void read(text)}
            >
              {t("read.start")}
            </button>
          </div>
          {asked ? (
            <div class="row-message error" role="status">
              {asked}
            </div>
          ) : null}
        </div>
      </Rows>
      <NowReading />
      {s ? (
        <Rows label={t("read.how.title")} id="read-how">
          <Row id="read-show-text" title={t("read.showText")} description={t("read.showText.desc")}>
            <input
              type="checkbox"
              role="switch"
              aria-labelledby="read-show-text-title"
              checked={s.read_aloud_show_text !== false}
              onChange={async (e) => {
                await changeReadAloudShowTextSetting((e.target as HTMLInputElement).checked);
                void reloadSettings();
              }}
            />
          </Row>
          <Row id="read-speed" title={t("read.speed")} description={t("read.speed.desc")}>
            <select aria-labelledby="read-speed-title" value={String(speed)} onChange={(e) => void changeSpeed(Number((e.target as HTMLSelectElement).value))}>
              {(SPEEDS.includes(speed) ? SPEEDS : [...SPEEDS, speed].sort((a, b) => a - b)).map((v) => (
                <option key={v} value={String(v)}>
                  {speedLabel(v)}
                </option>
              ))}
            </select>
          </Row>
        </Rows>
      ) : null}
      <ReplayCard
        blocked={blocker !== null}
        onAsk={() => {
          setAsked(null);
          readingMessage.value = null;
        }}
        onRefused={setAsked}
      />
      <h2 class="section-title">{t("read.last.title")}</h2>
      {readings.length === 0 ? (
        <p class="placeholder" id="read-last-empty">
          {t("read.last.empty")}
        </p>
      ) : (
        <Rows label={t("read.last.title")} id="read-last">
          {readings.map((e) => (
            <Row key={e.id} id={`read-last-${e.id}`} title={snippet(e.transcription_text, 90)} description={relativeTime(e.timestamp)}>
              <button
                type="button"
                class="row-button"
                disabled={blocker !== null}
                aria-label={`${t("read.again")}: ${snippet(e.transcription_text, 40)}`}
                onClick={() => void readAgain(e.transcription_text)}
              >
                {t("read.again")}
              </button>
            </Row>
          ))}
        </Rows>
      )}
    </div>
  );
}
