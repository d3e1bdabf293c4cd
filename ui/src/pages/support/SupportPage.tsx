// Support: what Orvalo is doing and whether this version is supported, what this desktop offers
// Orvalo (each check with its state and the step that fixes it), the log folder and its level,
// the logs saved as a support archive, sent to the support service, or e-mailed.
import { useEffect, useState } from "preact/hooks";
import "./support.css";
import {
  checkAppStatus,
  getAccessibilityDiagnostic,
  getAvailableMicrophones,
  getAvailableOutputDevices,
  getLogDirPath,
  getSecretStorageStatus,
  openLogDir,
  openSupportEmail,
  exportLogs,
  saveSupportBundle,
  scrubLogs,
  setLogLevel,
  uploadSupportBundle,
  type AccessibilityDiagnostic,
  type AppStatus,
} from "../../bindings";
import { t } from "../../i18n";
import { Row } from "../../components/Row";
import { account, meetingRecording, settings, speech } from "../../state/store";
import { Section, SelectRow } from "../settings/controls";
import { LOG_LEVELS } from "../settings/variants";
import { audioCheck, desktopChecks, failureSentence, keyringCheck, phaseSentence, serviceSentence, uploadedSentence, type Check } from "./logic";

interface Message {
  text: string;
  error: boolean;
}

// Loads once when the page opens; the failure in the page's words.
function useOnce<T>(load: () => Promise<T>): { value: T | null; error: string | null } {
  const [state, setState] = useState<{ value: T | null; error: string | null }>({ value: null, error: null });
  useEffect(() => {
    let open = true;
    load().then(
      (value) => open && setState({ value, error: null }),
      (e) => open && setState({ value: null, error: failureSentence(e, t("support.failed")) }),
    );
    return () => {
      open = false;
    };
  }, []);
  return state;
}

function CheckRow(props: { check: Check }) {
  const { check } = props;
  return (
    <Row id={`check-${check.id}`} title={check.title} description={check.state} message={check.fix || undefined} error={!check.ok}>
      <span class={check.ok ? "check-state ok" : "check-state problem"} id={`check-${check.id}-state`}>
        {check.ok ? t("support.check.ok") : t("support.check.problem")}
      </span>
    </Row>
  );
}

function StateSection() {
  const service = useOnce<AppStatus>(checkAppStatus);
  return (
    <Section title={t("support.state")} id="support-state">
      <Row
        id="support-service"
        title={t("support.state.service")}
        description={service.value ? serviceSentence(service.value) : service.error ? t("support.status.failed", { detail: service.error }) : "…"}
      />
      <Row id="support-phase" title={t("support.state.phase")} description={phaseSentence(speech.value, meetingRecording.value)} />
    </Section>
  );
}

function DesktopSection() {
  const diagnostic = useOnce<AccessibilityDiagnostic>(getAccessibilityDiagnostic);
  const keyring = useOnce(getSecretStorageStatus);
  const audio = useOnce(() => Promise.all([getAvailableMicrophones(), getAvailableOutputDevices()]));
  return (
    <Section title={t("support.desktop")} id="support-desktop">
      {diagnostic.value ? (
        <>
          <Row id="support-program" title={t("support.desktop.program")} description={diagnostic.value.current_bundle_path} />
          {desktopChecks(diagnostic.value).map((c) => (
            <CheckRow key={c.id} check={c} />
          ))}
        </>
      ) : (
        <Row
          id="support-desktop-wait"
          title={t("support.desktop")}
          description={diagnostic.error ? t("support.desktop.failed", { detail: diagnostic.error }) : t("support.desktop.loading")}
        />
      )}
      {keyring.value ? (
        <CheckRow check={keyringCheck(keyring.value)} />
      ) : keyring.error ? (
        <Row id="check-keyring" title={t("support.check.keyring")} description={t("support.check.keyring.failed", { detail: keyring.error })} />
      ) : null}
      {audio.value ? (
        <CheckRow check={audioCheck(audio.value[0], audio.value[1])} />
      ) : audio.error ? (
        <Row id="check-audio" title={t("support.check.audio")} description={t("support.check.audio.failed", { detail: audio.error })} />
      ) : null}
    </Section>
  );
}

