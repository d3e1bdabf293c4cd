// A shortcut shown as its keys, with a button that records a new one. While it records, the
// shortcut itself is suspended so pressing it does not start a dictation. With the application's
// own keyboard hook as the backend, the hook reports the keys (start/stop_nimbo_keys_recording):
// it names them as it will register them, keypad keys and all, which the page's key events cannot
// tell apart; the page's own key events are then only kept from the page. When the hook refuses
// to record, the page's key events are recorded instead.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  changeBinding,
  resumeBinding,
  startNimboKeysRecording,
  stopNimboKeysRecording,
  suspendBinding,
  type BindingResponse,
} from "../bindings";
import { listen } from "../ipc";
import { t } from "../i18n";
import { bindingLabel, combinationProblem, type Modifier } from "../state/format";
import { ComboRecorder, HookRecorder, type HookKeyEvent } from "../state/recorder";
import { settings } from "../state/store";

function refusal(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
  return t("binding.refused", { reason: text });
}

export function KeyRecorder(props: {
  bindingId: string;
  current: string;
  label: string;
  onChanged?: (binding: string) => void;
  // Why a recorded combination cannot be given to this action (a clash), or null.
  check?: (binding: string) => string | null;
}) {
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!recording) return;
    const recorder = new ComboRecorder();
    let finished = false;
    void suspendBinding(props.bindingId).catch(() => undefined);
    // The hook's recording, when the hook is the backend: its events, and its end.
    let useHook = settings.value?.keyboard_implementation === "nimbo_keys";
    let endHook = () => {};
    const finish = async (binding: string | null) => {
      if (finished) return;
      finished = true;
      endHook();
      setRecording(false);
      if (binding === null) {
        await resumeBinding(props.bindingId).catch(() => undefined);
        return;
      }
      const problem = combinationProblem(binding) ?? props.check?.(binding) ?? null;
      if (problem) {
        await resumeBinding(props.bindingId).catch(() => undefined);
        setMessage({ text: t("binding.refused", { reason: problem }), error: true });
        return;
      }
      try {
        const answer: BindingResponse = await changeBinding(props.bindingId, binding);
        if (answer.success) {
          const stored = answer.binding?.current_binding ?? binding;
          setMessage({ text: t("firstRun.shortcut.saved", { binding: bindingLabel(stored) }), error: false });
          props.onChanged?.(stored);
        } else {
          setMessage({ text: refusal(answer.error ?? ""), error: true });
        }
      } catch (e) {
        setMessage({ text: refusal(e), error: true });
      } finally {
        await resumeBinding(props.bindingId).catch(() => undefined);
        button.current?.focus();
      }
    };
    if (useHook) {
      const hookRecorder = new HookRecorder();
      const unlisten = listen<HookKeyEvent>("nimbo-keys-event", (e) => {
        if (!useHook) return;
        const r = hookRecorder.event(e.payload);
        if (r?.kind === "done") void finish(r.binding);
        else if (r?.kind === "cancelled") void finish(null);
      });
      endHook = () => {
        endHook = () => {};
        unlisten();
        void stopNimboKeysRecording().catch((e) => console.warn(`[ui] stopping the key hook's recording: ${JSON.stringify(e)}`));
      };
      startNimboKeysRecording(props.bindingId).catch((e) => {
        console.warn(`[ui] the key hook does not record (${JSON.stringify(e)}); recording the page's keys`);
        useHook = false;
        unlisten();
      });
    }
    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (useHook) return;
      const flags: Modifier[] = [];
      if (e.ctrlKey) flags.push("ctrl");
      if (e.altKey) flags.push("alt");
      if (e.shiftKey) flags.push("shift");
      if (e.metaKey) flags.push("super");
      const r = recorder.down(e.key, e.code, flags);
      if (r?.kind === "done") void finish(r.binding);
      else if (r?.kind === "cancelled") void finish(null);
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (useHook) return;
      const r = recorder.up(e.key);
      if (r?.kind === "done") void finish(r.binding);
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      endHook();
      if (!finished) void resumeBinding(props.bindingId).catch(() => undefined);
    };
  }, [recording, props.bindingId]);

  return (
    <div class="recorder">
      <kbd class="keys" aria-label={`${props.label}: ${bindingLabel(props.current)}`}>
        {recording ? t("firstRun.shortcut.recording") : bindingLabel(props.current)}
      </kbd>
      <button
        ref={button}
        type="button"
        class="row-button"
        aria-pressed={recording}
        aria-label={recording ? t("firstRun.shortcut.cancel") : `${t("firstRun.shortcut.change")} ${props.label}`}
        onClick={() => {
          setMessage(null);
          setRecording(!recording);
        }}
      >
        {recording ? t("firstRun.shortcut.cancel") : t("firstRun.shortcut.change")}
      </button>
      {message ? (
        <div class={message.error ? "row-message error" : "row-message"} role="status" aria-live="polite">
          {message.text}
        </div>
      ) : null}
    </div>
  );
}
