// Connections: Google Calendar accounts, Slack and Zoom with their states in words and what can be
// done from each state; the people Orvalo knows from them; and which call applications Orvalo
// watches for calls. Connecting opens the service's consent page in the browser; the core
// announces the outcome and the state here follows it.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t } from "../../../i18n";
import {
  addGoogleCalendar,
  changeMeetingsDetectAppsSetting,
  connectGoogleCalendar,
  connectSlack,
  connectZoom,
  disableMeetingAppDetection,
  disconnectGoogleCalendar,
  disconnectSlack,
  disconnectZoom,
  enableMeetingAppDetection,
  removeGoogleCalendar,
  validateZoomConnection,
} from "../../../bindings";
import { settings } from "../../../state/store";
import {
  clearConnectError,
  connectErrors,
  contacts,
  googleAccounts,
  googleNeedsReconnect,
  reloadConnections,
  reloadContacts,
  reloadGoogle,
  reloadSlack,
  reloadUpcoming,
  reloadZoom,
  slack,
  zoom,
} from "../../../state/connections";
import { DETECTED_APPS, detects, googleState, slackState, zoomState, type Said } from "./model";
import { SwitchRow } from "../../settings/controls";

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

// One command at a time per card; its failure is shown on the card, `after` runs either way.
function useRun() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const run = async (what: () => Promise<unknown>, after: () => unknown, done?: string) => {
    setBusy(true);
    setError("");
    setNote("");
    try {
      await what();
      if (done) setNote(done);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      await after();
    }
  };
  return { busy, error, note, run };
}

function Card(props: { id: string; title: string; state: Said; error?: string; note?: string; children?: ComponentChildren; extra?: ComponentChildren }) {
  return (
    <div class="rows connection" id={props.id} role="group" aria-labelledby={`${props.id}-title`}>
      <div class="row">
        <div class="row-text">
          <div class="row-title" id={`${props.id}-title`}>
            {props.title}
          </div>
          <div class="row-subtitle connection-state">{t(props.state.key, props.state.args)}</div>
          {props.note ? <div class="row-message connection-note">{props.note}</div> : null}
          {props.error ? (
            <div class="row-message error connection-error" role="alert">
              {props.error}
            </div>
          ) : null}
        </div>
        <div class="row-actions">{props.children}</div>
      </div>
      {props.extra}
    </div>
  );
}