// A button that runs one command and shows its outcome beside it.
function ActionRow(props: {
  id: string;
  title: string;
  description?: string;
  label: string;
  busyText?: string;
  disabled?: boolean;
  run: () => Promise<Message | null>;
}) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const click = async () => {
    setBusy(true);
    setMessage(props.busyText ? { text: props.busyText, error: false } : null);
    try {
      setMessage(await props.run());
    } catch (e) {
      setMessage({ text: failureSentence(e, t("support.failed")), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row id={props.id} title={props.title} description={props.description} message={message?.text ?? ""} error={message?.error}>
      <button
        type="button"
        class="row-button"
        id={`${props.id}-button`}
        disabled={busy || props.disabled}
        aria-label={`${props.label} ${props.title}`}
        onClick={() => void click()}
      >
        {props.label}
      </button>
    </Row>
  );
}

function LogsSection(props: { scrub: boolean; onSaved: (path: string) => void }) {
  const folder = useOnce(getLogDirPath);
  const s = settings.value;
  return (
    <Section title={t("support.logs")} id="support-logs">
      <ActionRow
        id="support-log-folder"
        title={t("support.logs.folder")}
        description={folder.value ?? folder.error ?? "…"}
        label={t("support.logs.open")}
        run={async () => {
          await openLogDir();
          return { text: t("support.logs.opened"), error: false };
        }}
      />
      <SelectRow
        id="support-log-level"
        title={t("settings.general.logLevel")}
        description={t("settings.general.logLevel.desc")}
        value={s?.log_level && LOG_LEVELS.includes(s.log_level) ? s.log_level : "info"}
        options={LOG_LEVELS.map((l) => [l, t(`settings.general.logLevel.${l}`)] as const)}
        onChange={(v) => setLogLevel(v)}
      />
      <ActionRow
        id="support-export"
        title={t("support.logs.export")}
        description={t("support.logs.export.desc")}
        label={t("support.logs.export.run")}
        run={async () => {
          const path = await saveSupportBundle(props.scrub);
          if (path === null) return { text: t("support.logs.exportCancelled"), error: false };
          props.onSaved(path);
          return { text: t("support.logs.exported", { path }), error: false };
        }}
      />
      <ActionRow
        id="support-export-desktop"
        title={t("support.logs.desktop")}
        description={t("support.logs.desktop.desc")}
        label={t("support.logs.desktop.run")}
        busyText={t("support.logs.desktop.busy")}
        run={async () => {
          const path = await exportLogs(props.scrub);
          props.onSaved(path);
          return { text: t("support.logs.exported", { path }), error: false };
        }}
      />
      <ActionRow
        id="support-scrub"
        title={t("support.logs.scrub")}
        description={t("support.logs.scrub.desc")}
        label={t("support.logs.scrub.run")}
        run={async () => {
          const r = await scrubLogs();
          const text = r.lines_scrubbed === 0 ? t("support.logs.scrubbedNone") : t("support.logs.scrubbed", { lines: r.lines_scrubbed, files: r.files_changed });
          return { text, error: false };
        }}
      />
    </Section>
  );
}

function BundleSection(props: { scrub: boolean; setScrub: (v: boolean) => void; savedPath: string | null }) {
  const [email, setEmail] = useState(account.value?.email ?? "");
  const [note, setNote] = useState("");
  return (
    <Section title={t("support.bundle")} id="support-bundle">
      <Row id="support-scrub-switch" title={t("support.bundle.scrub")} description={t("support.bundle.scrub.desc")}>
        <input
          type="checkbox"
          role="switch"
          class="switch"
          id="support-scrub-switch"
          aria-labelledby="support-scrub-switch-title"
          checked={props.scrub}
          onChange={(e) => props.setScrub((e.currentTarget as HTMLInputElement).checked)}
        />
      </Row>
      <Row id="support-email" title={t("support.bundle.email")} description={t("support.bundle.email.desc")}>
        <input
          id="support-email"
          type="email"
          aria-labelledby="support-email-title"
          value={email}
          autocomplete="email"
          spellcheck={false}
          onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
        />
      </Row>
      <Row id="support-note" title={t("support.bundle.note")} description={t("support.bundle.note.desc")}>
        <textarea id="support-note" aria-labelledby="support-note-title" rows={3} value={note} onInput={(e) => setNote((e.currentTarget as HTMLTextAreaElement).value)} />
      </Row>
      <ActionRow
        id="support-upload"
        title={t("support.upload")}
        description={t("support.upload.desc")}
        label={t("support.upload.run")}
        busyText={t("support.upload.sending")}
        run={async () => {
          const reference = await uploadSupportBundle(email.trim() === "" ? null : email, note.trim() === "" ? null : note, props.scrub);
          return { text: uploadedSentence(reference), error: false };
        }}
      />
      <ActionRow
        id="support-email-open"
        title={t("support.email")}
        description={t("support.email.desc")}
        label={t("support.email.run")}
        run={async () => {
          await openSupportEmail(props.savedPath);
          return { text: t("support.email.opened"), error: false };
        }}
      />
    </Section>
  );
}

export function SupportPage() {
  const [scrub, setScrub] = useState(true);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  return (
    <section class="page support-page" aria-labelledby="page-title">
      <h1 id="page-title">{t("support.title")}</h1>
      <StateSection />
      <DesktopSection />
      <LogsSection scrub={scrub} onSaved={setSavedPath} />
      <BundleSection scrub={scrub} setScrub={setScrub} savedPath={savedPath} />
    </section>
  );
}
