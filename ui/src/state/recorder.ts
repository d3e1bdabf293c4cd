// The key recorder's logic: presses and releases in, a combination out. A key that is not a
// modifier ends the recording with the modifiers held; releasing every modifier without one ends
// it with the most modifiers that were held together (so "alt+super" can be recorded). Escape
// alone cancels.
import { combination, keyName, modifierOfKey, type Modifier } from "./format";

export type RecorderResult = { kind: "done"; binding: string } | { kind: "cancelled" } | null;

export class ComboRecorder {
  private held = new Set<Modifier>();
  private most = new Set<Modifier>();

  // `alsoHeld`: the modifiers the key event itself reports as held, which counts a modifier
  // pressed before the recorder began listening.
  down(key: string, code: string, alsoHeld: Iterable<Modifier> = []): RecorderResult {
    const modifier = modifierOfKey(key);
    if (modifier) {
      this.held.add(modifier);
      if (this.held.size >= this.most.size) this.most = new Set(this.held);
      return null;
    }
    if (key === "Escape" && this.held.size === 0) return { kind: "cancelled" };
    const name = keyName(code, key);
    if (!name) return null;
    return { kind: "done", binding: combination([...this.held, ...alsoHeld], name) };
  }

  up(key: string): RecorderResult {
    const modifier = modifierOfKey(key);
    if (!modifier) return null;
    this.held.delete(modifier);
    if (this.held.size === 0 && this.most.size > 0) return { kind: "done", binding: combination(this.most, null) };
    return null;
  }
}

// A key event of the application's own keyboard hook while it records for the page
// ("nimbo-keys-event"): `hotkey_string` names the held modifiers by side where only one side is
// held ("ctrl_left+shift+a"), then the key in the hook's own name, if one is pressed.
export interface HookKeyEvent {
  modifiers: string[];
  key: string | null;
  is_key_down: boolean;
  hotkey_string: string;
}

const HOOK_MODIFIERS: Record<string, Modifier> = { ctrl: "ctrl", option: "alt", shift: "shift", command: "super" };

function hookModifiers(hotkey: string, key: string | null): Set<Modifier> {
  const parts = hotkey.split("+").filter((p) => p !== "");
  if (key !== null) parts.pop();
  const held = new Set<Modifier>();
  for (const part of parts) {
    const m = HOOK_MODIFIERS[part.replace(/_(left|right)$/, "")];
    if (m) held.add(m);
  }
  return held;
}

// The same rules as ComboRecorder's, over the hook's events: the key names are the hook's own,
// which the hook takes back when the binding is saved.
export class HookRecorder {
  private most = new Set<Modifier>();

  event(e: HookKeyEvent): RecorderResult {
    const held = hookModifiers(e.hotkey_string, e.key);
    if (e.key === null) {
      if (held.size > 0 && held.size >= this.most.size) this.most = held;
      if (held.size === 0 && this.most.size > 0) return { kind: "done", binding: combination(this.most, null) };
      return null;
    }
    if (!e.is_key_down) return null;
    if (e.key === "escape" && held.size === 0) return { kind: "cancelled" };
    return { kind: "done", binding: combination(held, e.key) };
  }
}
