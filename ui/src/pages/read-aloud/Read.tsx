// The Read tab: a text of one's own read aloud, the reading that runs (pause, resume, stop, save
// its audio), how readings look and sound, and the last readings with a button to hear each again.
// A reading's refusal or failure is shown in words with the button to the step that fixes it.
import { useEffect, useState } from "preact/hooks";
import {
  changeReadAloudShowTextSetting,
  changeTtsProviderSetting,
  changeReadAloudSpeedSetting,
  kokoroStatus,
  readTextWithOverlay,
  saveReadAloudAudio,
  setTtsRate,
  stopSpeaking,
  togglePauseSpeaking,
} from "../../bindings";
import { t } from "../../i18n";
import { go } from "../../app/router";
import { Row, Rows } from "../../components/Row";
import { relativeTime } from "../../state/format";
import { settingsPage } from "../settings/shared";
import {
  history,
  packProgress,
  reading,
  readingActive,
  readingAudioAvailable,
  readingMessage,
  reloadSettings,
  settings,
} from "../../state/store";
import { SPEEDS, sentenceOf, speedLabel, spokenWord } from "../../overlay/reader_model";
import { fixForMessage, fixLabel, lastReadings, messageArgs, readBlocker, refusalSentence, snippet, wordCount, type ReadFix } from "./logic";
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
  const readings = lastReadings(history.value);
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
                onClick={() => void read(e.transcription_text)}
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
