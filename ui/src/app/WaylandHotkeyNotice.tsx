// The notice of a Wayland session, on Home and Settings until it is dismissed: there a global
// shortcut does not reach Orvalo, so the notice says how a key binding of the desktop starts
// dictation instead. The core keeps the hint (get_wayland_hotkey_hint, a sentence key) and says
// when it changes ("wayland-hotkey-hint"); on X11 it holds none and nothing is shown.
import { signal } from "@preact/signals";
import { listen } from "../ipc";
import { has, t } from "../i18n";
import { changeWaylandHotkeyHintDismissedSetting, getWaylandHotkeyHint } from "../bindings";
import { reloadSettings, settings } from "../state/store";
import { route } from "./router";

const hint = signal<string | null>(null);
const dismissError = signal("");

async function readHint() {
  try {
    hint.value = await getWaylandHotkeyHint();
  } catch (e) {
    console.warn(`[ui] wayland hotkey hint: ${JSON.stringify(e)}`);
  }
}

// Listens for the hint's changes. The core writes the hint when the shortcuts start, so the page
// reads it first after its input set-up (readWaylandHint), not before.
export function listenForWaylandHint() {
  listen<null>("wayland-hotkey-hint", () => void readHint());
}

export function readWaylandHint() {
  void readHint();
}

// A hint the core sent as a key is said as its sentence; any other text as it came.
function sentence(text: string): string {
  return has(text) ? t(text) : text;
}

export function WaylandHotkeyNotice() {
  const s = settings.value;
  const text = hint.value;
  if (!s || !text || s.wayland_hotkey_hint_dismissed === true) return null;
  if (route.value !== "home" && route.value !== "settings") return null;
  const words = sentence(text);
  return (
    <div class="notice wayland-hotkey-hint" data-topic="wayland-hotkey-hint">
      <span class="notice-text">{words}</span>
      {dismissError.value ? (
        <span class="notice-text error" role="alert">
          {t("waylandHint.dismissFailed", { error: dismissError.value })}
        </span>
      ) : null}
      <button
        type="button"
        class="notice-dismiss"
        aria-label={`${t("notice.dismiss")}: ${words}`}
        onClick={() =>
          void changeWaylandHotkeyHintDismissedSetting(true).then(
            () => {
              dismissError.value = "";
              return reloadSettings();
            },
            (e) => (dismissError.value = typeof e === "string" ? e : JSON.stringify(e)),
          )
        }
      >
        {t("notice.dismiss")}
      </button>
    </div>
  );
}