function Button(props: { name: string; label: string; disabled?: boolean; suggested?: boolean; onClick: () => void; describedBy?: string }) {
  return (
    <button
      type="button"
      class={`row-button ${props.name}${props.suggested ? " suggested" : ""}`}
      disabled={props.disabled}
      aria-describedby={props.describedBy}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

function GoogleCard() {
  const { busy, error, note, run } = useRun();
  const accounts = googleAccounts.value.value;
  const connected = accounts.length > 0;
  const state = googleState(connected, googleNeedsReconnect.value, accounts.length);
  const eventError = connectErrors.value.google;
  const after = async () => {
    await reloadGoogle();
    await reloadUpcoming();
  };
  const connect = (what: () => Promise<unknown>) => {
    clearConnectError("google");
    void run(what, after, t("connections.finishInBrowser"));
  };
  const shownError = error || (eventError !== undefined ? t("connections.google.failed", { error: eventError || t("connections.tryAgain") }) : "") || googleAccounts.value.error || "";
  return (
    <Card
      id="google-calendar"
      title={t("connections.google.title")}
      state={state}
      error={shownError}
      note={shownError || (connected && !googleNeedsReconnect.value) ? "" : note}
      extra={
        connected ? (
          <ul class="google-accounts">
            {accounts.map((a) => (
              <li key={a.email} class="row google-account">
                <div class="row-text">
                  <div class="row-title">
                    {a.email}
                    {a.primary ? <span class="tag">{t("connections.google.primary")}</span> : null}
                  </div>
                </div>
                {!a.primary ? (
                  <Button
                    name="google-remove"
                    label={t("connections.google.remove")}
                    disabled={busy}
                    onClick={() => void run(() => removeGoogleCalendar(a.email), after)}
                  />
                ) : null}
              </li>
            ))}
          </ul>
        ) : null
      }
    >
      {!connected || googleNeedsReconnect.value ? (
        <Button
          name="google-connect"
          suggested
          disabled={busy}
          label={t(googleNeedsReconnect.value ? "connections.reconnect" : "connections.connect")}
          describedBy="google-calendar-title"
          onClick={() => connect(connectGoogleCalendar)}
        />
      ) : (
        <Button name="google-add" disabled={busy} label={t("connections.google.add")} onClick={() => connect(addGoogleCalendar)} />
      )}
      {connected ? (
        <Button
          name="google-disconnect"
          disabled={busy}
          label={t("connections.disconnect")}
          describedBy="google-calendar-title"
          onClick={() => void run(disconnectGoogleCalendar, after)}
        />
      ) : null}
    </Card>
  );
}

function SlackCard() {
  const { busy, error, note, run } = useRun();
  const status = slack.value.value;
  const eventError = connectErrors.value.slack;
  const after = async () => {
    await reloadSlack();
    await reloadContacts();
  };
  const shownError =
    error || (eventError !== undefined ? t("connections.slack.failed", { error: eventError || t("connections.tryAgain") }) : "") || slack.value.error || "";
  return (
    <Card id="slack" title={t("connections.slack.title")} state={slackState(status)} error={shownError} note={shownError || status !== null ? "" : note}>
      {status === null ? (
        <Button
          name="slack-connect"
          suggested
          disabled={busy}
          label={t("connections.connect")}
          describedBy="slack-title"
          onClick={() => {
            clearConnectError("slack");
            void run(connectSlack, after, t("connections.finishInBrowser"));
          }}
        />
      ) : (
        <Button name="slack-disconnect" disabled={busy} label={t("connections.disconnect")} describedBy="slack-title" onClick={() => void run(disconnectSlack, after)} />
      )}
    </Card>
  );
}

function ZoomCard() {
  const { busy, error, run } = useRun();
  const s = zoom.value.value;
  const after = () => reloadZoom();
  return (
    <Card id="zoom" title={t("connections.zoom.title")} state={zoomState(s)} error={error || zoom.value.error || ""}>
      {s.configured && (!s.saved || s.needs_reconnect) ? (
        <Button
          name="zoom-connect"
          suggested
          disabled={busy}
          label={t(s.needs_reconnect ? "connections.reconnect" : "connections.connect")}
          describedBy="zoom-title"
          onClick={() => void run(connectZoom, after)}
        />
      ) : null}
      {s.saved && !s.connected && !s.needs_reconnect ? (
        <Button name="zoom-check" disabled={busy} label={t("connections.zoom.check")} onClick={() => void run(validateZoomConnection, after)} />
      ) : null}
      {s.saved ? (
        <Button name="zoom-disconnect" disabled={busy} label={t("connections.disconnect")} describedBy="zoom-title" onClick={() => void run(disconnectZoom, after)} />
      ) : null}
    </Card>
  );
}

function Contacts() {
  const list = contacts.value.value;
  const [all, setAll] = useState(false);
  const shown = all ? list : list.slice(0, 8);
  return (
    <div class="rows contacts" role="group" aria-labelledby="contacts-title">
      <div class="row">
        <div class="row-text">
          <div class="row-title" id="contacts-title">
            {t("connections.contacts.title")}
          </div>
          <div class="row-subtitle contacts-count">
            {t(list.length === 0 ? "connections.contacts.none" : list.length === 1 ? "connections.contacts.one" : "connections.contacts.count", { count: list.length })}
          </div>
          {contacts.value.error ? <div class="row-message error">{contacts.value.error}</div> : null}
        </div>
      </div>
      {shown.map((c) => (
        <div key={c.email} class="row contact">
          <div class="row-text">
            <div class="row-title">{c.name && c.name.trim() !== "" ? c.name : c.email}</div>
            {c.name && c.name.trim() !== "" ? <div class="row-subtitle">{c.email}</div> : null}
          </div>
        </div>
      ))}
      {list.length > 8 ? (
        <button type="button" class="row-button more" onClick={() => setAll(!all)}>
          {t(all ? "connections.contacts.fewer" : "connections.contacts.all", { count: list.length })}
        </button>
      ) : null}
    </div>
  );
}

function Detection() {
  const s = settings.value;
  const watching = s?.meetings_detect_apps ?? true;
  const optedOut = s?.meetings_detect_disabled_apps ?? [];
  return (
    <div class="rows detection" role="group" aria-label={t("connections.detect.title")}>
      <SwitchRow
        id="detect-calls"
        title={t("connections.detect.all")}
        description={t("connections.detect.allNote")}
        checked={watching}
        disabled={!s}
        onChange={changeMeetingsDetectAppsSetting}
      />
      {DETECTED_APPS.map(([slug, name]) => (
        <SwitchRow
          key={slug}
          id={`detect-${slug}`}
          title={t("connections.detect.app", { app: name })}
          checked={detects(slug, optedOut)}
          disabled={!s || !watching}
          onChange={(on) => (on ? enableMeetingAppDetection(slug) : disableMeetingAppDetection(slug))}
        />
      ))}
    </div>
  );
}

export function Connections() {
  useEffect(() => reloadConnections(), []);
  return (
    <div class="connections" role="region" aria-label={t("connections.title")}>
      <h2>{t("connections.calendars")}</h2>
      <GoogleCard />
      <h2>{t("connections.services")}</h2>
      <SlackCard />
      <ZoomCard />
      <h2>{t("connections.contacts.heading")}</h2>
      <Contacts />
      <h2>{t("connections.detect.title")}</h2>
      <Detection />
    </div>
  );
}
