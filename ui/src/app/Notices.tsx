// The main window's notices of the core's events (notices_model.ts), above the page, each with
// Dismiss. A newer notice of a topic replaces the older one.
import { signal } from "@preact/signals";
import { listen } from "../ipc";
import { t } from "../i18n";
import { NOTICE_EVENTS, noticeFor, withNotice, type Notice } from "./notices_model";
import { changeLinuxFeedbackBannerDismissedSetting } from "../bindings";
import { reloadSettings, settings } from "../state/store";
import { go, route } from "./router";
import { WaylandHotkeyNotice, listenForWaylandHint } from "./WaylandHotkeyNotice";

export const notices = signal<Notice[]>([]);

export function showNotice(notice: Notice) {
  notices.value = withNotice(notices.value, notice);
}

export function listenForNotices() {
  listenForWaylandHint();
  for (const event of NOTICE_EVENTS) {
    listen<unknown>(event, (e) => {
      const notice = noticeFor(event, e.payload);
      console.info(`[ui] ${event}: ${JSON.stringify(e.payload)}`);
      if (notice) showNotice(notice);
    });
  }
}

// The Linux feedback notice, on Home until it is dismissed.
function LinuxFeedback() {
  const s = settings.value;
  if (!s || s.linux_feedback_banner_dismissed === true || route.value !== "home") return null;
  return (
    <div class="notice linux-feedback" data-topic="linux-feedback">
      <span class="notice-text">{t("linuxFeedback.text")}</span>
      <button type="button" class="notice-open" onClick={() => go("support")}>
        {t("linuxFeedback.open")}
      </button>
      <button
        type="button"
        class="notice-dismiss"
        aria-label={`${t("notice.dismiss")}: ${t("linuxFeedback.text")}`}
        onClick={() =>
          void changeLinuxFeedbackBannerDismissedSetting(true)
            .catch((e) => console.warn(`[ui] linux feedback dismissal failed: ${JSON.stringify(e)}`))
            .then(() => reloadSettings())
        }
      >
        {t("notice.dismiss")}
      </button>
    </div>
  );
}

export function Notices() {
  const list = notices.value;
  if (list.length === 0)
    return (
      <>
        <WaylandHotkeyNotice />
        <LinuxFeedback />
      </>
    );
  return (
    <div class="notices" id="notices" role="status" aria-live="polite">
      <WaylandHotkeyNotice />
      <LinuxFeedback />
      {list.map((n) => (
        <div key={n.topic} class={`notice notice-${n.tone}`} data-topic={n.topic}>
          <span class="notice-text">{t(n.key, n.args)}</span>
          <button
            type="button"
            class="notice-dismiss"
            aria-label={`${t("notice.dismiss")}: ${t(n.key, n.args)}`}
            onClick={() => (notices.value = notices.value.filter((x) => x.topic !== n.topic))}
          >
            {t("notice.dismiss")}
          </button>
        </div>
      ))}
    </div>
  );
}
