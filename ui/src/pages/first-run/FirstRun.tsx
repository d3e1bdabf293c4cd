// The first run: what Orvalo does, the microphone, a speech model, the shortcut, a test
// dictation, and cloud or local. Every step can be skipped; finishing keeps that it was done.
// While it shows, the core knows onboarding is on screen.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  changeReadAloudBannerDismissedSetting,
  changeTranscriptionModeOnboardingCompleteSetting,
  changeTranscriptionModeSetting,
  getAvailableMicrophones,
  getSelectedMicrophone,
  setMicrophoneDemo,
  setOnboardingActive,
  setSelectedMicrophone,
  triggerTranscriptionInput,
  type AudioDevice,
  type TranscriptionMode,
} from "../../bindings";
import { t } from "../../i18n";
import { Row, Rows } from "../../components/Row";
import { LevelMeter } from "../../components/LevelMeter";
import { KeyRecorder } from "../../components/KeyRecorder";
import { bindingConflict, registeredBindings } from "../settings/logic";
import { FixNotice } from "../../components/FixNotice";
import { CloudAccountRow } from "../../components/CloudAccount";
import { cloud, cloudUsable } from "../../cloud/session";
import { AddModelRows, ModelList } from "../models/ModelList";
import { account, micLevelNow, reloadSettings, settings, signedIn } from "../../state/store";
import { useHistoryRows } from "../../state/history_rows";
import { bindingLabel } from "../../state/format";
import { firstRunStep, go } from "../../app/router";
import { errorSentence } from "../models/logic";
import { STEPS, nextStep, previousStep, stepIndex, type Step } from "./steps";
import { ListenButton, usePrewarmedTour } from "./Narration";
import { SYSTEM_DEFAULT, microphoneChoices, shownChoice } from "./microphones";

const TITLES: Record<Step, string> = {
  welcome: "firstRun.welcome.title",
  mic: "firstRun.mic.title",
  model: "firstRun.model.title",
  shortcut: "firstRun.shortcut.title",
  try: "firstRun.try.title",
  account: "firstRun.account.title",
};

function Welcome() {
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.welcome.body")}</p>
      <p data-narrated>{t("firstRun.welcome.private")}</p>
    </div>
  );
}

function Microphone() {
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [selected, setSelected] = useState(SYSTEM_DEFAULT);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let open = true;
    void (async () => {
      try {
        const [list, chosen] = await Promise.all([getAvailableMicrophones(), getSelectedMicrophone().catch(() => SYSTEM_DEFAULT)]);
        if (!open) return;
        setDevices(list);
        setSelected(chosen);
      } catch (e) {
        if (open) setError(errorSentence(e, t("firstRun.mic.none")));
      }
    })();
    // The device is opened only to show the level; nothing is recorded.
    void setMicrophoneDemo(true).catch((e) => open && setError(errorSentence(e, t("firstRun.mic.none"))));
    return () => {
      open = false;
      void setMicrophoneDemo(false).catch(() => undefined);
      micLevelNow.value = 0;
    };
  }, []);
  const choose = async (name: string) => {
    setSelected(name);
    setError(null);
    try {
      await setSelectedMicrophone(name);
      await setMicrophoneDemo(true);
    } catch (e) {
      setError(errorSentence(e, t("message.fallback")));
    }
  };
  const choices = microphoneChoices(devices ?? []);
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.mic.body")}</p>
      <LevelMeter level={micLevelNow.value} label={t("firstRun.mic.level")} />
      <Rows label={t("firstRun.mic.title")}>
        <Row id="microphone" narrated title={t("firstRun.mic.device")} description={t("firstRun.mic.deviceHint")} message={error ?? ""} error>
          <select
            id="microphone-select"
            aria-labelledby="microphone-title"
            value={shownChoice(selected, choices)}
            disabled={devices === null}
            onChange={(e) => void choose((e.target as HTMLSelectElement).value)}
          >
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.device ?? t("firstRun.mic.default")}
              </option>
            ))}
          </select>
        </Row>
      </Rows>
      {devices !== null && choices.length === 1 ? <p class="row-message error">{t("firstRun.mic.none")}</p> : null}
    </div>
  );
}

function Model() {
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.model.body")}</p>
      <ModelList useWhenDone={true} />
      <h2 data-narrated>{t("firstRun.model.have")}</h2>
      <AddModelRows />
    </div>
  );
}

function transcribeBinding(): string {
  return settings.value?.bindings?.transcribe?.current_binding ?? "";
}

function Shortcut() {
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.shortcut.body")}</p>
      <Rows label={t("firstRun.shortcut.title")}>
        <Row id="shortcut" narrated title={t("firstRun.shortcut.current")}>
          <KeyRecorder
            bindingId="transcribe"
            current={transcribeBinding()}
            label={t("firstRun.shortcut.current")}
            check={(combo) => bindingConflict("transcribe", combo, registeredBindings(settings.value))}
            onChanged={() => void reloadSettings()}
          />
        </Row>
      </Rows>
      <p class="note" data-narrated>
        {t("firstRun.shortcut.fnNote")}
      </p>
    </div>
  );
}

function TryIt() {
  const field = useRef<HTMLTextAreaElement>(null);
  // The newest rows when the step opened mark what was there before; a row after them is the try's.
  const recent = useHistoryRows(5).rows;
  const before = useRef<number | null>(null);
  if (recent !== null && before.current === null) before.current = recent.reduce((most, h) => Math.max(most, h.id), 0);
  const mark = before.current;
  const newest = recent === null || mark === null ? undefined : recent.find((h) => h.id > mark);
  useEffect(() => field.current?.focus(), []);
  // A press-and-hold button for whoever cannot use the shortcut yet: the text still lands in the field.
  const hold = (pressed: boolean) => (e: Event) => {
    e.preventDefault();
    field.current?.focus();
    void triggerTranscriptionInput(pressed);
  };
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.try.body", { binding: bindingLabel(transcribeBinding()) })}</p>
      <label class="field-label" for="test-dictation" data-narrated>
        {t("firstRun.try.field")}
      </label>
      <textarea id="test-dictation" ref={field} rows={4} placeholder={t("firstRun.try.placeholder")} />
      <div class="step-actions-inline">
        <button
          type="button"
          class="row-button"
          onPointerDown={hold(true)}
          onPointerUp={hold(false)}
          onPointerLeave={(e) => (e.buttons ? hold(false)(e) : undefined)}
          onKeyDown={(e) => (e.key === " " && !e.repeat ? hold(true)(e) : undefined)}
          onKeyUp={(e) => (e.key === " " ? hold(false)(e) : undefined)}
        >
          {t("firstRun.try.hold")}
        </button>
      </div>
      {newest ? (
        <p class="row-message" role="status">
          {t("firstRun.try.done")}
        </p>
      ) : null}
      <FixNotice />
    </div>
  );
}

function Account() {
  const mode: TranscriptionMode = settings.value?.transcription_mode ?? "local";
  const [error, setError] = useState<string | null>(null);
  const usable = cloudUsable(cloud.value);
  // The cloud only when it can work: signed out (or no cloud named), this computer is chosen.
  useEffect(() => {
    if (!usable && mode === "cloud" && cloud.value.phase !== "starting" && cloud.value.phase !== "exchanging" && cloud.value.phase !== "switching")
      void choose("local");
  }, [usable, mode, cloud.value.phase]);
  const choose = async (next: TranscriptionMode) => {
    setError(null);
    try {
      await changeTranscriptionModeSetting(next);
      await reloadSettings();
    } catch (e) {
      setError(errorSentence(e, t("message.fallback")));
    }
  };
  const email = account.value?.email;
  return (
    <div class="step-body">
      <p data-narrated>{t("firstRun.account.body")}</p>
      <Rows label={t("firstRun.account.title")}>
        <Row id="mode" narrated title={t("firstRun.account.mode")} description={t("firstRun.account.modeHint")} message={error ?? ""} error>
          <select id="mode-select" aria-labelledby="mode-title" value={mode} onChange={(e) => void choose((e.target as HTMLSelectElement).value as TranscriptionMode)}>
            <option value="local">{t("home.mode.local")}</option>
            <option value="cloud" disabled={!usable}>
              {t("home.mode.cloud")}
            </option>
          </select>
        </Row>
        <CloudAccountRow />
      </Rows>
      <p role="status" data-narrated>
        {signedIn.value ? t("firstRun.account.signedIn", { email: email ?? "" }) : cloud.value.phase === "no-cloud" ? t("cloud.noCloud") : t("firstRun.account.signedOut")}
      </p>
    </div>
  );
}

const BODIES: Record<Step, () => preact.JSX.Element> = {
  welcome: Welcome,
  mic: Microphone,
  model: Model,
  shortcut: Shortcut,
  try: TryIt,
  account: Account,
};

async function finish() {
  try {
    // Finishing never keeps the cloud for someone it cannot serve.
    if (settings.value?.transcription_mode === "cloud" && !cloudUsable(cloud.value)) await changeTranscriptionModeSetting("local");
    await changeTranscriptionModeOnboardingCompleteSetting(true);
    // The read-aloud announcement is for people who had Orvalo before; a new user has seen the tour.
    await changeReadAloudBannerDismissedSetting(true);
  } catch (e) {
    console.warn(`[ui] keeping the finished first run failed: ${errorSentence(e)}`);
  }
  await reloadSettings();
  go("home");
}

export function FirstRun() {
  const [step, setStep] = useState<Step>(STEPS[stepIndex(firstRunStep.value)]);
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    void setOnboardingActive(true).catch(() => undefined);
    return () => void setOnboardingActive(false).catch(() => undefined);
  }, []);
  useEffect(() => {
    if (firstRunStep.value) setStep(STEPS[stepIndex(firstRunStep.value)]);
  }, [firstRunStep.value]);
  useEffect(() => heading.current?.focus(), [step]);
  usePrewarmedTour();
  const index = STEPS.indexOf(step);
  const next = nextStep(step);
  const previous = previousStep(step);
  const Body = BODIES[step];
  const forward = () => (next ? setStep(next) : void finish());
  return (
    <section class="page first-run" aria-labelledby="first-run-title" data-step={step}>
      <h1 id="first-run-title">{t("firstRun.title")}</h1>
      <ol class="steps" aria-label={t("firstRun.steps")}>
        {STEPS.map((s, i) => (
          <li key={s} class={i === index ? "current" : i < index ? "done" : ""} aria-current={i === index ? "step" : undefined}>
            {t(TITLES[s])}
          </li>
        ))}
      </ol>
      <div class="step" role="group" aria-labelledby="step-title">
        <div class="step-count">{t("firstRun.step", { n: index + 1, count: STEPS.length })}</div>
        <h2 id="step-title" tabIndex={-1} ref={heading} data-narrated>
          {t(TITLES[step])}
        </h2>
        <Body />
      </div>
      <div class="step-actions">
        {previous ? (
          <button type="button" class="row-button" onClick={() => setStep(previous)}>
            {t("firstRun.back")}
          </button>
        ) : null}
        <ListenButton step={step} />
        <span class="spacer" />
        {next ? (
          <button type="button" class="row-button" onClick={() => setStep(next)}>
            {t("firstRun.skip")}
          </button>
        ) : null}
        <button type="button" class="row-button suggested" onClick={forward}>
          {next ? t("firstRun.next") : t("firstRun.finish")}
        </button>
      </div>
    </section>
  );
}
